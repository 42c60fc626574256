// The method table, accepting and reaping connections.
#include "xmlrpc/server.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/exception.h"
#include "base/traceable.h"
#include "xmlrpc/serverconnection.h"

#include <vector>

namespace trivane::xmlrpc {

// Ignores the stream and forwards to the one-argument overload, so a method that does not need to
// know its caller overrides only that one.
Value ServerMethod::execute(const Value& params, IO*) { return execute(params); }

Server::~Server() {
    // Closes the listener first, so no new client arrives while the connections are torn down.
    setListener(nullptr);
    {
        Locker<Mutex> hold(m_methodsLock);
        m_methods.clear();
    }
    // Takes the head until the list is empty. Each connection's stream is shut down so its blocked
    // thread returns, and it is joined before it is deleted.
    while (DoubleLinkedList::Item* item = m_connections.head()) {
        auto* connection = static_cast<ServerConnection*>(item);
        connection->wake();
        connection->join();
        m_connections.remove(item);
        delete connection;
    }
}

void Server::setListener(const gc::Pointer<IO>& listener) {
    if (m_listener) m_listener->close();
    m_listener = listener;
}

void Server::addMethod(ServerMethod* method) {
    Locker<Mutex> hold(m_methodsLock);
    m_methods.item(method->name()) = method;
}

// The lookup holds the lock, but the method runs after it is released, so addMethod is not held up
// while a method executes.
Value Server::callMethod(const String& name, const Value& params, IO* stream) {
    ServerMethod* method = nullptr;
    {
        Locker<Mutex> hold(m_methodsLock);
        if (m_methods.contains(name)) method = m_methods.get(name);
    }
    if (!method) {
        log(LogTrace, "xmlrpc.Server", "callMethod", "not found: "_s + traceable(name));
        return faultUnknownMethod;
    }
    // A null stream selects the one-argument overload.
    return stream ? method->execute(params, stream) : method->execute(params);
}

// Each pass subtracts its own elapsed time from the budget. With timeoutMs 500, a 200 ms pass
// leaves 300, and a following pass of 300 ms or more returns.
void Server::work(uint32_t timeoutMs) {
    if (!m_listener || !m_listener->isValid()) {
        log(LogTrace, "xmlrpc.Server", "work", "socket not valid!");
        return;
    }
    uint64_t remaining = timeoutMs;
    for (;;) {
        const uint64_t began = steadyMilliseconds();
        bool pending = false;
        // Finished connections are reaped before the limit check, so a slot freed since the last
        // pass can be used at once.
        if (m_connections.count() >= maxConnections) reap();
        if (m_connections.count() >= maxConnections) {
            // Clients wait in the pipe's backlog (or find it busy) meanwhile.
            waitForEnd(static_cast<uint32_t>(remaining));
        } else {
            pending = m_listener->waitReadable(static_cast<uint32_t>(remaining), NoMutex::instance());
        }
        // Reaping after the wait frees slots whose threads ended meanwhile, before a new client is
        // counted.
        reap();
        if (pending) {
            const gc::Pointer<IO> client = m_listener->accept(10000, NoMutex::instance());
            if (client) start(client);
            else log(LogTrace, "xmlrpc.Server", "work", "connection not valid!");
        }
        const uint64_t spent = steadyMilliseconds() - began;
        // Returning before subtracting keeps the unsigned budget from wrapping below zero.
        if (spent >= remaining) return;
        remaining -= spent;
    }
}

Caller Server::identify(IO&) { return Caller(); }

namespace {

std::string keyOf(const Caller& caller) { return std::string(caller.account.data(), caller.account.length()); }

}  // namespace

// An account with no entry has no live connections.
uint32_t Server::connectionCount(const String& account) {
    Locker<Mutex> hold(m_callersLock);
    const auto found = m_accounts.find(std::string(account.data(), account.length()));
    return found == m_accounts.end() ? 0 : found->second.connections;
}

// The map entry is created on first use. With 3 MiB reserved, a 2 MiB body would make 5 MiB, which
// is over the 4 MiB limit, so the call returns false and the counter stays unchanged.
bool Server::reserveBody(const Caller& caller, uint64_t length) {
    if (caller.privileged) return true;
    Locker<Mutex> hold(m_callersLock);
    Account& account = m_accounts[keyOf(caller)];
    if (account.bodyBytes + length > maxBodyBytesPerCaller) return false;
    account.bodyBytes += length;
    return true;
}

// The entry is not erased here. connectionGone erases it once both counters are zero.
void Server::releaseBody(const Caller& caller, uint64_t length) {
    if (caller.privileged) return;
    Locker<Mutex> hold(m_callersLock);
    m_accounts[keyOf(caller)].bodyBytes -= length;
}

// With the limit at 16, a caller holding 15 connections is admitted and its 17th is refused.
bool Server::admit(const Caller& caller) {
    if (caller.privileged) return true;
    Locker<Mutex> hold(m_callersLock);
    Account& account = m_accounts[keyOf(caller)];
    if (account.connections >= maxConnectionsPerCaller) return false;
    ++account.connections;
    return true;
}

void Server::connectionGone(const Caller& caller) {
    if (caller.privileged) return;
    Locker<Mutex> hold(m_callersLock);
    const auto found = m_accounts.find(keyOf(caller));
    if (found == m_accounts.end()) return;
    // An entry with a body still reserved is kept, so releaseBody finds its counter.
    if (--found->second.connections == 0 && found->second.bodyBytes == 0) m_accounts.erase(found);
}

void Server::refuse(IO& client, const Caller& caller) {
    client.close();
    ++m_refusedUntraced;
    const uint64_t now = steadyMilliseconds();
    // Zero means no line has been traced yet. Within a second of the last line, a refusal is only
    // counted. After a first traced refusal, two refusals at +200 and +400 ms are counted, and one
    // at +1100 ms logs "3".
    if (m_refusedTracedAt != 0 && now - m_refusedTracedAt < 1000) return;
    log(LogTrace, "xmlrpc.Server", "work",
        String::fromUInt(m_refusedUntraced) + " connection(s) beyond the limit of their user closed, the last of " +
            traceable(caller.account));
    m_refusedUntraced = 0;
    m_refusedTracedAt = now;
}

void Server::start(const gc::Pointer<IO>& client) {
    if (!client->isValid()) {
        // Nothing could serve it: neither listed nor started.
        client->close();
        return;
    }
    Caller caller;
    // The client is identified before admission, because the limits are counted per account.
    try {
        caller = identify(*client);
    } catch (const Exception& e) {
        // A client gone before it could be told apart is served by nobody.
        TRIVANE_LOG_CAUGHT(e);
        client->close();
        return;
    }
    if (!admit(caller)) {
        refuse(*client, caller);
        return;
    }
    // admit has already counted this connection; reap undoes the count through connectionGone.
    auto* connection = new ServerConnection(this, client, caller);
    m_connections.insertFront(connection);
    // Readers of connectionCount() on other threads see only this stored copy, never the list.
    m_live.store(m_connections.count(), std::memory_order_relaxed);
    if (m_connections.count() % 10 == 0)
        log(LogTrace, "xmlrpc.Server", "work", String::fromUInt(m_connections.count()) + " connections opened");
    connection->run();
}

// Finished connections are collected first, so the list is not changed while first()/next() walk
// it.
void Server::reap() {
    if (m_connections.count() == 0) return;
    std::vector<ServerConnection*> done;
    for (DoubleLinkedList::Item* item = m_connections.first(); item; item = m_connections.next()) {
        auto* connection = static_cast<ServerConnection*>(item);
        if (connection->finished()) done.push_back(connection);
    }
    for (ServerConnection* connection : done) {
        m_connections.remove(connection);
        // The thread is joined before the object it runs on is deleted.
        connection->join();
        connectionGone(connection->caller());
        delete connection;
    }
    m_live.store(m_connections.count(), std::memory_order_relaxed);
}

void Server::connectionEnded() {
    Locker<Mutex> hold(m_endLock);
    // The flag stays set until waitForEnd clears it, so an end signalled before the wait begins is
    // not lost.
    m_ended = true;
    m_endCondition.notifyAll();
}

void Server::waitForEnd(uint32_t timeoutMs) {
    const uint64_t deadline = steadyMilliseconds() + timeoutMs;
    Locker<Mutex> hold(m_endLock);
    // Re-checks the flag and the deadline after every wake. The flag is cleared on every exit, so
    // the next wait needs a new end.
    while (!m_ended) {
        const uint64_t now = steadyMilliseconds();
        if (now >= deadline) break;
        m_endCondition.wait(static_cast<int32_t>(deadline - now), m_endLock);
    }
    m_ended = false;
}

}  // namespace trivane::xmlrpc
