#include "serial/configureport.h"

#include <string>

#include "serial/portdevice.h"

namespace kelvane {

void ConfigurePort(CMSComm& comm, LogSink& log, int port, int open, int speed) {
    if (comm.PortOpen()) comm.SetPortOpen(false);
    if (open != PORT_OPEN) return;
    comm.SetCommPort(static_cast<std::uint16_t>(port));
    comm.SetPortOpen(true);
    const bool slow = speed == SPEED_9600;
    comm.SetSettings(std::to_string(slow ? WAKE_BAUD : TRANSFER_BAUD) + ",n,8,1");
    log.AppendLog(slow ? "COMini 9600opened" : "COMini 115200opened");
    // Which device a port number stands for is what an operator with several
    // adapters needs to know.
    log.AppendLog(DescribeOpenedDevice(port, comm.Device(), !comm.DeviceOverride().empty()));
    if (const std::string note = comm.OpenNote(); !note.empty()) log.AppendLog(note);
    // A reply to something sent before the change is no reply to us: the
    // settings dropped it. What came after them may be the printer's answer
    // to the new speed (it can answer before this line is reached), so it is
    // kept, and announced as soon as receive events are on.
    comm.SetRThreshold(0);
    comm.SetSThreshold(1);
    comm.SetInputLen(0);
    comm.SetRThreshold(1);
}

}  // namespace kelvane
