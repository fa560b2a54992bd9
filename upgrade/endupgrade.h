#pragma once
// The one way an upgrade that has begun comes to its end.

#include <optional>
#include <string>

#include "serial/cmscomm.h"
#include "serial/portdevice.h"  // OpenRefusal
#include "surface/displaysurface.h"
#include "upgrade/upgradestate.h"

namespace kelvane::detail {

// On the window thread: no sender writes again (a block already handed to
// the port still goes out whole), the flags clear, the phase idle, so what
// the printer answers from now on is ignored until the next Upgrade; then
// `cause` (what went wrong, naming the device) goes to the log, `status` is
// shown, a completed upgrade shows its full bars for a moment and closes the
// port, and the surface hears the outcome. A port that cannot be closed
// throws (LineFailure) before the outcome is told.
// The reason kept for it is the one `status` stands for, unless given.
void EndUpgrade(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome, const char* status,
                const std::string& cause = {}, std::optional<EndReason> reason = std::nullopt);

// The reason of an open the port refused.
EndReason ReasonOfOpenRefusal(const DispatchError& e);
EndReason ReasonOfOpenRefusal(OpenRefusal why);

// The surface hears how the upgrade ended, and then whoever holds it.
void TellEnd(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome);

// The cause of a write that failed: the port's own account when its line
// failed (a hang-up, say), else that the device took no more.
std::string WriteFailureCause(const UpgradeState& s);
// The cause of an end after the printer's fault byte that shows `status`.
std::string PrinterFaultCause(const UpgradeState& s, const char* status);

}  // namespace kelvane::detail
