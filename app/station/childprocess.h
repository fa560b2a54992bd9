#pragma once
// How this system starts a printer's process, has it abort, and says why
// one could not start: childprocess.cpp on Linux (a process group of its
// own, SIGTERM when the watcher goes), winchildprocess.cpp on Windows (a job
// object that ends them with the watcher, a console process group each).

#include <QProcess>

#include <memory>
#include <string>

#include "upgrade/openjob.h"  // HandedJob

namespace kelvane {

class PrinterProcesses {
public:
    PrinterProcesses();
    ~PrinterProcesses();
    PrinterProcesses(const PrinterProcesses&) = delete;
    PrinterProcesses& operator=(const PrinterProcesses&) = delete;

    // Starts `process`, its program, arguments and channels set, letting it
    // inherit the two files of `job` besides its standard streams. It ends
    // when this process ends, and a Ctrl-C at the terminal reaches this
    // process alone, which has each printer abort once.
    void Start(QProcess& process, const HandedJob& job);
    // Has the printer's process end through its own Abort; false when this
    // system could not tell it (Wine 8 sends no Ctrl-Break), and the kill
    // guard is what ends it.
    bool Abort(QProcess& process);
    // Why `process` could not be started, once it has said so.
    std::string StartFailure(const QProcess& process) const;

private:
    struct System;  // what this system keeps for them all
    std::unique_ptr<System> m_system;
};

}  // namespace kelvane
