// The XML-RPC server on a real pipe: request framing, the exact reply bytes,
// the bad requests it leaves unanswered, its limits, and its lifecycle.
#include "xmlrpc/namedpipeserver.h"

#include "base/clock.h"
#include "base/logcapture.h"
#include "pipeclient.h"
#include "xmlrpc/xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace trivane;
using namespace trivane::xmlrpc;
using namespace pipetest;

namespace {

// Returns the parameter array exactly as read, so a reply shows how the server parsed the call's
// params.
class EchoMethod : public ServerMethod {
public:
    EchoMethod() : ServerMethod("echo"_s) {}
    using ServerMethod::execute;
    Value execute(const Value& params) override { return params; }
};

// The kind code of each parameter.
class TypesMethod : public ServerMethod {
public:
    TypesMethod() : ServerMethod("types"_s) {}
    using ServerMethod::execute;
    // Builds an array with one type code per parameter, in order. A parameter that failed to read
    // therefore shows up as TypeInvalid instead of vanishing from the list.
    Value execute(const Value& params) override {
        Value kinds;
        for (int32_t i = 0; i < params.size(); ++i) kinds.append(Value(params.get(i).type()));
        return kinds;
    }
};

// Answers with a fixed value, optionally after sleeping. The delay lets a test keep a call in
// progress while its client goes away.
class FixedMethod : public ServerMethod {
public:
    FixedMethod(const char* name, const Value& result, uint32_t delayMs = 0)
        : ServerMethod(String(name)), m_result(result), m_delayMs(delayMs) {}
    using ServerMethod::execute;
    Value execute(const Value&) override {
        if (m_delayMs) sleepMilliseconds(m_delayMs);
        return m_result;
    }

private:
    Value m_result;
    uint32_t m_delayMs;
};

class ThrowingMethod : public ServerMethod {
public:
    ThrowingMethod() : ServerMethod("throws"_s) {}
    using ServerMethod::execute;
    // Always throws, so the server's handling of an exception from a method can be checked. The
    // bad requests test expects no reply and a log line naming the exception.
    Value execute(const Value&) override { TRIVANE_THROW(EBadItem); }
};

// A server on its own pipe directory, worked by a thread of the test's.
class ServerTest : public ::testing::Test {
protected:
    // Methods are registered before listen so the first call can find them. The worker calls
    // work(50) in a loop, so setting stop is noticed after at most one 50 ms round.
    void SetUp() override {
        for (ServerMethod* m : methods()) server->addMethod(m);
        server->listen("rpc"_s, 3, nullptr);
        // SetUp runs a second time after stopServer in the deadline test, where stop was left
        // true. Without this reset the new worker would exit at once.
        stop = false;
        worker = std::thread([this] {
            while (!stop) server->work(50);
        });
    }
    void TearDown() override { stopServer(); }
    // The worker must be joined before the server is destroyed, since it calls work on it. The
    // joinable check lets TearDown run after a test has already stopped the server.
    void stopServer() {
        stop = true;
        if (worker.joinable()) worker.join();
        // Destroying the server here is what the destruction test times: a connection still
        // waiting for its client must be woken and closed.
        server.reset();
    }
    std::vector<ServerMethod*> methods() { return {&echo, &types, &none, &fault4, &slow, &throws}; }
    // Sends each piece as its own write, gapMs apart. Returns every byte the server sent before
    // closing, or an empty string when it closed without answering.
    std::string call(const std::vector<std::string>& pieces, int gapMs = 0) {
        return exchange("rpc"_s, pieces, gapMs);
    }

