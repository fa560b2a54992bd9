#include "surface/windowthreadwake.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <system_error>

namespace kelvane {

// A manual-reset event: reset on the window thread before `onWake` runs, so
// a Wake() made while it runs is seen on the next turn and none is lost.
struct WindowThreadWake::Watch {
    HANDLE event = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier;
};

WindowThreadWake::WindowThreadWake(std::function<void()> onWake)
    : m_onWake(std::move(onWake)), m_watch(std::make_unique<Watch>()) {
    m_watch->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_watch->event)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    m_watch->notifier = std::make_unique<QWinEventNotifier>(m_watch->event);
    QObject::connect(m_watch->notifier.get(), &QWinEventNotifier::activated, m_watch->notifier.get(), [this] {
        ::ResetEvent(m_watch->event);
        m_onWake();
    });
}

WindowThreadWake::~WindowThreadWake() {
    m_watch->notifier.reset();
    ::CloseHandle(m_watch->event);
}

void WindowThreadWake::Wake() {
    ::SetEvent(m_watch->event);
}

}  // namespace kelvane
