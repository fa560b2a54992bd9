#pragma once
// Text from outside the tool (file names, process names, USB descriptors,
// what the system said) as every front end shows it. A name chosen by
// someone else must not drive the terminal (escape sequences, C1 controls
// an 8-bit terminal obeys) nor disguise itself (text direction overrides);
// and the operator sees the real bytes, not a replacement character.
//
// Shown as escapes: C0 controls and DEL as \xNN; bytes that are not UTF-8
// (raw C1 bytes among them) as \xNN; the C1 controls U+0080..U+009F, the line
// and paragraph separators U+2028/U+2029 and the direction embeddings,
// overrides and isolates U+202A..U+202E, U+2066..U+2069 as \uNNNN. Every
// other character, Chinese among them, stays as it is. The result holds
// nothing that is escaped again: it may pass through here twice.

#include <string>
#include <string_view>

namespace kelvane {

// For a terminal line or a log file line.
std::string PrintableLine(std::string_view text);

// For a text that must be Unicode (a JSON string, a QString): valid UTF-8,
// the bytes that are not UTF-8 as the text \xNN (never U+FFFD, which would
// hide what they were); the characters above are left as they are, for
// PrintableLine or EscapeJsonControls.
std::string Utf8Text(std::string_view text);

// A JSON document as a writer made it, with DEL, the C1 controls, the
// separators and the direction characters written as \uNNNN (a writer
// escapes only those below U+0020, and never writes them raw).
std::string EscapeJsonControls(std::string_view json);

}  // namespace kelvane
