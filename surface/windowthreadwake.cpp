#include "surface/windowthreadwake.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelvane {

WindowThreadWake::WindowThreadWake(std::function<void()> onWake)
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_onWake(std::move(onWake)) {
    if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        std::uint64_t count = 0;
        (void)!::read(m_fd, &count, sizeof count);
        m_onWake();
    });
}

WindowThreadWake::~WindowThreadWake() {
    m_notifier.reset();
    ::close(m_fd);
}

void WindowThreadWake::Wake() {
    const std::uint64_t one = 1;
    (void)!::write(m_fd, &one, sizeof one);
}

}  // namespace kelvane
