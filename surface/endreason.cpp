/*
 * Maps each end reason to its fixed text code, as string literals that the caller never frees.
 */
#include "surface/endreason.h"

namespace kelvane {

const char* ReasonCode(EndReason reason) {
    switch (reason) {
        case EndReason::None: return "";
        case EndReason::FlashFault: return "flash-fault";
        case EndReason::UnknownAnswer: return "unknown-answer";
        case EndReason::NoAnswer: return "no-answer";
        case EndReason::LineLost: return "line-lost";
        case EndReason::WriteFailed: return "write-failed";
        case EndReason::ImageReadFailed: return "image-read-failed";
        case EndReason::Interrupted: return "interrupted";
        case EndReason::PortNotFound: return "port-not-found";
        case EndReason::NotASerialPort: return "not-a-serial-port";
        case EndReason::PortInUse: return "port-in-use";
        case EndReason::PermissionDenied: return "permission-denied";
        case EndReason::PortFailed: return "port-failed";
        case EndReason::JobRefused: return "job-refused";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    // With no default case, compilers can warn when a new enumerator lacks its code.
    return "";
}

}  // namespace kelvane
