#pragma once
// Why an upgrade ended as it did: one code from a fixed set, the same in the
// JSON documents, the service records and the console's summary. The
// operator's text (the status) stands beside it in the chosen language.

namespace kelvane {

enum class EndReason {
    None,              // completed
    FlashFault,        // the printer reported a flash fault (0x07)
    UnknownAnswer,     // the printer answered a byte the protocol does not know
    NoAnswer,          // nothing from the printer within --timeout
    LineLost,          // the line failed: device gone, hang-up, could not be reopened
    WriteFailed,       // the port took no more bytes
    ImageReadFailed,   // the image could not be read
    Interrupted,       // the operator (Abort, Ctrl-C, a signal) stopped it
    PortNotFound,      // no device at that port number, or no such device
    NotASerialPort,    // the device is no serial line
    PortInUse,         // another program holds the port
    PermissionDenied,  // this user may not open the port or its lock file
    PortFailed,        // the port could not be opened for another reason
    JobRefused,        // the job file or the image was refused
};

// "flash-fault", "unknown-answer", ...; "" for None.
const char* ReasonCode(EndReason reason);

}  // namespace kelvane
