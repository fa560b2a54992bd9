#include "serial/configureport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvane {

void ConfigurePort(CMSComm& comm, DisplaySurface& surface, int port, int open, int speed) {
    if (comm.PortOpen()) comm.SetPortOpen(false);
    if (open != 1) return;
    comm.SetCommPort(static_cast<std::uint16_t>(port));
    comm.SetPortOpen(true);
    const bool slow = speed == 1;
    comm.SetSettings(slow ? "9600,n,8,1" : "115200,n,8,1");
    surface.AppendLog(slow ? "COMini 9600opened" : "COMini 115200opened");
    if (const std::string note = comm.OpenNote(); !note.empty()) surface.AppendLog(note);
    comm.SetRThreshold(0);
    comm.SetSThreshold(1);
    comm.SetInputLen(0);
    (void)comm.Input();  // a reply to something sent before the change is no reply to us
    comm.SetRThreshold(1);
}

void OnCommEvent(CMSComm& comm, CommEventTargets& targets) {
    switch (comm.CommEvent()) {
        case COMM_EV_SEND:
            if (targets.sendWait && targets.sendDone &&
                targets.sendWait->load() == COMM_SEND_WAIT_BLOCK)
                targets.sendDone->Set();
            break;
        case COMM_EV_RECEIVE: {
            std::vector<std::uint8_t> bytes = comm.Input();
            if (!targets.receivedText) break;
            // The printer never sends a zero; one is a glitch on the line (at
            // the speed switch, say), and the answers after it still count.
            bytes.erase(std::remove(bytes.begin(), bytes.end(), std::uint8_t{0}), bytes.end());
            const std::size_t length = bytes.size();
            char piece[COMM_RECEIVE_PIECE + 1];
            for (std::size_t at = 0; at < length; at += COMM_RECEIVE_PIECE) {
                const std::size_t n = std::min(COMM_RECEIVE_PIECE, length - at);
                std::memcpy(piece, bytes.data() + at, n);
                piece[n] = '\0';
                targets.receivedText(piece);
            }
            break;
        }
        case COMM_EVENT_LINE_ERROR:
            if (targets.lineError) targets.lineError(comm.ErrorText());
            break;
        default:
            break;
    }
}

}  // namespace kelvane
