#include "serial/commevent.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvane {

void OnCommEvent(CMSComm& comm, CommEventTargets& targets) {
    switch (comm.CommEvent()) {
        case COMM_EV_SEND:
            if (targets.sendWait && targets.sendDone &&
                targets.sendWait->load() == SEND_WAIT_BLOCK)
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
