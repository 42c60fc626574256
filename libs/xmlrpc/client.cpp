// Building a call, sending it, and reading the reply into a value or a fault.
#include "xmlrpc/client.h"

#include "base/console.h"
#include "base/traceable.h"
#include "base/namedpipeio.h"
#include "http/response.h"
#include "xmlrpc/server.h"
#include "xmlrpc/xml.h"

namespace trivane::xmlrpc {

namespace {

// The module name that unusable logs under.
const char s_module[] = "xmlrpc.Client";
// The most bytes asked of the stream in one read while the reply header is being gathered.
constexpr uint32_t s_chunk = 65535;

// Content-length counts the body alone, the XML after the blank line; a params value that is not
// valid leaves out the params element, and an array value gives one param per element through its
// own toParamsXml.
String request(const String& path, const String& host, const String& method, const Value& params) {
    String body = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>"_s + method + "</methodName>\r\n";
    if (params.isValid()) body = body + "<params>" + params.toParamsXml() + "</params>";
    body.append("</methodCall>\r\n");
    return "POST "_s + path + " HTTP/1.1\r\nUser-Agent: Velnor-RPC v1.0\r\nHost: " + host +
           "\r\nContent-Type: text/xml\r\nContent-length: " + String::fromUInt(body.length()) + "\r\n\r\n" + body;
}

// Every malformed or cut-off reply ends here: it is logged and the caller gets
// faultBadConfiguration rather than the timeout fault.
Value unusable(const String& message) {
    log(LogTrace, s_module, "readResponse", message);
    return faultBadConfiguration;
}

}  // namespace

// An address with no colon gets port 80, so "rpchost" becomes "rpchost:80"; an empty one stays
// empty, and exchange then puts the connected peer's address in the Host header. An empty path
// becomes "/rpc".
Client::Client(const String& address, const String& path, int protocol)
    : m_address(address.isEmpty() || address.find(':') != String::npos ? address : address + ":80"),
      m_path(path.isEmpty() ? "/rpc"_s : path),
      m_protocol(protocol) {}

Value Client::execute(const String& method, const Value& params, uint32_t timeoutMs) const {
    // Anything thrown while creating or connecting the stream leaves this timeout fault as the
    // result; exchange catches its own errors, so the handler below sees set-up and close
    // failures.
    Value result = faultNetworkTimeout;
    gc::Pointer<IO> stream;
    try {
        stream = createIO(IOClientSide, m_protocol);
        stream->create();
        stream->setReadTimeout(timeoutMs);
        stream->setWriteTimeout(timeoutMs);
        stream->connect(SocketAddress(m_address), timeoutMs, NoMutex::instance(), String());
        result = exchange(*stream, method, params, timeoutMs);
        // Only a completed exchange closes abortively; the error path closes normally.
        stream->setAbortiveClose();
        stream->close();
    } catch (const Exception& e) {
        log(LogTrace, "Client", "execute", "bad xmlrpc call to '"_s + traceable(method) + "' e=" + e.text());
        if (stream) stream->close();
    }
    return result;
}

Value NamedPipeClient::execute(const String& method, const Value& params, uint32_t timeoutMs) const {
    Value result = faultNetworkTimeout;
    gc::Pointer<IO> stream;
    try {
        stream = new NamedPipeIO();
        stream->setReadTimeout(timeoutMs);
        stream->setWriteTimeout(timeoutMs);
        SocketAddress address;
        address.set(SocketAddress::HostName, m_pipeName, String());
        try {
            stream->connect(address, timeoutMs, NoMutex::instance(), String());
        } catch (const ENamedPipeIO& e) {
            // Nobody who may serve the pipe serves it: no request goes out.
            if (e.code() == 5) result = faultBadConfiguration;
            // Rethrown so the outer handler logs and closes the pipe; any other pipe error keeps
            // the timeout fault as the result.
            throw;
        }
        result = exchange(*stream, method, params, timeoutMs);
        stream->close();
    } catch (const Exception& e) {
        log(LogTrace, "NamedPipeClient", "execute", "bad xmlrpc call to '"_s + traceable(method) + "' e=" + e.text());
        if (stream) stream->close();
    }
    return result;
}

Value Client::exchange(IO& stream, const String& method, const Value& params, uint32_t timeoutMs) const {
    Value result = faultNetworkTimeout;
    try {
        String host = m_address;
        if (host.isEmpty()) {
            SocketAddress remote;
            stream.remoteAddress(remote);
            host = remote.text();
        }
        const String text = request(m_path, host, method, params);
        stream.writeAll(text.data(), text.length(), NoMutex::instance());
        // No reply byte within the timeout returns faultNetworkTimeout without reading anything.
        if (!stream.waitReadable(timeoutMs, NoMutex::instance())) return result;
        result = readResponse(stream);
    } catch (const Exception&) {
        log(LogTrace, "Client", "execute", "bad xmlrpc call to '"_s + traceable(method) + "'");
    }
    return result;
}

Value Client::readResponse(IO& stream) const {
    http::ResponseHeader header;
    String buffer;
    uint32_t searched = 0;
    for (;;) {
        // Each read is capped both by the chunk size and by what is left under maxHeaderLength, so
        // the buffer never grows past that limit.
        const uint32_t room = maxHeaderLength - buffer.length();
        const uint32_t want = room < s_chunk ? room : s_chunk;
        const uint32_t had = buffer.length();
        const int32_t n = stream.read(buffer.reserve(want), want, NoMutex::instance());
        if (n <= 0) {
            // The reserved but unfilled room is dropped before giving up, just as a short read is
            // trimmed below.
            buffer.setLength(had);
            return unusable("Bad connection: "_s + m_address);
        }
        buffer.setLength(had + static_cast<uint32_t>(n));
        // Parsing resumes three bytes before the old end so that a blank line split across reads
        // is still found: after a first read of 100 bytes ending in "\r\n\r", the next parse
        // starts at 97.
        if (header.parse(buffer, searched > 3 ? searched - 3 : 0)) break;
        searched = buffer.length();
        if (buffer.length() >= maxHeaderLength) return unusable("Reply header too long: "_s + m_address);
    }
    // An absent Content-length means a length of 0; StateRemoved and a length above
    // maxContentLength are both refused.
    const int state = header.contentLengthState();
    if (state == http::StateRemoved) return unusable("Invalid Content-length specified: "_s + m_address);
    const uint64_t length = state == http::StatePresent ? header.contentLength() : 0;
    if (length > maxContentLength)
        return unusable("Reply content length beyond the limit: "_s + String::fromUInt64(length) + ": " + m_address);
    if (buffer.length() < length) {
        const uint32_t missing = static_cast<uint32_t>(length) - buffer.length();
        const uint32_t had = buffer.length();
        stream.readFully(buffer.reserve(missing), missing, NoMutex::instance());
        buffer.setLength(had + missing);
    }

    uint32_t pos = 0;
    // Only the first methodResponse tag is sought; after it a params and param pair gives the
    // value, a fault gives the fault, and anything else is refused.
    if (!skipPast("<methodResponse>", buffer, pos))
        return unusable("Invalid response - no methodResponse. Response: "_s + buffer + ": " + m_address);
    if (skipPrefix("<params>", buffer, pos) && skipPrefix("<param>", buffer, pos)) {
        Value value;
        value.fromXml(buffer, pos);
        return value;
    }
    if (skipPrefix("<fault>", buffer, pos)) {
        Value fault;
        // A fault element that faultFromXml cannot read is refused like any other bad reply.
        if (fault.faultFromXml(buffer, pos)) return fault;
        return unusable("Invalid response value. Response: "_s + buffer + ": " + m_address);
    }
    return unusable("Invalid response - no param or fault tag. Response: "_s + buffer + ": " + m_address);
}

}  // namespace trivane::xmlrpc
