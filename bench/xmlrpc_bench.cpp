// XML-RPC text: reading and writing a request of about 1 MB against Python's
// xmlrpc.client on the same bytes, and reading hostile bodies (elements
// without end tags, a large struct in reverse order) at several sizes: a
// steady rate in bytes per second is linear time. Whole hostile request
// bodies of 1 MiB, read as the server reads a call, are set against one
// pass over their bytes.
#include "xmlrpc/objectvalue.h"
#include "xmlrpc/xml.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace trivane;
using namespace trivane::xmlrpc;

namespace {

// Copies the bytes by length, so the result never depends on a terminating NUL in the source.
String fromStd(const std::string& s) {
    String t;
    t.append(s.data(), static_cast<uint32_t>(s.size()));
    return t;
}

// An array of 2,400 structs of five members: an integer, a short string, a
// double, a boolean and a string holding "&".
Value requestParams() {
    // The two "&" must be written as entities and read back, so each of the 2,400 structs also
    // exercises escaping in both directions.
    const String note = fromStd("Terms & conditions apply to this entry; see the attached notes for the details "
                                "of each account, its owner & its history, which the archive keeps for years.");
    Value list;
    for (int32_t i = 0; i < 2400; ++i) {
        // The member sets below go through this reference, so each struct is filled in place at
        // index i.
        Value& entry = list.item(i);
        entry.set("id", Value(i * 37));
        entry.set("name", Value(String::fromInt(i) + "-user"));
        // Multiples of 1/8 are exact in binary: i = 3 gives 0.375, so the double text round-trips
        // with no rounding digits.
        entry.set("ratio", Value::ofDouble(i / 8.0));
        entry.set("active", Value::ofBool(i % 3 == 0));
        entry.set("note", Value(note));
    }
    Value params;
    params.append(list);
    return params;
}

String request() {
    // Built once and then copied out. The parse, write and Python benchmarks therefore all measure
    // and count the same bytes.
    static const String text = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>store</methodName>\r\n<params>"_s +
                               requestParams().toParamsXml() + "</params></methodCall>\r\n";
    return text;
}

// Skips to just past "<params>". Each "<param>" is then read in turn, with pos carried forward by
// fromXml. The loop stops at the first value that fails to read, which leaves a shorter result.
// parse1MB catches that through its size check.
Value readParams(const String& doc) {
    uint32_t pos = 0;
    Value params;
    skipPast("<params>", doc, pos);
    for (int32_t i = 0; skipPrefix("<param>", doc, pos); ++i) {
        Value v;
        if (!v.fromXml(doc, pos)) break;
        params.set(i, v);
        skipPrefix("</param>", doc, pos);
    }
    return params;
}

void parse1MB(benchmark::State& state) {
    const String doc = request();
    for (auto _ : state) {
        Value params = readParams(doc);
        // The first parameter is the array. Fewer than 2,400 entries means the reading stopped
        // early, and its rate would not count.
        if (params.get(0).size() != 2400) state.SkipWithError("the request did not read");
        benchmark::DoNotOptimize(params);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * doc.length());
}
BENCHMARK(parse1MB)->Name("XmlParse1MB/trivane");

void write1MB(benchmark::State& state) {
    const Value params = requestParams();
    // Built only for its length, so the write rate is reported over the same byte count as the
    // parse rate.
    const String doc = request();
    for (auto _ : state) {
        // The whole document, including the concatenation, is produced again on each iteration, as
        // a real reply would be.
        String text = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>store</methodName>\r\n<params>"_s +
                      params.toParamsXml() + "</params></methodCall>\r\n";
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * doc.length());
}
BENCHMARK(write1MB)->Name("XmlWrite1MB/trivane");

// Python's figures, measured once by a child process on the same bytes and
// reported per iteration.
struct PythonTimes {
    double loads = 0, dumps = 0;
    bool measured = false;
};

PythonTimes& pythonTimes() {
    // The static initialiser runs the child process only once, even though both Python benchmarks
    // ask for the figures.
    static PythonTimes times = [] {
        PythonTimes t;
        const auto dir = std::filesystem::temp_directory_path();
        const auto docPath = dir / "trivane_xmlrpc_bench.xml";
        const auto outPath = dir / "trivane_xmlrpc_bench.json";
        const String doc = request();
        // The document goes to a temporary file so that Python reads exactly the bytes the C++
        // side parses.
        std::ofstream(docPath, std::ios::binary).write(doc.data(), doc.length());
        // TRIVANE_BENCH_DIR must expand to a string literal for this concatenation to compile. The
        // paths are single-quoted for the shell.
        const std::string command = "python3 " TRIVANE_BENCH_DIR "/xmlrpc_python.py '" + docPath.string() + "' > '" +
                                    outPath.string() + "'";
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(outPath);
            std::stringstream json;
            json << in.rdbuf();
            // The output must match this exact layout and spacing. Anything else leaves measured
            // false, and both Python benchmarks then report an error.
            t.measured = std::sscanf(json.str().c_str(), "{\"loads\": %lf, \"dumps\": %lf}", &t.loads, &t.dumps) == 2;
        }
        // Both files are removed whether or not the command succeeded.
        std::filesystem::remove(docPath);
        std::filesystem::remove(outPath);
        return t;
    }();
    return times;
}

