// The TCP stream.
#include "base/socketio.h"

#include "base/socketdata.h"

#include <climits>

namespace trivane {

// Hands out a new, empty stream; its socket gets the TCP type only when create is called on it.
IO* createSocketIO() { return new SocketIO(); }

SocketIO::~SocketIO() { m_socket.close(); }

void SocketIO::create() {
    // Only a socket that is not yet valid gets the TCP type, so calling create on an accepted or
    // already created socket leaves it as it is.
    if (!m_socket.isValid()) m_socket.setType(Socket::Tcp);
}

// Copies the receive and send time-outs and the no-delay setting from the shared SocketData
// defaults. It is applied to each accepted stream, and to a listening socket between bind and
// listen.
void SocketIO::applyDefaults() {
    const SocketData& defaults = SocketData::defaults();
    m_socket.setRecvTimeout(defaults.m_recvTimeout);
    m_socket.setSendTimeout(defaults.m_sendTimeout);
    m_socket.setNoDelay(defaults.m_noDelay);
}

gc::Pointer<IO> SocketIO::accept(uint32_t timeoutMs, IMutex& mutex) {
    gc::Pointer<SocketIO> stream(new SocketIO());
    // The accept call fills the new stream's socket. When it is still not valid afterwards (a
    // time-out or a failure), null is returned and no defaults are applied.
    m_socket.accept(stream->m_socket, timeoutMs, mutex);
    if (!stream->isValid()) return nullptr;
    stream->applyDefaults();
    return stream;
}

void SocketIO::connect(const SocketAddress& address, uint32_t timeoutMs, IMutex& mutex, const String&) {
    m_socket.connect(address, timeoutMs, mutex);
}

int SocketIO::listen(const SocketAddress& address, bool reuse, int backlog, const String&) {
    m_socket.bind(address, reuse);
    applyDefaults();
    m_socket.listen(backlog);
    return 0;
}

Memory SocketIO::read(uint32_t maximum, IMutex& mutex) {
    Memory buffer;
    // A maximum of 0 returns an empty buffer without touching the socket.
    if (maximum == 0) return buffer;
    const int32_t count = read(buffer.reserve(maximum), maximum, mutex);
    buffer.setLength(static_cast<uint32_t>(count));
    return buffer;
}

int32_t SocketIO::read(void* buffer, uint32_t count, IMutex& mutex) {
    // Bytes already held back as unread are served first, without a recv, and may be fewer than
    // asked for.
    if (hasUnread()) return static_cast<int32_t>(takeUnread(buffer, count));
    // recv takes an int, so the count is capped. For example, 3000000000 becomes 2147483647, so
    // one call moves at most that many bytes.
    const int len = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    return m_socket.recv(buffer, len, mutex);
}

int32_t SocketIO::write(const void* buffer, uint32_t count, IMutex& mutex) {
    const int len = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    return m_socket.send(buffer, len, mutex);
}

bool SocketIO::waitReadable(uint32_t timeoutMs, IMutex& mutex) {
    if (hasUnread()) return true;
    SelectFlags flags;
    flags.readable = true;
    flags.error = true;
    m_socket.wait(flags, timeoutMs, mutex);
    // Readable wins over an error flag, an error alone throws, and neither flag means the time-out
    // passed.
    if (flags.readable) return true;
    if (flags.error) TRIVANE_THROW(ESocketIO);
    return false;
}

}  // namespace trivane
