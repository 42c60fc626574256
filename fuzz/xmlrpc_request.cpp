// Serves arbitrary bytes as one request on a server connection: header,
// announced length, body, the method call and the reply, as a client
// sending them in reads of a size the first byte picks. Whatever comes,
// the connection ends, and a reply, when one is written, is one whole
// HTTP response whose announced length is its body's.
#include "xmlrpc/server.h"
#include "xmlrpc/serverconnection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace trivane;
using namespace trivane::xmlrpc;

namespace {

// Hands out the request in reads of `step` bytes, then reports the end;
// keeps what is written.
class RequestIO : public IO {
public:
    RequestIO(const uint8_t* data, size_t size, uint32_t step) : m_data(data), m_size(size), m_step(step) {}
    const char* className() const noexcept override { return "RequestIO"; }
    using IO::read;
    using IO::write;

    bool isValid() override { return !m_closed; }
    bool waitReadable(uint32_t, IMutex&) override { return m_at < m_size; }
    int32_t read(void* buffer, uint32_t count, IMutex&) override {
        size_t n = m_size - m_at;
        if (n > m_step) n = m_step;
        if (n > count) n = count;
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return static_cast<int32_t>(n);
    }
    int32_t write(const void* buffer, uint32_t count, IMutex&) override {
        written.append(static_cast<const char*>(buffer), count);
        return static_cast<int32_t>(count);
    }
    void close() override { m_closed = true; }
    int shutdown(int) override { return 0; }

    std::string written;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    uint32_t m_step;
    bool m_closed = false;
};

// Writes its parameters back, so that whatever was read is written again.
class Echo : public ServerMethod {
public:
    Echo() : ServerMethod("echo"_s) {}
    using ServerMethod::execute;
    Value execute(const Value& params) override {
        params.toXml();
        return params;
    }
};

void checkReply(const std::string& reply) {
    if (reply.empty()) return;
    if (reply.compare(0, 17, "HTTP/1.1 200 OK\r\n") != 0) std::abort();
    const size_t end = reply.find("\r\n\r\n");
    const size_t field = reply.find("Content-length: ");
    if (end == std::string::npos || field == std::string::npos || field > end) std::abort();
    if (std::strtoull(reply.c_str() + field + 16, nullptr, 10) != reply.size() - end - 4) std::abort();
}

}  // namespace

// Every log line also goes to standard output: keep the fuzzer's quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1 << 20) + (1 << 16)) return 0;
    static Echo echo;
    static Server server;
    static const bool added = (server.addMethod(&echo), true);
    (void)added;
    // 0 sends everything in one read.
    const uint32_t step = data[0] == 0 ? 0xFFFFFFFFu : data[0];
    gc::Pointer<RequestIO> stream(new RequestIO(data + 1, size - 1, step));
    auto* connection = new ServerConnection(&server, gc::Pointer<IO>(stream.get()));
    connection->run();
    connection->join();
    if (!connection->finished()) std::abort();
    delete connection;
    checkReply(stream->written);
    return 0;
}
