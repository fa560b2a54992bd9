/*
 * Carries a signal out of its handler as a byte through a process-wide socket pair, whose other
 * end wakes the event loop to run the callback.
 */
#include "app/console/abortsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvane {

namespace {

constexpr int ABORT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

struct AbortSignals::Watch {
    QSocketNotifier* notifier = nullptr;  // owned by the parent
};

AbortSignals::AbortSignals(QObject* parent, std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal)), m_watch(std::make_unique<Watch>()) {
    ::signal(SIGPIPE, SIG_IGN);
    // A pair made earlier is used again; without one, no handler goes in and the three signals
    // keep the action they had.
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    m_watch->notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(m_watch->notifier, &QSocketNotifier::activated, parent, [this] {
        char byte;
        // One byte a turn: the notifier fires again while more wait, so two bytes queued give two
        // calls.
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        m_onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : ABORT_SIGNALS) ::sigaction(sig, &sa, nullptr);
}

AbortSignals::~AbortSignals() {
    for (const int sig : ABORT_SIGNALS) ::signal(sig, SIG_DFL);
    // The notifier stays with its parent while its lambda holds this object; disabled, it no
    // longer calls in here.
    if (m_watch->notifier) m_watch->notifier->setEnabled(false);
}

}  // namespace kelvane