void pythonLoads(benchmark::State& state) {
    const PythonTimes& t = pythonTimes();
    if (!t.measured) state.SkipWithError("python3 did not run");
    // Under manual time, each of the fixed 5 iterations reports Python's measured seconds instead
    // of any timing here.
    for (auto _ : state) state.SetIterationTime(t.loads);
    state.SetBytesProcessed(int64_t(state.iterations()) * request().length());
}
BENCHMARK(pythonLoads)->Name("XmlParse1MB/python")->UseManualTime()->Iterations(5);

void pythonDumps(benchmark::State& state) {
    const PythonTimes& t = pythonTimes();
    if (!t.measured) state.SkipWithError("python3 did not run");
    for (auto _ : state) state.SetIterationTime(t.dumps);
    state.SetBytesProcessed(int64_t(state.iterations()) * request().length());
}
BENCHMARK(pythonDumps)->Name("XmlWrite1MB/python")->UseManualTime()->Iterations(5);

// An array of integer elements without any end tag: every element would
// make a literal reading search the rest of the body for "</value>".
String unterminated(int64_t bytes) {
    // Each unit is 12 bytes after a 20-byte head. For 262,144 bytes that is 21,844 units, giving
    // 262,148 bytes, a little past the target.
    std::string body = "<value><array><data>";
    while (static_cast<int64_t>(body.size()) < bytes) body += "<value><i4>1";
    return fromStd(body);
}

void hostileUnterminated(benchmark::State& state) {
    const String body = unterminated(state.range(0));
    for (auto _ : state) {
        uint32_t pos = 0;
        Value v;
        // A false result is treated as an error, so the reported rate covers a completed read of
        // the whole body.
        if (!v.fromXml(body, pos)) state.SkipWithError("the body did not read");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.length());
}
BENCHMARK(hostileUnterminated)
    ->Name("XmlHostileNoEndTags/trivane")
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20);

// One struct whose members arrive in reverse order of their names.
String reversedStruct(int64_t bytes) {
    std::string members;
    std::string body;
    int count = 0;
    // The count is bytes divided by 64, rounded up: 262,144 gives 4,096 members. Each member
    // written here is about 60 bytes, so the body comes out near the target.
    for (int64_t size = 0; size < bytes; ++count) size += 64;
    body = "<value><struct>";
    // The names descend from m<count> to m1.
    for (int i = count; i > 0; --i)
        body += "<member><name>m" + std::to_string(i) + "</name><value><i4>1</i4></value></member>";
    body += "</struct></value>";
    return fromStd(body);
}

void hostileStruct(benchmark::State& state) {
    const String body = reversedStruct(state.range(0));
    for (auto _ : state) {
        uint32_t pos = 0;
        Value v;
        if (!v.fromXml(body, pos)) state.SkipWithError("the body did not read");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.length());
}
BENCHMARK(hostileStruct)
    ->Name("XmlHostileReversedStruct/trivane")
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20);

