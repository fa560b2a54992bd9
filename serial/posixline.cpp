// The line on Linux: a tty device under termios.

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "serial/lineport.h"
#include "serial/portlock.h"

namespace kelvane {
namespace {

struct Speed {
    std::int32_t baud;
    speed_t value;
};
constexpr Speed SPEEDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(std::int32_t baud, speed_t& out) {
    for (const Speed& s : SPEEDS) {
        if (s.baud == baud) {
            out = s.value;
            return true;
        }
    }
    return false;
}

tcflag_t SizeFor(int dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

// A serial device opened the way the printer's port needs it: exclusive
// (its lock file, TIOCEXCL and an flock on the device), raw, without flow
// control or a carrier to wait for, and non-blocking, with Qt socket
// notifiers on the window thread for what arrives and what has gone out.
class PosixLine final : public LinePort {
public:
    PosixLine() = default;
    ~PosixLine() override;

    Result<std::string, DeviceRefusal> Open(const std::string& device) override;
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }

    Result<Done> Apply(const CommSettings& settings) override;
    void ClearOutput() override;

    void Write(const char* data, qint64 size) override;
    qint64 WriteNow(const char* data, qint64 size) override;
    qint64 BytesToWrite() const override {
        std::lock_guard lock(m_outMutex);
        return m_out.size();
    }
    bool WaitForBytesWritten(int ms) override;
    qint64 DeviceQueued() const override;

    qint64 BytesAvailable() const override;
    QByteArray ReadAll() override;

private:
    void OnReadable();
    void OnWritable();
    bool Flush();
    void Fail(const std::string& why);
    // Writes what the device takes now of `data`; -1 (errno set) when the
    // device refused it. Under m_outMutex.
    qint64 TakeNow(const char* data, qint64 size);

    // The descriptor changes on the window thread only, under m_outMutex;
    // WriteNow reads it under the same lock.
    int m_fd = -1;
    std::atomic<bool> m_failed{false};
    // Guards m_out and every write to the device: WriteNow comes from
    // another thread.
    mutable std::mutex m_outMutex;
    PortLock m_lock;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_in;   // read from the device, not yet taken
    QByteArray m_out;  // written by the caller, not yet taken by the device; under m_outMutex
};

}  // namespace

std::unique_ptr<LinePort> MakeLinePort() {
    return std::make_unique<PosixLine>();
}

PosixLine::~PosixLine() {
    Close();
}

Result<std::string, DeviceRefusal> PosixLine::Open(const std::string& device) {
    Close();
    using Opened = Result<std::string, DeviceRefusal>;
    auto refuse = [](OpenRefusal why, std::string detail = {}) {
        return Opened(DeviceRefusal{why, std::move(detail)});
    };
    const PortLock::Outcome lock = m_lock.Acquire(device);
    if (lock.result == PortLock::Result::InUse) return refuse(OpenRefusal::InUse, DescribeHolder(lock.holder));
    if (lock.result == PortLock::Result::NotALockFile) return refuse(OpenRefusal::NotALockFile, lock.path);
    if (lock.result == PortLock::Result::CannotLock)
        return refuse(OpenRefusal::CannotLock, lock.path + ": " + lock.detail);

    // No carrier to wait for, no controlling terminal, never blocking.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        m_lock.Release();
        if (err == ENOENT || err == ENXIO || err == ENODEV) return refuse(OpenRefusal::NotFound);
        if (err == EACCES || err == EPERM) return refuse(OpenRefusal::PermissionDenied);
        if (err == EBUSY) return refuse(OpenRefusal::InUse);  // another has set TIOCEXCL
        return refuse(OpenRefusal::Failed, std::strerror(err));
    }
    auto give_up = [&](OpenRefusal why, std::string detail = {}) -> Opened {
        ::close(fd);
        m_lock.Release();
        return refuse(why, std::move(detail));
    };
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return give_up(OpenRefusal::NotSerial);
    // TIOCEXCL keeps out other opens but root's; an flock keeps out the
    // programs that take one, root's too.
    ::ioctl(fd, TIOCEXCL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return give_up(OpenRefusal::InUse);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // One byte at least: a read that finds none then fails with EAGAIN, and
    // a read of 0 bytes means the line has hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return give_up(OpenRefusal::Failed, std::strerror(errno));

    {
        std::lock_guard lock(m_outMutex);
        m_fd = fd;
    }
    m_failed = false;
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { OnWritable(); });
    return lock.note;
}

