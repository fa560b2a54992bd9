#include "app/station/childprocess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace kelvane {

struct PrinterProcesses::System {};

PrinterProcesses::PrinterProcesses() = default;
PrinterProcesses::~PrinterProcesses() = default;

void PrinterProcesses::Start(QProcess& process, const HandedJob& job) {
    const int jobFd = job.jobFd;
    const int imageFd = job.imageFd;
    process.setChildProcessModifier([jobFd, imageFd] {
        // Only async-signal-safe calls here, between fork and exec.
        ::fcntl(jobFd, F_SETFD, 0);
        ::fcntl(imageFd, F_SETFD, 0);
        // Ctrl-C reaches this process alone, which has each printer abort once.
        ::setpgid(0, 0);
        // Nobody watches a printer whose watcher has gone: it aborts.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process.start();
}

// The console's signals abort through Abort.
bool PrinterProcesses::Abort(QProcess& process) {
    process.terminate();
    return true;
}

// At the open-file limit Qt's text carries the errno of its own warning
// about the pipe it could not make (the first such warning says "No such
// file or directory"); a pipe made now, right after, meets the limit as
// well and names it.
std::string PrinterProcesses::StartFailure(const QProcess& process) const {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE) return std::strerror(err);
    } else {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    return process.errorString().toStdString();
}

}  // namespace kelvane
