// The upgrade a front end holds: its port, its hooks into the state, and
// the end told once the senders have gone.

#include "upgrade/upgrade.h"


#include <cstdlib>

#include "job/jobfile.h"
#include "job/sha256.h"
#include "serial/commevent.h"

namespace kelvane {

namespace {

// The whole of `file`, hashed from its start; empty when a read fails.
std::string Sha256Of(LockedFile& file) {
    Sha256 hash;
    // A bank a read: few reads, and the buffer stays in the cache.
    char buffer[BANK_SIZE];
    for (std::int64_t at = 0;;) {
        const ssize_t got = file.ReadAt(at, buffer, sizeof buffer);
        if (got < 0) return {};
        if (got == 0) break;
        hash.Add(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return hash.Hex();
}

}  // namespace

Upgrade::Upgrade(DisplaySurface& surface, UpgradeOptions options)
    : m_state(TheUpgradeState()), m_surface(surface), m_comm(std::make_unique<CMSComm>()) {
    UpgradeState& s = m_state;
    s.g_busy = false;
    s.m_handedJob = std::move(options.handedJob);
    // The image is hashed as it will be read, the files open and locked.
    s.m_checkJobFiles = [this, check = std::move(options.checkJobFiles)](
                            const LockedFile& jobFile, const LockedFile& image) -> Result<Done, JobRefusal> {
        m_imageSha256 = Sha256Of(m_state.g_programFile);
        if (!check) return Done{};
        return check(jobFile, image);
    };
    s.m_onEnd = [this](UpgradeOutcome outcome) {
        m_ended = outcome;  // the last report holds
        // Once the event that ended it has been handled whole.
        m_surface.Post([this] { TellEnd(); });
    };
    {
        // The window thread never waits for a sender: the last to leave
        // brings it back to look again.
        std::lock_guard lock(s.m_workerMutex);
        s.m_sendersGone = [this] { m_surface.Post([this] { TellEnd(); }); };
    }
    m_comm->SetDeviceOverride(options.device);
    if (options.trace) m_comm->SetTrace(std::move(options.trace), options.traceTiming);
    ConnectUpgrade(s, *m_comm);
    // After the reply handler: a block has left once it has seen it go.
    QObject::connect(m_comm.get(), &CMSComm::OnComm, m_comm.get(), [this] {
        if (!m_onProgress) return;
        const bool received = m_comm->CommEvent() == COMM_EV_RECEIVE;
        const bool blockSent =
            m_comm->CommEvent() == COMM_EV_SEND && m_state.g_sendWait == SEND_WAIT_BLOCK;
        if (received || blockSent) m_onProgress();
    });
}

Upgrade::~Upgrade() {
    if (!m_finished) Finish(EXIT_FAILURE);
    {
        std::lock_guard lock(m_state.m_workerMutex);
        m_state.m_sendersGone = nullptr;
    }
    m_state.m_onEnd = nullptr;
    m_state.m_checkJobFiles = nullptr;  // it may ask what its front end lets go of next
    m_state.m_handedJob.reset();
    m_comm.reset();  // what it tells as it closes finds the rest of us still here
}

void Upgrade::Start() {
    if (!Busy()) m_imageSha256.clear();
    OnUpgrade(m_state, *m_comm, m_surface);
    m_state.m_askedAt.reset();  // for this Upgrade only, also a refused one
}

void Upgrade::Start(std::chrono::steady_clock::time_point askedAt) {
    m_state.m_askedAt = askedAt;
    Start();
}

void Upgrade::Abort(EndReason why) {
    m_state.m_abortReason = why;
    OnAbort(m_state, m_surface);
    m_state.m_abortReason = EndReason::Interrupted;
}

EndReason Upgrade::Reason() const {
    return m_state.m_endReason;
}

bool Upgrade::Busy() const {
    return m_state.g_busy;
}

std::string Upgrade::JobFileName() const {
    return m_state.m_handedJob ? m_state.m_handedJob->jobName : FindJobFileName(".");
}

std::string Upgrade::Device() const {
    return m_comm->Device();
}

std::optional<SerialPortFacts> Upgrade::DeviceFacts() const {
    const std::string device = m_comm->Device();
    if (device.empty()) return std::nullopt;
    const std::string identity = DeviceIdentity(device);
    for (SerialPortFacts& port : SystemSerialPorts())
        if (DeviceIdentity(port.device) == identity) return std::move(port);
    return std::nullopt;
}

void Upgrade::OnEnded(std::function<void(UpgradeOutcome)> told) {
    m_onEnded = std::move(told);
}

void Upgrade::OnProgress(std::function<void()> told) {
    m_onProgress = std::move(told);
}

// Runs after the event that ended the upgrade has been handled whole. A
// sender still alive wakes this again as the last of them leaves.
void Upgrade::TellEnd() {
    if (!m_ended || LiveSenders(m_state) != 0) return;
    const UpgradeOutcome outcome = *m_ended;
    m_ended.reset();
    if (m_onEnded) m_onEnded(outcome);
}

void Upgrade::Finish(int status) {
    m_finished = true;
    EndSendersOrExit(m_state, m_surface, status);
}

}  // namespace kelvane
