#pragma once
// Opening the printer's port the way the upgrade needs it, and turning the
// control's events into what the block sender and the reply handler wait on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/displaysurface.h"
#include "serial/autoresetevent.h"
#include "serial/cmscomm.h"

namespace kelvane {

// The block sender's wait value: a block is in flight and its send event is awaited.
inline constexpr std::int32_t COMM_SEND_WAIT_BLOCK = 2;

// Received text is handed on in pieces of at most this many bytes, each
// followed by a zero, as the reply buffer holds.
inline constexpr std::size_t COMM_RECEIVE_PIECE = 199;

// Closes the port if open; if open == 1, opens port `port` at 9600 baud when
// speed == 1, else 115200, and drops whatever arrived before. May throw
// DispatchError.
void ConfigurePort(CMSComm& comm, DisplaySurface& surface, int port, int open, int speed);

struct CommEventTargets {
    std::atomic<std::int32_t>* sendWait =
        nullptr;  // COMM_SEND_WAIT_BLOCK while a block is in flight
    AutoResetEvent* sendDone = nullptr;
    std::function<void(const char* text)> receivedText;     // until set, received text is dropped
    std::function<void(const std::string& why)> lineError;  // line failures (may be empty)
};

// The OnComm handler: a send event releases the block sender, received text
// goes to the hook (without its zero bytes), a line failure to lineError.
void OnCommEvent(CMSComm& comm, CommEventTargets& targets);

}  // namespace kelvane
