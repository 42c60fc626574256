// Header blocks: splitting them from the stream, case-insensitive attribute
// search over the raw text, and writing recorded changes.
#include "http/header.h"

#include "base/console.h"
#include "base/traceable.h"

#include <cstring>

namespace trivane::http {

namespace {

constexpr uint32_t npos = String::npos;

// Indexed by KnownAttribute, so the order must follow that enum. The entry at Unnamed is never
// searched or written.
const char* const s_knownNames[knownAttributeCount] = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Ranges",
    "Access-Control-Request-Method", "", "Authorization", "Cache-Control", "Connection", "Content-Disposition",
    "Content-Encoding", "Content-Location", "Content-Security-Policy", "Content-Type", "Date", "Destination",
    "Expires", "Host", "If-Modified-Since", "If-Match", "If-None-Match", "Last-Modified", "Location",
    "Max-Forwards", "Origin", "Pragma", "Proxy-Authorization", "Proxy-Connection", "Referer", "Refresh", "Server",
    "SOAPAction", "Trailer", "Transfer-Encoding", "Upgrade", "User-Agent", "Via", "X-Forwarded-Server",
    "X-Forwarded-Host", "X-Forwarded-For", "X-Forwarded-Proto", "X-Velnor-Session", "X-Velnor-User",
    "X-Velnor-Gateway", "X-Velnor-Agent", "X-Velnor-Tunnel", "X-Velnor-Client", "X-Velnor-Version",
    "X-Velnor-Token", "X-Velnor-Route", "X-Velnor-Target", "X-Velnor-Origin", "X-Velnor-Port",
    "X-Velnor-Protocol", "X-Velnor-Status", "X-MicrosoftAjax", "X-Velnor-Compression",
    "Uncompressed-Content-Length", "SSL-CLIENT-S-DN-CN", "SSL-CLIENT-VERIFY", "X-Velnor-Trace",
};

// Indexed by ListAttribute, in that enum's order.
const char* const s_listNames[listAttributeCount] = {"Proxy-Authenticate", "WWW-Authenticate"};

// The searching spelling of a canonical name: A-Z lowered.
class LowerName {
public:
    explicit LowerName(const char* canonical) {
        uint32_t i = 0;
        // Copies at most 63 bytes so the terminator always fits; a longer name is cut. Only ASCII
        // A-Z is lowered.
        for (; canonical[i] != 0 && i + 1 < sizeof m_text; ++i) {
            const char c = canonical[i];
            m_text[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        }
        m_text[i] = 0;
    }
    const char* get() const noexcept { return m_text; }

private:
    char m_text[64];
};

String wrap(const char* cText) { return String(cText, static_cast<uint32_t>(std::strlen(cText))); }

}  // namespace

const char* knownAttributeName(int index) noexcept {
    // An index out of range yields "" instead of reading past the table.
    return index >= 0 && index < knownAttributeCount ? s_knownNames[index] : "";
}

const char* listAttributeName(int index) noexcept {
    return index >= 0 && index < listAttributeCount ? s_listNames[index] : "";
}

bool Header::parse(String& input, uint32_t start) {
    if (start >= input.length()) return false;
    const uint32_t crlf = input.find("\r\n\r\n", 4, start);
    // When a CR LF CR LF was found, the LF LF search is passed its end as the fourth argument.
    // This lets only an LF LF at or before that point compete.
    const uint32_t lf = input.find("\n\n", 2, start, crlf == npos ? npos : crlf + 4);
    if (crlf == npos && lf == npos) return false;
    // For example, "A: b\n\nrest" has no CR LF CR LF. LF LF is at 4, so end is 6, the header is
    // "A: b\n\n" and the input becomes "rest".
    const bool isCrlf = crlf != npos && (lf == npos || crlf < lf);
    const uint32_t end = isCrlf ? crlf + 4 : lf + 2;
    // The reset drops every state recorded for the previous block before the new text is stored.
    reset();
    m_crlf = isCrlf;
    // The block is taken from 0, not from `start`, so any bytes before `start` belong to it too.
    m_text = input.mid(0, end);
    input = input.mid(end);
    return true;
}

void Header::badHeader(const char* module, const char* function, const char* file, uint32_t line) const {
    // The text goes through traceable, so a line break in it cannot begin a log line of its own.
    log(LogTrace, module, function, "bad header: "_s + traceable(m_text));
    throw EBadHeader("EBadHeader"_s, wrap(file), line);
}

uint64_t decimalLength(const String& text) noexcept {
    uint64_t value = 0;
    for (uint32_t i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        // Stops at the first non-digit: "12ab" gives 12, and an empty text gives 0.
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // A length past 64 bits stays the largest one: it must never wrap
        // round to a small number.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

Strings Header::attributeValues(const char* lowerName) const {
    Strings values;
    Found found;
    // Each search resumes just after the LF of the previous match.
    for (uint32_t from = 0; find(lowerName, from, found, "getAttribute", 459); from = found.lineEnd + 1)
        values.append(m_text.mid(found.valueStart, found.lineEnd - found.valueStart).trim());
    return values;
}

bool Header::find(const char* lowerName, uint32_t from, Found& found, const char* function, uint32_t line) const {
    const uint32_t length = static_cast<uint32_t>(std::strlen(lowerName));
    // An empty name matches nothing.
    if (length == 0) return false;
    const char* data = m_text.data();
    const uint32_t n = m_text.length();
    for (uint32_t hit = m_text.findIgnoreCase(lowerName, length, from); hit != npos;
         hit = m_text.findIgnoreCase(lowerName, length, hit + 1)) {
        // A match counts only at the start of the text or just after an LF, so "host" inside
        // "X-Forwarded-Host:" is not taken.
        if (hit != 0 && data[hit - 1] != '\n') continue;
        uint32_t p = hit + length;
        while (p < n && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n')) ++p;
        // Anything other than a colon after the name rejects the match. For example, "host" in
        // "hostname: x" is followed by "n".
        if (p == n || data[p] != ':') continue;
        // A matching line must end with an LF; otherwise the header is treated as bad and
        // badHeader throws.
        const uint32_t lineEnd = m_text.find('\n', p + 1);
        if (lineEnd == npos) badHeader("http.Header", function, "header", line);
        found = {hit, p + 1, lineEnd};
        return true;
    }
    return false;
}

String Header::getAttribute(const char* lowerName) const {
    Found found;
    if (!find(lowerName, 0, found, "getAttribute", 459)) return String();
    // The value runs from after the colon up to the LF, trimmed.
    return m_text.mid(found.valueStart, found.lineEnd - found.valueStart).trim();
}

bool Header::hasAttribute(const char* lowerName) const {
    Found found;
    return find(lowerName, 0, found, "getAttribute", 459);
}

void Header::removeAttribute(const char* lowerName) {
    Found found;
    uint32_t from = 0;
    while (find(lowerName, from, found, "removeAttribute", 377)) {
        // Cuts the line together with its LF. The search then restarts at the same offset, because
        // the text after it has moved there.
        m_text = m_text.mid(0, found.line) + m_text.mid(found.lineEnd + 1);
        from = found.line;
    }
}

void Header::addAttribute(const char* canonicalName, const String& value) {
    const uint32_t emptyLine = m_crlf ? 2 : 1;
    // Drops the block's final line ending (2 bytes for CR LF, 1 for LF) and then re-appends it
    // after the new line. For example, "GET / HTTP/1.1\r\n\r\n" becomes "GET / HTTP/1.1\r\nHost:
    // x\r\n\r\n".
    const String kept = m_text.mid(0, m_text.length() >= emptyLine ? m_text.length() - emptyLine : 0);
    m_text = kept + wrap(canonicalName) + ": " + value + (m_crlf ? "\r\n\r\n" : "\n\n");
}

void Header::setAttribute(const char* lowerName, const char* canonicalName, const String& value) {
    // Removing every line first leaves exactly one line for the name.
    removeAttribute(lowerName);
    addAttribute(canonicalName, value);
}

// The index must lie within the table. It is looked up once and the result is kept in its state;
// later calls return the cached or recorded value without scanning the text.
const String& Header::knownAttribute(int index) {
    Entry& entry = m_known[index];
    if (entry.state == StateUnknown) {
        const LowerName lower(s_knownNames[index]);
        // The Unnamed entry is marked absent without a search.
        const bool present = index != Unnamed && hasAttribute(lower.get());
        entry.value = present ? getAttribute(lower.get()) : String();
        entry.state = present ? StatePresent : StateAbsent;
    }
    return entry.value;
}

void Header::setKnownAttribute(int index, const String& value) {
    if (index == Unnamed) return;
    // Only records the value; the text changes when writeChanges runs.
    m_known[index] = {StateChanged, value};
}

void Header::removeKnownAttribute(int index) {
    if (index == Unnamed) return;
    m_known[index] = {StateRemoved, String()};
}

const Strings& Header::listAttribute(int index) {
    ListEntry& entry = m_lists[index];
    if (entry.state == StateUnknown) {
        const LowerName lower(s_listNames[index]);
        entry.values.clear();
        Found found;
        for (uint32_t from = 0; find(lower.get(), from, found, "getAttribute", 459); from = found.lineEnd + 1)
            entry.values.append(m_text.mid(found.valueStart, found.lineEnd - found.valueStart).trim());
        // No matching line at all leaves the list absent.
        entry.state = entry.values.isEmpty() ? StateAbsent : StatePresent;
    }
    return entry.values;
}

void Header::setListAttribute(int index, const Strings& values) {
    // Recorded only; writeChanges replaces every line of the attribute with one line per value.
    m_lists[index].state = StateChanged;
    m_lists[index].values = values;
}

void Header::removeListAttribute(int index) {
    m_lists[index].state = StateRemoved;
    m_lists[index].values.clear();
}

int Header::contentLengthState() {
    if (m_contentLengthState == StateUnknown) {
        m_contentLength = 0;
        if (!hasAttribute("content-length")) {
            m_contentLengthState = StateAbsent;
        } else {
            const String value = getAttribute("content-length");
            // For example, "" or "-5" sets state 4 with a length of 0, and writeChanges then
            // removes the line. "12abc" sets state 1 with 12.
            if (value.isEmpty() || value.data()[0] < '0' || value.data()[0] > '9') {
                m_contentLengthState = StateRemoved;
            } else {
                m_contentLengthState = StatePresent;
                m_contentLength = decimalLength(value);
            }
        }
    }
    return m_contentLengthState;
}

uint64_t Header::contentLength() {
    // Triggers the lookup on first use, so the length is valid even when the state was never asked
    // for.
    contentLengthState();
    return m_contentLength;
}

void Header::setContentLength(uint64_t length) {
    m_contentLengthState = StateChanged;
    m_contentLength = length;
}

// Writes the known attributes in enum order, then the lists, then the content length. Each added
// line goes just before the end of the block. Written states become present or absent, so a second
// call changes nothing.
void Header::writeChanges() {
    for (int i = 0; i < knownAttributeCount; ++i) {
        Entry& entry = m_known[i];
        // The unnamed entry has no spelling to write.
        if (i == Unnamed) continue;
        const LowerName lower(s_knownNames[i]);
        if (entry.state == StateChanged) {
            setAttribute(lower.get(), s_knownNames[i], entry.value);
            entry.state = StatePresent;
        } else if (entry.state == StateRemoved) {
            removeAttribute(lower.get());
            entry.state = StateAbsent;
        }
    }
    for (int i = 0; i < listAttributeCount; ++i) {
        ListEntry& entry = m_lists[i];
        const LowerName lower(s_listNames[i]);
        if (entry.state == StateChanged) {
            removeAttribute(lower.get());
            // One line per value, in list order.
            for (const String& value : entry.values) addAttribute(s_listNames[i], value);
            entry.state = StatePresent;
        } else if (entry.state == StateRemoved) {
            removeAttribute(lower.get());
            entry.state = StateAbsent;
        }
    }
    if (m_contentLengthState == StateChanged) {
        setAttribute("content-length", "Content-Length", String::fromUInt64(m_contentLength));
        m_contentLengthState = StatePresent;
    } else if (m_contentLengthState == StateRemoved) {
        removeAttribute("content-length");
        m_contentLengthState = StateAbsent;
    }
}

String Header::toString() {
    // Changes the text itself: the recorded edits become part of m_text.
    writeChanges();
    return m_text;
}

void Header::reset() {
    m_text = String();
    // A fresh header writes CR LF line ends until parse finds LF LF.
    m_crlf = true;
    for (Entry& entry : m_known) entry = Entry();
    for (ListEntry& entry : m_lists) entry = ListEntry();
    m_contentLengthState = StateUnknown;
    m_contentLength = 0;
}

String Header::firstLine() const {
    uint32_t end = m_text.find('\n');
    if (end == npos) end = m_text.length();
    // A CR just before the LF is dropped. Without any LF, the whole text is the first line.
    if (end > 0 && m_text.data()[end - 1] == '\r') --end;
    return m_text.mid(0, end);
}

}  // namespace trivane::http
