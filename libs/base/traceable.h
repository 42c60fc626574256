// Caller text in trace lines.
#pragma once

#include "base/string.h"

#include <cstdint>

namespace trivane {

// What of a caller's text a trace line shows at most, in bytes.
constexpr uint32_t traceableLength = 256;

// A caller's text as it may stand in a trace line: control bytes (below 32,
// and 127) written as \xNN, so that a line break cannot start a line of the
// caller's own; and at most `maximum` bytes of that, an escape never cut,
// followed by "... (N bytes)" with the text's whole length when it had more.
// Only the bytes shown are looked at. A short clean text is returned shared.
String traceable(const String& text, uint32_t maximum = traceableLength);

}  // namespace trivane
