#pragma once
// The operator's interrupts turned into a call on the event loop's thread,
// where an Abort may run. On Linux SIGINT, SIGTERM and SIGHUP (the terminal
// closed), and a closed standard output (`| head`) no longer ends the
// process (abortsignals.cpp); on Windows Ctrl-C, Ctrl-Break (what the
// kelvane watching several printers sends each of them) and the console
// window closed (winabortsignals.cpp).

#include <QObject>

#include <functional>
#include <memory>

namespace kelvane {

class AbortSignals {
public:
    // `onSignal` runs on the thread of `parent`'s event loop, once a signal
    // (on Windows, interrupts that come before the loop has had its turn
    // are told once).
    AbortSignals(QObject* parent, std::function<void()> onSignal);
    // The signals act as before again.
    ~AbortSignals();
    AbortSignals(const AbortSignals&) = delete;
    AbortSignals& operator=(const AbortSignals&) = delete;

private:
    struct Watch;  // the system's way in, and the loop's watch on it
    std::function<void()> m_onSignal;
    std::unique_ptr<Watch> m_watch;
};

}  // namespace kelvane
