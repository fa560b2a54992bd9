// The system's port list looked at every LIST_INTERVAL: where udev cannot be
// had, and on Windows, which tells no console program of ports coming.
#include "app/station/portwatch.h"

#include <QTimer>

#include "serial/portdevice.h"

namespace kelvane {
namespace {

std::vector<WatchedPort> ListedPorts() {
    std::vector<WatchedPort> ports;
    for (const SerialPortFacts& facts : SystemSerialPorts())
        ports.push_back(WatchedPort{facts.device, facts.vendorId, facts.productId});
    return ports;
}

class ListPortWatch : public PortWatch {
public:
    ListPortWatch() : m_present(ListedPorts()) {
        m_timer.setInterval(LIST_INTERVAL);
        connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
        m_timer.start();
    }
    std::vector<WatchedPort> Present() const override { return m_present; }
    std::string Source() const override { return "list"; }

private:
    void Look() {
        std::vector<WatchedPort> now = ListedPorts();
        const PortListChange change = DiffPorts(m_present, now);
        m_present = std::move(now);
        for (const std::string& device : change.gone) emit Gone(device);
        for (const WatchedPort& port : change.appeared) emit Appeared(port);
    }

    std::vector<WatchedPort> m_present;
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<PortWatch> MakeListPortWatch() { return std::make_unique<ListPortWatch>(); }

}  // namespace kelvane