void PosixLine::Close() {
    m_readNotifier.reset();
    m_writeNotifier.reset();
    // The lock goes first: once the device is closed it may be gone and its
    // name given to another (a pseudo-terminal's is), whose opener must not
    // find our lock still there.
    m_lock.Release();
    std::lock_guard lock(m_outMutex);
    if (m_fd >= 0) {
        // Exclusive use outlives the descriptor while another holds the
        // device open (a pseudo-terminal's far end): give it up first.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
    m_fd = -1;
    m_in.clear();
    m_out.clear();
    m_failed = false;
}

Result<Done> PosixLine::Apply(const CommSettings& s) {
    speed_t speed = B0;
    if (!SpeedFor(s.baud, speed)) {
        return Failure{std::to_string(s.baud) + " baud is not a speed the system offers", {}};
    }
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) {
        return Failure{std::strerror(errno), {}};
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= SizeFor(s.dataBits);
    if (s.parity == 'e') t.c_cflag |= PARENB;
    if (s.parity == 'o') t.c_cflag |= PARENB | PARODD;
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // Input first, settings second: nothing the far end sends once it sees
    // them can be dropped. TCSAFLUSH would clear in the same order, but it
    // waits for the output to drain without a bound (Drain is bounded), and
    // may leave what the driver has yet to hand to the line discipline.
    ::tcflush(m_fd, TCIFLUSH);
    m_in.clear();
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0) {
        return Failure{std::strerror(errno), {}};
    }
    // A device may quietly keep what it cannot do (a pseudo-terminal keeps 8
    // bits without parity): look at what it took.
    termios now{};
    constexpr tcflag_t FRAME = CSIZE | PARENB | PARODD | CSTOPB;
    if (::tcgetattr(m_fd, &now) != 0 || (now.c_cflag & FRAME) != (t.c_cflag & FRAME) ||
        ::cfgetospeed(&now) != speed) {
        return Failure{"the device does not take these settings", {}};
    }
    return Done{};
}

void PosixLine::ClearOutput() {
    {
        std::lock_guard lock(m_outMutex);
        if (m_fd >= 0) ::tcflush(m_fd, TCOFLUSH);
        m_out.clear();
    }
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
}

void PosixLine::Write(const char* data, qint64 size) {
    if (m_fd < 0 || m_failed || size <= 0) return;
    {
        std::lock_guard lock(m_outMutex);
        m_out.append(data, size);
    }
    m_writeNotifier->setEnabled(true);
}

qint64 PosixLine::WriteNow(const char* data, qint64 size) {
    std::lock_guard lock(m_outMutex);
    // Behind bytes still waiting it would overtake them.
    if (m_fd < 0 || m_failed || !m_out.isEmpty() || size <= 0) return 0;
    // A refusal is left to Write's way, which reports it on the window thread.
    return std::max<qint64>(TakeNow(data, size), 0);
}

qint64 PosixLine::TakeNow(const char* data, qint64 size) {
    qint64 taken = 0;
    while (taken < size) {
        const ssize_t n = ::write(m_fd, data + taken, static_cast<std::size_t>(size - taken));
        if (n > 0) {
            taken += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n == 0) errno = EIO;
        return taken > 0 ? taken : -1;
    }
    return taken;
}

bool PosixLine::WaitForBytesWritten(int ms) {
    if (m_fd < 0 || m_failed || BytesToWrite() == 0) return false;
    pollfd p{m_fd, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    return Flush();
}

qint64 PosixLine::DeviceQueued() const {
    int n = 0;
    return m_fd >= 0 && ::ioctl(m_fd, TIOCOUTQ, &n) == 0 ? n : 0;
}

qint64 PosixLine::BytesAvailable() const {
    int waiting = 0;
    if (m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &waiting) != 0) waiting = 0;
    return m_in.size() + waiting;
}

QByteArray PosixLine::ReadAll() {
    OnReadable();  // what the device holds now, too
    QByteArray out;
    out.swap(m_in);
    return out;
}

void PosixLine::OnReadable() {
    if (m_fd < 0 || m_failed) return;
    bool got = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_in.append(buffer, static_cast<qsizetype>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        Fail(n == 0 ? "the line hung up" : std::strerror(errno));
        return;
    }
    if (got) emit ReadyRead();
}

void PosixLine::OnWritable() {
    Flush();
}

// Hands the device what it takes now; true when it took some.
bool PosixLine::Flush() {
    if (m_fd < 0 || m_failed) return false;
    qint64 taken = 0;
    bool empty = false;
    int refused = 0;
    {
        std::lock_guard lock(m_outMutex);
        taken = TakeNow(m_out.constData(), m_out.size());
        if (taken < 0) {
            refused = errno;
            taken = 0;
        }
        m_out.remove(0, taken);
        empty = m_out.isEmpty();
    }
    // The signals go outside the lock: their handlers may write again.
    if (refused != 0) {
        Fail(std::strerror(refused));
        return false;
    }
    if (empty && m_writeNotifier) m_writeNotifier->setEnabled(false);
    if (taken > 0) emit BytesWritten();
    return taken > 0;
}

void PosixLine::Fail(const std::string& why) {
    if (m_failed) return;
    m_failed = true;
    // A hung-up line keeps notifying until it is closed.
    if (m_readNotifier) m_readNotifier->setEnabled(false);
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
    emit Failed(why);
}

}  // namespace kelvane
