#pragma once
// A process of another program, named as any program may name itself
// (prctl(PR_SET_NAME), up to 15 bytes): for a lock it holds.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kelvane::test {

class NamedProcess {
public:
    // The name is this thread's for the moment of the fork, so that the
    // child has it from its first instant.
    explicit NamedProcess(const std::string& name) {
        char own[16] = {};
        ::prctl(PR_GET_NAME, own, 0, 0, 0);
        ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        m_pid = ::fork();
        if (m_pid == 0)
            for (;;) ::pause();
        ::prctl(PR_SET_NAME, own, 0, 0, 0);
    }
    ~NamedProcess() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// What another user's process was named in the attack: clear the screen,
// set the window title, and the same through C1 controls, and a byte that
// is no UTF-8; 15 bytes.
inline const std::string HOSTILE_NAME = "\x1B[2J\x1B]2;X\x07\xC2\x9B\xC2\x9D\xFF";
// As every front end shows it.
inline const std::string HOSTILE_NAME_SHOWN = "\\x1B[2J\\x1B]2;X\\x07\\u009B\\u009D\\xFF";

}  // namespace kelvane::test
