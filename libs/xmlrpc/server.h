// The XML-RPC server: its method table and the connections it accepts.
#pragma once

#include "base/io.h"
#include "base/dict.h"
#include "base/linkedlist.h"
#include "base/mutex.h"
#include "base/semaphore.h"
#include "base/string.h"
#include "xmlrpc/faults.h"
#include "xmlrpc/value.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace trivane::xmlrpc {

// A callable method. The application keeps it alive as long as a server
// that holds it exists; execute() runs on connection threads, several at a
// time, so it must be safe to call concurrently. A subclass overriding only
// one execute() brings the other in with `using ServerMethod::execute;`.
class ServerMethod {
public:
    explicit ServerMethod(const String& name) : m_name(name) {}
    virtual ~ServerMethod() = default;
    ServerMethod(const ServerMethod&) = delete;
    ServerMethod& operator=(const ServerMethod&) = delete;

    // With the client's stream, for methods that ask who the caller is.
    virtual Value execute(const Value& params, IO* stream);
    virtual Value execute(const Value& params) = 0;

    const String& name() const noexcept { return m_name; }

private:
    const String m_name;
};

class ServerConnection;

// Who the client of an accepted stream is, as taken at accept: the account
// its limits are counted on, unless it is privileged (root, a fully
// elevated token), which only the server's global limits hold.
struct Caller {
    String account;
    bool privileged = true;
};

// Accepts clients on a listening stream that a subclass supplies and serves
// each on a thread of its own. work(), addMethod() and destruction belong to
// the application's thread; callMethod() runs on connection threads.
class Server {
public:
    // Live connections at most; at the limit work() stops accepting until
    // one ends, so threads and memory stay bounded whatever clients do.
    static constexpr uint32_t maxConnections = 256;
    // Beside them, for each unprivileged account: live connections (beyond,
    // its new ones are closed at once), and the bytes of the bodies its
    // requests are reading (beyond, a request is refused before its body).
    // No account can then take what the others need.
    static constexpr uint32_t maxConnectionsPerCaller = 16;
    static constexpr uint64_t maxBodyBytesPerCaller = 4 * 1024 * 1024;

    Server() = default;
    // Closes the listening stream, wakes the connections still running and
    // waits for each to end.
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Replaces a method registered under the same name.
    void addMethod(ServerMethod* method);
    // The method's result, or the fault "unknown method name". Exceptions
    // of the method pass through.
    Value callMethod(const String& name, const Value& params, IO* stream);
    // Accepts and starts connections for about `timeoutMs`; stream
    // exceptions pass through.
    void work(uint32_t timeoutMs);

    // From accept to the last body byte of a request (30000 ms unless
    // changed); a slower request ends like one that timed out. Set before
    // work() starts connections.
    void setRequestDeadline(uint32_t ms) noexcept { m_requestDeadlineMs = ms; }
    uint32_t requestDeadline() const noexcept { return m_requestDeadlineMs; }

    // Live connections, as the work thread last counted them.
    uint32_t connectionCount() const noexcept { return m_live.load(std::memory_order_relaxed); }
    // Live connections of an account (for tests and the bound).
    uint32_t connectionCount(const String& account);

    // Reserves room for a body of `length` bytes on the caller's budget;
    // false when it would pass it. A reservation is given back with
    // releaseBody once the body is no longer needed.
    bool reserveBody(const Caller& caller, uint64_t length);
    void releaseBody(const Caller& caller, uint64_t length);

protected:
    // Closes and replaces the listening stream; the server owns it.
    void setListener(const gc::Pointer<IO>& listener);
    const gc::Pointer<IO>& listener() const noexcept { return m_listener; }
    // Who the client of a stream just accepted is. By default nobody is
    // known, and every client is held by the global limits only. An
    // exception closes the client.
    virtual Caller identify(IO& client);

private:
    friend class ServerConnection;
    // Called by a connection thread once its stream is released.
    void connectionEnded();
    // Joins and destroys the connections whose streams are released.
    void reap();
    // At the connection limit: waits up to `timeoutMs` for one to end.
    void waitForEnd(uint32_t timeoutMs);
    void start(const gc::Pointer<IO>& client);
    // Under m_callersLock: the account's counters, made on first use.
    struct Account {
        uint32_t connections = 0;
        uint64_t bodyBytes = 0;
    };
    // Closes a client over its account's limit, with one trace line a
    // second at most for all of them.
    void refuse(IO& client, const Caller& caller);
    // Counts a new connection on its account; false at the account's limit.
    bool admit(const Caller& caller);
    void connectionGone(const Caller& caller);

    gc::Pointer<IO> m_listener;
    Mutex m_methodsLock;
    Dict<String, ServerMethod*> m_methods;
    DoubleLinkedList m_connections;
    Mutex m_endLock;
    Condition m_endCondition;
    bool m_ended = false;
    std::atomic<uint32_t> m_live{0};
    uint32_t m_requestDeadlineMs = 30000;
    Mutex m_callersLock;
    std::unordered_map<std::string, Account> m_accounts;
    // The refusals not yet traced, and when the last trace line was.
    uint32_t m_refusedUntraced = 0;
    uint64_t m_refusedTracedAt = 0;
};

}  // namespace trivane::xmlrpc