// Request bodies of about `bytes`, each a shape a hostile caller may send.
std::string callOf(const std::string& params) {
    // No closing tags here: each shape adds its own tail, or none when it is meant to end
    // mid-element.
    return "<?xml version=\"1.0\"?><methodCall><methodName>m</methodName><params>" + params;
}
std::string repeated(const std::string& head, const std::string& unit, const std::string& tail, int64_t bytes) {
    // Units are added until the units plus the tail reach `bytes`. The result is at least that
    // long unless the head and tail alone are longer.
    std::string body = head;
    while (static_cast<int64_t>(body.size() + tail.size()) < bytes) body += unit;
    return body + tail;
}

enum Shape { UnterminatedParams, UnterminatedNested, StructMembers, LongText, SmallParams, UnterminatedArrays };

String hostileCall(Shape shape, int64_t bytes) {
    switch (shape) {
        // This shape, UnterminatedNested and UnterminatedArrays have no tail, so the body ends
        // inside an open element.
        case UnterminatedParams: return fromStd(repeated(callOf(""), "<param><value>a", "", bytes));
        case UnterminatedNested:
            return fromStd(repeated(callOf("<param>"), "<value><array><data><value><struct><member><name>n", "", bytes));
        case StructMembers:
            return fromStd(repeated(callOf("<param><value><struct>"), "<member><name>m</name><value><i4>1",
                                    "</struct></value></param></params></methodCall>", bytes));
        case LongText:
            return fromStd(repeated(callOf("<param><value><string>"), "a&amp;b",
                                    "</string></value></param></params></methodCall>", bytes));
        case SmallParams:
            return fromStd(repeated(callOf(""), "<param><value><i4>1</i4></value></param>", "</params></methodCall>",
                                    bytes));
        case UnterminatedArrays: return fromStd(repeated(callOf(""), "<param><value><array><data><value><i4>1", "", bytes));
    }
    return String();
}

void hostileCallRead(benchmark::State& state, Shape shape) {
    const String body = hostileCall(shape, state.range(0));
    for (auto _ : state) {
        Value params;
        // An empty name counts as a failed read. These bodies all name method "m", so the read
        // must at least reach the name.
        const String name = readMethodCall(body, params);
        if (name.isEmpty()) state.SkipWithError("no method name");
        benchmark::DoNotOptimize(params);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.length());
}

// The baseline: one pass over the bytes, counting the tags' "<".
void hostileCallScan(benchmark::State& state, Shape shape) {
    const String body = hostileCall(shape, state.range(0));
    for (auto _ : state) {
        uint32_t tags = 0;
        // Each '<' found is counted, and p then steps past it. The loop ends when memchr finds no
        // more, so each byte is looked at once.
        for (const char* p = body.data(), *end = p + body.length();
             (p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr; ++p)
            ++tags;
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.length());
}

// Registers a read and a scan for the shape, both at 1 MiB. #shape names them, as in
// "XmlCallLongText/trivane" and "XmlCallLongText/scan".
#define TRIVANE_HOSTILE_CALL(shape)                                                                 \
    BENCHMARK_CAPTURE(hostileCallRead, shape, shape)->Name("XmlCall" #shape "/trivane")->Arg(1 << 20); \
    BENCHMARK_CAPTURE(hostileCallScan, shape, shape)->Name("XmlCall" #shape "/scan")->Arg(1 << 20)

// Each expansion adds two benchmarks, so the reader's time per shape can be set against the single
// pass.
TRIVANE_HOSTILE_CALL(UnterminatedParams);
TRIVANE_HOSTILE_CALL(UnterminatedNested);
TRIVANE_HOSTILE_CALL(StructMembers);
TRIVANE_HOSTILE_CALL(LongText);
TRIVANE_HOSTILE_CALL(SmallParams);
TRIVANE_HOSTILE_CALL(UnterminatedArrays);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
