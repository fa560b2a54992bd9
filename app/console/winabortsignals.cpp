#include "app/console/abortsignals.h"

#include <windows.h>

#include <mutex>

#include "surface/windowthreadwake.h"

namespace kelvane {

namespace {

// A closed console window ends the process once its handler returns (the
// system waits about 5 s): the handler holds on meanwhile, so that the
// Abort runs and the process ends on its own.
constexpr DWORD CLOSE_GRACE_MS = 5000;

// The one watch the console's handler wakes, under g_mutex: the handler
// runs on a thread the system makes for it.
std::mutex g_mutex;
WindowThreadWake* g_wake = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    {
        std::lock_guard lock(g_mutex);
        if (!g_wake) return FALSE;  // as before: the next handler (the default ends the process)
        g_wake->Wake();
    }
    if (event == CTRL_CLOSE_EVENT) ::Sleep(CLOSE_GRACE_MS);
    return TRUE;
}

}  // namespace

struct AbortSignals::Watch {
    std::unique_ptr<WindowThreadWake> wake;
};

AbortSignals::AbortSignals(QObject* parent, std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal)), m_watch(std::make_unique<Watch>()) {
    (void)parent;  // the wake-up is watched by the loop of the thread it is made on, parent's
    m_watch->wake = std::make_unique<WindowThreadWake>([this] { m_onSignal(); });
    {
        std::lock_guard lock(g_mutex);
        g_wake = m_watch->wake.get();
    }
    // A printer's process of several is started in a group of its own, with
    // Ctrl-C ignored, which stays so: as on Linux, the operator's Ctrl-C goes to the kelvane
    // watching them, which sends each its Ctrl-Break.
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

AbortSignals::~AbortSignals() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard lock(g_mutex);
    if (g_wake == m_watch->wake.get()) g_wake = nullptr;
}

}  // namespace kelvane
