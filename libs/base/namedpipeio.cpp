// Named-pipe streams over the platform's pipes.
#include "base/namedpipeio.h"

#include <cstring>

namespace trivane {

namespace {

// Every failure in this file is thrown from here; a code of 0 stands for a check made here rather
// than a failed platform call, such as an operation on a closed handle.
[[noreturn]] void fail(uint32_t line, uint32_t code = 0) {
    throw ENamedPipeIO(static_cast<int32_t>(code), "ENamedPipeIO"_s, "namedpipeio"_s, line);
}

// The platform's line where it tells its steps apart, else the operation's.
[[noreturn]] void fail(uint32_t line, const sys::PipeError& error) {
    fail(error.line != 0 ? error.line : line, error.code);
}

}  // namespace

// ---- NamedPipeIO

NamedPipeIO::~NamedPipeIO() { NamedPipeIO::close(); }

// Always throws ENotImplemented, while setBlocking() does nothing; the only waiting control is the
// read and write time-outs.
void NamedPipeIO::setNonBlocking() { throw ENotImplemented("ENotImplemented"_s, "namedpipeio"_s, 76); }

void NamedPipeIO::connect(const SocketAddress& address, uint32_t, IMutex&, const String&) {
    // Closing first drops any earlier handle and pushed-back bytes. A failed connect therefore
    // leaves the end closed, not on its old pipe.
    close();
    sys::PipeError error;
    const sys::PipeHandle handle = sys::pipeConnect(address.host(), error);
    // The time-out, lock and option are ignored: the connect is tried once and fails at once.
    if (handle == sys::invalidPipe) fail(330, error);
    m_handle = handle;
    m_pipeName = address.host();
}

void NamedPipeIO::connectPath(const String& path) {
    close();
    sys::PipeError error;
    const sys::PipeHandle handle = sys::pipeConnectPath(path, error);
    if (handle == sys::invalidPipe) fail(330, error);
    m_handle = handle;
    m_pipeName = path;
}

void NamedPipeIO::remoteAddress(SocketAddress& out) {
    // An end made by accept() has no m_pipeName, so it reports an empty address.
    if (m_pipeName.isEmpty()) out = SocketAddress();
    else out.set(SocketAddress::HostName, "localhost"_s, m_pipeName);
}

int NamedPipeIO::shutdown(int) {
    // Only shuts the pipe down; the handle stays open until close(), and `how` is ignored.
    if (m_handle != sys::invalidPipe) sys::pipeShutdown(m_handle);
    return 0;
}

void NamedPipeIO::close() {
    if (m_handle != sys::invalidPipe) {
        sys::pipeClose(m_handle);
        m_handle = sys::invalidPipe;
    }
    // Clearing the pushed-back bytes stops a later connect from serving data of the old pipe.
    m_pushedBack.clear();
}

Memory NamedPipeIO::read(uint32_t maximum, IMutex& mutex) {
    Memory buffer;
    // A zero maximum returns before read(), so it gives an empty block even on a closed end.
    if (maximum == 0) return buffer;
    const int32_t count = read(buffer.reserve(maximum), maximum, mutex);
    buffer.setLength(static_cast<uint32_t>(count));
    return buffer;
}

int32_t NamedPipeIO::read(void* buffer, uint32_t count, IMutex&) {
    if (m_handle == sys::invalidPipe) fail(163);
    // Bytes left over by a line read go first and are returned on their own, even when fewer than
    // `count`.
    if (hasUnread()) return static_cast<int32_t>(takeUnread(buffer, count));
    uint32_t served = 0;
    if (!m_pushedBack.isEmpty()) {
        // Example: with 10 bytes pushed back, count 4 serves 4 and keeps 6; count 16 serves all 10
        // and asks the pipe for 6 more.
        served = m_pushedBack.length() < count ? m_pushedBack.length() : count;
        std::memcpy(buffer, m_pushedBack.data(), served);
        m_pushedBack = Memory(m_pushedBack.data() + served, m_pushedBack.length() - served);
        if (served == count) return static_cast<int32_t>(served);
    }
    // With bytes already served, only what has arrived besides is added.
    sys::PipeError error;
    const int32_t n = sys::pipeRead(m_handle, static_cast<char*>(buffer) + served, count - served, m_readTimeout,
                                    error, served == 0);
    if (n < 0) {
        // Bytes already served are delivered; the failure shows on the next read.
        if (served > 0) return static_cast<int32_t>(served);
        fail(200, error);
    }
    // A time-out gives n == 0, so bytes already served are still returned.
    return static_cast<int32_t>(served) + n;
}

int32_t NamedPipeIO::write(const Memory& data, IMutex& mutex) { return write(data.data(), data.length(), mutex); }

int32_t NamedPipeIO::write(const void* buffer, uint32_t count, IMutex&) {
    if (m_handle == sys::invalidPipe) fail(112);
    sys::PipeError error;
    // One call: the count may be below `count`, and 0 on time-out, so callers loop or use
    // writeAll.
    const int32_t n = sys::pipeWrite(m_handle, buffer, count, m_writeTimeout, error);
    if (n < 0) fail(121, error);
    return n;
}

bool NamedPipeIO::waitReadable(uint32_t timeoutMs, IMutex&) {
    if (!m_pushedBack.isEmpty() || hasUnread()) return true;
    if (m_handle == sys::invalidPipe) fail(163);
    // What has arrived with the first byte is kept too: the next read then
    // needs no second call.
    constexpr uint32_t keep = 4096;
    sys::PipeError error;
    // Reached only with m_pushedBack empty, so the bytes start a fresh block that read() serves
    // later.
    const int32_t n = sys::pipeRead(m_handle, m_pushedBack.reserve(keep), keep, timeoutMs, error);
    if (n < 0) fail(200, error);
    m_pushedBack.setLength(static_cast<uint32_t>(n));
    // A time-out leaves an empty block and returns false.
    return n > 0;
}

String NamedPipeIO::clientUserName() {
    if (m_handle == sys::invalidPipe) fail(232, sys::errorInvalidHandle);
    String user;
    sys::PipeError error;
    if (!sys::pipeClientUserName(m_handle, user, error)) fail(232, error);
    return user;
}

bool NamedPipeIO::isClientElevated() {
    if (m_handle == sys::invalidPipe) fail(232, sys::errorInvalidHandle);
    int type = 0;
    sys::PipeError error;
    if (!sys::pipeClientElevation(m_handle, type, error)) fail(299, error);
    return type == 2;
}

// ---- ServerNamedPipeIo

ServerNamedPipeIo::~ServerNamedPipeIo() { ServerNamedPipeIo::close(); }

void ServerNamedPipeIo::setSecurityAttributes(const sys::SecurityAttributes* attributes) {
    m_securityAttributes = attributes;
    // From now on the descriptor of these attributes is used at listen(); passing null gives the
    // platform's default.
    m_defaultSecurity = false;
}

void ServerNamedPipeIo::listen(const String& name, int instances) {
    close();
    // The full pipe path is kept for pipeName(), while pipeListen gets the bare name.
    m_pipeName = "\\\\.\\pipe\\"_s + name;
    const sys::SecurityDescriptor* descriptor =
        m_defaultSecurity || !m_securityAttributes ? nullptr : m_securityAttributes->securityDescriptor;
    sys::PipeError error;
    m_listener = sys::pipeListen(name, instances, descriptor, error);
    if (!m_listener) fail(392, error);
}

int ServerNamedPipeIo::listen(const SocketAddress& address, bool, int backlog, const String&) {
    listen(address.host(), backlog);
    return 0;
}

gc::Pointer<IO> ServerNamedPipeIo::accept(uint32_t timeoutMs, IMutex&) {
    // A client taken by waitReadable() is handed over first, without waiting.
    if (m_pending) return std::move(m_pending);
    if (!isValid()) fail(430, sys::errorInvalidHandle);
    sys::PipeError error;
    const sys::PipeHandle client = sys::pipeAccept(*m_listener, timeoutMs, error);
    if (client != sys::invalidPipe) return gc::Pointer<IO>(new NamedPipeIO(client));
    // No client and no error code means the time-out passed.
    if (error.code != 0) fail(430, error);
    return nullptr;
}

bool ServerNamedPipeIo::waitReadable(uint32_t timeoutMs, IMutex& mutex) {
    if (m_pending) return true;
    // Accepting here lets a readiness loop treat the listening end like a data stream; the client
    // waits in m_pending.
    m_pending = accept(timeoutMs, mutex);
    return static_cast<bool>(m_pending);
}

void ServerNamedPipeIo::close() {
    // Any client accepted but not handed out is dropped together with the listener.
    m_pending = nullptr;
    sys::pipeUnlisten(m_listener);
    m_listener = nullptr;
}

}  // namespace trivane
