// Reading lines from a local stream socket: the toolkit's IO::readLine,
// which reads in blocks and keeps what follows the line feed, against a
// reader that takes one byte per receive (the simplest correct reader, and
// the toolkit's earlier one). Both read the same bytes over a socketpair
// written by another thread: many short lines as a management interface
// sends them, and one long line.
#include "base/io.h"
#include "base/exception.h"
#include "base/mutex.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace trivane;

namespace {

// The smallest stream over a descriptor: what SocketIO does for a read.
class DescriptorIO : public IO {
public:
    explicit DescriptorIO(int fd) : m_fd(fd) {}
    const char* className() const noexcept override { return "DescriptorIO"; }
    using IO::read;
    int32_t read(void* buffer, uint32_t count, IMutex&) override {
        if (hasUnread()) return static_cast<int32_t>(takeUnread(buffer, count));
        const ssize_t n = ::recv(m_fd, buffer, count, 0);
        return n < 0 ? 0 : static_cast<int32_t>(n);
    }
    bool isValid() override { return true; }

private:
    int m_fd;
};

void byteByByte(IO& io, String& out, uint32_t maximum) {
    out = String();
    for (;;) {
        char c;
        io.readFully(&c, 1, NoMutex::instance());
        if (c == '\r') continue;
        if (c == '\n') return;
        if (out.length() + 1 >= maximum) throw IOException("IOException"_s, "io"_s, 261);
        out.append(c);
    }
}

std::string shortLines() {
    std::string all;
    for (int i = 0; i < 1000; ++i) all += ">BYTECOUNT:" + std::to_string(1000000 + i) + "," + std::to_string(i) + "\r\n";
    return all;
}

template <bool Toolkit>
void readLines(benchmark::State& state, const std::string& bytes, int lines) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const gc::Pointer<IO> io(new DescriptorIO(fds[0]));
    String line;
    for (auto _ : state) {
        std::thread writer([&] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::send(fds[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
        });
        for (int i = 0; i < lines; ++i) {
            if (Toolkit) io->readLine(line, 1048576, NoMutex::instance());
            else byteByByte(*io, line, 1048576);
            benchmark::DoNotOptimize(line.data());
        }
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    ::close(fds[0]);
    ::close(fds[1]);
}

const std::string s_short = shortLines();
const std::string s_long = std::string(1048574, 'x') + "\r\n";

void short_trivane(benchmark::State& state) { readLines<true>(state, s_short, 1000); }
void short_bytes(benchmark::State& state) { readLines<false>(state, s_short, 1000); }
void long_trivane(benchmark::State& state) { readLines<true>(state, s_long, 1); }
void long_bytes(benchmark::State& state) { readLines<false>(state, s_long, 1); }

}  // namespace

BENCHMARK(short_trivane)->Name("ReadLine1000Short/trivane")->UseRealTime();
BENCHMARK(short_bytes)->Name("ReadLine1000Short/byte-per-read")->UseRealTime();
BENCHMARK(long_trivane)->Name("ReadLine1MiB/trivane")->UseRealTime();
BENCHMARK(long_bytes)->Name("ReadLine1MiB/byte-per-read")->UseRealTime();

BENCHMARK_MAIN();
