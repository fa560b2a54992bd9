#pragma once
// Turning the port control's events into what the block sender and the
// reply handler wait on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "serial/autoresetevent.h"
#include "serial/cmscomm.h"

namespace kelvane {

// The block sender's wait value while a block is in flight and its send
// event is awaited; 0 otherwise.
inline constexpr std::int32_t SEND_WAIT_BLOCK = 2;

// Received text is handed on in pieces of at most this many bytes, each
// followed by a zero, as the reply buffer holds.
inline constexpr std::size_t COMM_RECEIVE_PIECE = 199;

struct CommEventTargets {
    std::atomic<std::int32_t>* sendWait = nullptr;  // SEND_WAIT_BLOCK while a block is in flight
    AutoResetEvent* sendDone = nullptr;
    std::function<void(const char* text)> receivedText;     // until set, received text is dropped
    std::function<void(const std::string& why)> lineError;  // line failures (may be empty)
};

// The OnComm handler: a send event releases the block sender, received text
// goes to the hook (without its zero bytes), a line failure to lineError.
void OnCommEvent(CMSComm& comm, CommEventTargets& targets);

}  // namespace kelvane