    test::LogCapture logs;
    PipeDir dir;
    EchoMethod echo;
    TypesMethod types;
    FixedMethod none{"none", Value()};
    FixedMethod fault4{"fault4", faultBadConfiguration};
    FixedMethod slow{"slow", Value(), 300};
    ThrowingMethod throws;
    // Held by pointer so a test can stop this server and put a new one, with other settings, in
    // its place.
    std::unique_ptr<NamedPipeServer> server = std::make_unique<NamedPipeServer>();
    std::atomic<bool> stop{false};
    std::thread worker;
};

TEST_F(ServerTest, RepliesCarryTheExactHeaderAndEnvelope) {
    const std::string emptyResult =
        "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>\r\n\t\r\n</param></params></methodResponse>\r\n";
    const std::string badConfiguration =
        "<?xml version=\"1.0\"?>\r\n<methodResponse><fault>\r\n\t<value><struct><member><name>faultCode</name>"
        "<value><i4>4</i4></value></member><member><name>faultString</name><value>bad configuration</value>"
        "</member></struct></value>\r\n</fault></methodResponse>\r\n";
    struct Case {
        const char* method;
        std::string body;
    };
    const Case cases[] = {
        {"none", emptyResult},
        {"fault4", badConfiguration},
        {"nosuch", str(faultResponseXml(Value(1, "unknown method name"_s)))},
    };
    for (const Case& c : cases) {
        // The header block is fixed except for the length, which counts the body's bytes. It is
        // compared byte for byte, including the lower-case l in Content-length.
        const std::string expected = "HTTP/1.1 200 OK\r\nServer: Velnor-RPC v1.0\r\nConnection: close\r\n"
                                     "Content-Type: text/xml\r\nContent-length: " +
                                     std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        EXPECT_EQ(call({httpRequest(callXml(c.method))}), expected) << c.method;
    }
    // Only the unknown name leaves a trace line; a fault returned by a method is an ordinary
    // reply.
    EXPECT_EQ(logs.lines("not found: nosuch"), 1);
}

TEST_F(ServerTest, ARequestInOneReadOrSplitOverSeveralGetsTheSameReply) {
    const std::string request = httpRequest(callXml("echo", "<param><value><i4>1</i4></value></param>"
                                                            "<param><value><string>two</string></value></param>"));
    Value params;
    params.append(Value(1));
    params.append(Value("two"_s));
    const std::string expected = replyOf(responseXml(params));
    const size_t blank = request.find("\r\n\r\n");
    EXPECT_EQ(call({request}), expected);
    // The pieces cover [0,10), [10,blank+2), [blank+2,blank+22), [blank+22,blank+52) and the rest,
    // 30 ms apart. So the blank line's two CRLFs land in different writes and the body is cut
    // twice.
    EXPECT_EQ(call({request.substr(0, 10), request.substr(10, blank - 8), request.substr(blank + 2, 20),
                    request.substr(blank + 22, 30), request.substr(blank + 52)},
                   30),
              expected);
}

TEST_F(ServerTest, WhatTheRequestLineSaysDoesNotMatter) {
    const std::string body = callXml("none");
    const std::string expected = replyOf(responseXml(Value()));
    // The request line is never checked; only the length header and the body decide the reply.
    // Bare LF line ends work as well as CRLF.
    EXPECT_EQ(call({httpRequest(body, "GET /anything/else HTTP/1.0")}), expected);
    EXPECT_EQ(call({"GET / HTTP/1.0\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body}), expected);
}

TEST_F(ServerTest, AnEmptyBodyCallsTheEmptyName) {
    // A body of zero bytes has no methodName, so the name looked up is empty and the
    // unknown-method fault comes back.
    EXPECT_EQ(call({"POST /rpc HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}),
              replyOf(faultResponseXml(faultUnknownMethod)));
}

TEST_F(ServerTest, AParameterThatDoesNotReadArrivesInvalid) {
    // quaternion is not a known type tag. The call is still made, with that parameter invalid,
    // rather than the request being refused.
    const std::string reply =
        call({httpRequest(callXml("types", "<param><value><i4>7</i4></value></param>"
                                           "<param><value><quaternion>1</quaternion></value></param>"))});
    Value kinds;
    kinds.append(Value(TypeInteger));
    kinds.append(Value(TypeInvalid));
    EXPECT_EQ(reply, replyOf(responseXml(kinds)));
}

TEST_F(ServerTest, BadRequestsGetNoReplyAndALogLine) {
    struct Case {
        const char* what;
        std::string request;
        const char* log;
    };
    const std::string body = callXml("none");
    // A sign never makes a length valid: a signed length beyond the limit is reported as beyond
    // it, and one within the limit as invalid. Lengths too wide for any integer type are still
    // reported as beyond the limit; the 404-digit one is matched only by its first seven
    // characters.
    const Case cases[] = {
        {"no length", "POST /rpc HTTP/1.1\r\nHost: x\r\n\r\n" + body, "invalid Content-length specified"},
        {"length not a number", "POST /rpc HTTP/1.1\r\nContent-Length: many\r\n\r\n" + body,
         "invalid Content-length specified"},
        {"announced beyond the limit", "POST /rpc HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + body,
         "content length beyond the limit: 1048577"},
        {"header beyond the limit", "POST /rpc HTTP/1.1\r\nX-Filler: " + std::string(70000, 'f'), "header too long"},
        // Beyond the limit in any spelling: refused before a byte of the body.
        {"beyond 32 bits", "POST /rpc HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n",
         "content length beyond the limit: 4294967297"},
        {"beyond 64 bits", "POST /rpc HTTP/1.1\r\nContent-Length: 18446744073709551617\r\n\r\n" + body,
         "content length beyond the limit: 18446744073709551617"},
        {"digits beyond any width", "POST /rpc HTTP/1.1\r\nContent-Length: 0000" + std::string(400, '9') + "\r\n\r\n",
         "content length beyond the limit: 0000999"},
        {"with a plus", "POST /rpc HTTP/1.1\r\nContent-Length: +2000000\r\n\r\n", "content length beyond the limit: +2000000"},
        {"with a minus", "POST /rpc HTTP/1.1\r\ncontent-LENGTH : -2000000\r\n\r\n",
         "content length beyond the limit: -2000000"},
        {"repeated, the second beyond", "POST /rpc HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 1048577\r\n\r\n",
         "content length beyond the limit: 1048577"},
        {"repeated, disagreeing", "POST /rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\nContent-Length: 7\r\n\r\n" + body,
         "invalid Content-length specified"},
        {"signed within the limit", "POST /rpc HTTP/1.1\r\nContent-Length: +" + std::to_string(body.size()) +
                                        "\r\n\r\n" + body,
         "invalid Content-length specified"},
        {"method throws", httpRequest(callXml("throws")), "EBadItem:server_test:"},
    };
    // Several cases share a log message, so each case counts the matching lines before it and
    // waits for exactly one more. The line may appear after the connection has closed, hence
    // eventually.
    for (const Case& c : cases) {
        const int before = logs.lines(c.log);
        EXPECT_EQ(call({c.request}), "") << c.what;
        EXPECT_TRUE(eventually([&] { return logs.lines(c.log) == before + 1; })) << c.what;
    }
    // The same length on two lines is one length.
    const std::string twice = "POST /rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Two equal lengths are accepted, unlike the disagreeing pair above, which is refused.
    EXPECT_EQ(call({twice}), replyOf(responseXml(Value())));
    // The limit itself is served.
    const std::string atLimit = "POST /rpc HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + body;
    // The body is padded with spaces to exactly 1048576 bytes, one less than the refused 1048577,
    // so the limit is inclusive.
    EXPECT_EQ(call({atLimit + std::string(1048576 - body.size(), ' ')}), replyOf(responseXml(Value())));
}

// A caller's method name reaches the trace escaped and cut: no line of its
// own, and a bounded line however long the name.
TEST_F(ServerTest, AnUnknownNameIsTracedEscapedAndBounded) {
    // The name starts with CR LF and text shaped like a trace line, then is padded to about a
    // mebibyte. This makes both the escaping and the cut visible in the trace.
    const std::string name = "x\r\n01-01-70 00:00:00.0 [main] TRACE forged" + std::string((1 << 20) - 200, 'a');
    const size_t before = logs.text().size();
    EXPECT_NE(call({httpRequest(callXml(name))}).find("<name>faultCode</name><value><i4>1</i4>"),
              std::string::npos);
    const std::string added = logs.text().substr(before);
    // A newline is prepended so that a forged line at the very start of the added text is caught
    // too.
    EXPECT_EQ(("\n" + added).find("\n01-01-70"), std::string::npos) << "a line of the caller's own";
    EXPECT_NE(added.find("not found: x\\x0d\\x0a01-01-70"), std::string::npos);
    // A cut name ends with its full length in bytes. The whole added trace must still stay under
    // 1024 bytes for a name of about a mebibyte.
    EXPECT_NE(added.find("... (" + std::to_string(name.size()) + " bytes)\n"), std::string::npos);
    std::printf("trace bytes for one call with a name of %zu bytes: %zu\n", name.size(), added.size());
    EXPECT_LT(added.size(), 1024u);
}

TEST_F(ServerTest, ABodyThatStopsShortEndsWithoutReply) {
    NamedPipeIO pipe;
    openRetrying(pipe, "rpc"_s);
    // Announces 500 body bytes but sends only the opening tag and then closes. The server's read
    // fails partway through the body; that failure is traced once and no reply is sent.
    const std::string request = "POST /rpc HTTP/1.1\r\nContent-Length: 500\r\n\r\n<methodCall>";
    pipe.writeAll(request.data(), static_cast<uint32_t>(request.size()), NoMutex::instance());
    pipe.close();
    EXPECT_TRUE(eventually([&] { return logs.lines("ENamedPipeIO:namedpipeio:200(109) -> serverconnection:70") == 1; }));
}

TEST_F(ServerTest, AClientGoneBeforeItsReplyEndsOnlyItsConnection) {
    {
        NamedPipeIO pipe;
        openRetrying(pipe, "rpc"_s);
        const std::string request = httpRequest(callXml("slow"));
        pipe.writeAll(request.data(), static_cast<uint32_t>(request.size()), NoMutex::instance());
    }
    EXPECT_TRUE(eventually([&] { return logs.lines("ENamedPipeIO:namedpipeio:121(232) -> serverconnection:70") == 1; }));
    // A fresh call afterwards is served, showing that the failed write ended only that one
    // connection.
    EXPECT_EQ(call({httpRequest(callXml("none"))}), replyOf(responseXml(Value())));
}

TEST_F(ServerTest, ARequestSlowerThanItsDeadlineEndsLikeATimeOut) {
    stopServer();
    server = std::make_unique<NamedPipeServer>();
    // 600 ms is the budget for the whole request. At one byte per 100 ms the request needs far
    // more than six bytes, so the deadline trips while the server is still reading.
    server->setRequestDeadline(600);
    SetUp();
    NamedPipeIO pipe;
    openRetrying(pipe, "rpc"_s);
    // One byte every 100 ms never trips the read time-out, only the deadline.
    const std::string request = httpRequest(callXml("none"));
    bool closed = false;
    // Writing stops at the first ENamedPipeIO, which is how the client sees the server's close.
    // The 100 ms gaps stay well under the read time-out.
    for (size_t i = 0; i < request.size() && !closed; ++i) {
        try {
            pipe.writeAll(request.data() + i, 1, NoMutex::instance());
        } catch (const ENamedPipeIO&) {
            closed = true;
        }
        usleep(100000);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(logs.lines("bad connection"), 1);
}

TEST_F(ServerTest, ASilentClientIsDisconnectedWithoutALogLine) {
    NamedPipeIO pipe;
    openRetrying(pipe, "rpc"_s);
    // The client sends nothing. readToEnd waits up to 15 s, longer than the 10 s read time-out,
    // and sees the server close without a byte.
    EXPECT_EQ(readToEnd(pipe, 15000), "");
    // A client that never sent anything is not logged when it times out, neither as a connection
    // error nor as an exception.
    EXPECT_EQ(logs.lines("xmlrpc::ServerConnection"), 0);
    EXPECT_EQ(logs.lines("Exception"), 0);
}

TEST_F(ServerTest, EveryTenthLiveConnectionIsLogged) {
    NamedPipeIO idle[10];
    // Ten connections are held open without sending, so the live count reaches ten and its trace
    // line appears once.
    for (NamedPipeIO& pipe : idle) openRetrying(pipe, "rpc"_s);
    EXPECT_TRUE(eventually([&] { return logs.lines("10 connections opened") == 1; }));
}

TEST_F(ServerTest, DestructionEndsAConnectionThatWaitsForItsClient) {
    NamedPipeIO pipe;
    openRetrying(pipe, "rpc"_s);
    const std::string part = "POST /rpc HTTP/1.1\r\nContent-Le";
    pipe.writeAll(part.data(), static_cast<uint32_t>(part.size()), NoMutex::instance());
    // Waiting for connectionCount to reach one ensures the server is blocked reading this
    // half-sent header before it is stopped.
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
    const uint64_t before = steadyMilliseconds();
    stopServer();
    // Woken at once, not after its 10 s read time-out.
    EXPECT_LT(steadyMilliseconds() - before, 5000u);
    // After the stop, the client sees its connection close without a reply.
    EXPECT_EQ(readToEnd(pipe, 1000), "");
    EXPECT_EQ(logs.lines("ENamedPipeIO:namedpipeio:200(109) -> serverconnection:70"), 1);
}

TEST(ServerWork, WithoutAPipeWorkReturnsAtOnce) {
    test::LogCapture logs;
    NamedPipeServer server;
    const uint64_t before = steadyMilliseconds();
    // No listen was called, so there is no socket to wait on; work logs that and returns instead
    // of sleeping out its budget.
    server.work(2000);
    EXPECT_LT(steadyMilliseconds() - before, 1000u);
    EXPECT_EQ(logs.lines("socket not valid!"), 1);
}

TEST(ServerWork, WithoutClientsWorkUsesItsWholeBudget) {
    PipeDir dir;
    NamedPipeServer server;
    server.listen("idle"_s, 3, nullptr);
    const uint64_t before = steadyMilliseconds();
    // With a listening socket and no client, work waits out its whole budget. This is why the
    // fixture's 50 ms rounds bound how long a stop takes.
    server.work(300);
    EXPECT_GE(steadyMilliseconds() - before, 300u);
}

TEST(ServerMethods, ALaterMethodOfTheSameNameReplacesTheFirst) {
    test::LogCapture logs;
    NamedPipeServer server;
    FixedMethod first{"m", Value(1)};
    FixedMethod second{"m", Value(2)};
    server.addMethod(&first);
    // Adding a second method under the same name replaces the first; the result 2 proves the
    // second one answers.
    server.addMethod(&second);
    EXPECT_EQ(server.callMethod("m"_s, Value(), nullptr).asInt(), 2);
    // An empty name returns the fault value with code 1 rather than throwing, and traces one
    // not-found line.
    const Value unknown = server.callMethod(String(), Value(), nullptr);
    EXPECT_EQ(unknown, Value(1, "unknown method name"_s));
    EXPECT_EQ(logs.lines("not found: "), 1);
}

}  // namespace
