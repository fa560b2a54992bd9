#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal closed) turned into a call on the
// event loop's thread, where an Abort may run; a closed standard output
// (`| head`) no longer ends the process.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kelvane {

class AbortSignals {
public:
    // `onSignal` runs on the thread of `parent`'s event loop, once a signal.
    AbortSignals(QObject* parent, std::function<void()> onSignal);
    // The signals act as before again.
    ~AbortSignals();
    AbortSignals(const AbortSignals&) = delete;
    AbortSignals& operator=(const AbortSignals&) = delete;

private:
    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;  // owned by the parent
};

}  // namespace kelvane
