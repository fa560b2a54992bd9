// Wiring the reply handler to the port: the port's events reach the block
// sender's waits and the reply handler, and a failure of the line ends the
// upgrade with its cause in the log.

#include "serial/commevent.h"
#include "upgrade/endupgrade.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// Ends the upgrade with `status`, the cause in the log.
void EndWithCause(UpgradeState& s, const std::string& cause, const char* status) {
    if (!s.g_surface) return;
    detail::EndUpgrade(s, *s.g_surface, UpgradeOutcome::Failed, status, cause);
}

}  // namespace

void ConnectUpgrade(UpgradeState& s, CMSComm& comm) {
    auto targets = std::make_shared<CommEventTargets>();
    targets->sendWait = &s.g_sendWait;
    targets->sendDone = &s.g_sendDone;
    targets->receivedText = [&s](const char* received) {
        try {
            OnPrinterReply(s, received);
        } catch (const DispatchError& e) {
            // The port could not be reopened (or closed): the handler ends
            // here. Say so rather than wait for a printer that cannot answer.
            // What was written and could not leave the port before the switch
            // is a lost line.
            const bool lost = dynamic_cast<const LineFailure*>(&e) != nullptr;
            EndWithCause(s, e.what(), lost ? text::LINE_FAILED : text::REOPEN_FAILED);
        }
    };
    targets->lineError = [&s](const std::string& why) {
        // Nothing to report when no upgrade is under way.
        if (!s.g_busy && LiveSenders(s) == 0 && s.g_phase == PHASE_IDLE) return;
        EndWithCause(s, why, text::LINE_FAILED);
    };
    // The block sender's progress calls wait for the window thread's next
    // turn; each of its writes brings a send event, so they take effect here,
    // in their order, before the event releases it or an answer moves the
    // bars on.
    QObject::connect(&comm, &CMSComm::OnComm, &comm, [&s, &comm, targets] {
        if (s.g_surface) s.g_surface->RunHandedOver();
        OnCommEvent(comm, *targets);
    });
}

}  // namespace kelvane
