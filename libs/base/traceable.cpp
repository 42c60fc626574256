// Escaping and bounding caller text for trace lines.
#include "base/traceable.h"

namespace trivane {

namespace {

// Bytes 0 to 31 and 127.
bool isControl(unsigned char c) noexcept { return c < 0x20 || c == 0x7F; }

}  // namespace

String traceable(const String& text, uint32_t maximum) {
    const char* data = text.data();
    const uint32_t n = text.length();
    uint32_t clean = 0;
    while (clean < n && clean < maximum && !isControl(static_cast<unsigned char>(data[clean]))) ++clean;
    // For example, "abc" with a maximum of 256 gives clean == n == 3, and the text comes back
    // unchanged.
    if (clean == n) return text;

    static const char digits[] = "0123456789abcdef";
    String out;
    out.append(data, clean);
    uint32_t shown = clean, i = clean;
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        const uint32_t width = isControl(c) ? 4 : 1;
        // Stops before a byte that would pass the limit. For example, with 254 of 256 shown, a
        // control byte needs 4 and is left out whole rather than cut.
        if (maximum - shown < width) break;
        if (width == 1) {
            out.append(static_cast<char>(c));
        } else {
            const char escaped[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            out.append(escaped, 4);
        }
        shown += width;
    }
    // The suffix is added only when bytes were left over.
    if (i < n) out = out + "... (" + String::fromUInt(n) + " bytes)";
    return out;
}

}  // namespace trivane
