// The "stopVpn" method and its delayed stop thread.
#include "RpcStopVpn.h"

#include "base/console.h"
#include "base/exception.h"
#include "base/namedpipeio.h"
#include "xmlrpc/faults.h"

namespace trivane {

namespace {

void trace(const String& message) { log(LogTrace, "RpcStopVpn", "execute", message); }

}  // namespace

VpnCaller vpnCaller(IO* stream) {
    auto* pipe = dynamic_cast<NamedPipeIO*>(stream);
    if (!pipe) return VpnCaller();
    VpnCaller caller;
    caller.account = pipe->clientUserName();
    caller.elevated = pipe->isClientElevated();
    return caller;
}

StopVpnThread::StopVpnThread(const String& session, int64_t delayMs, AdminDaemonDatas* datas, const VpnCaller& caller)
    : Thread("stopvpnthread"_s, true), m_session(session), m_delayMs(delayMs), m_datas(datas), m_caller(caller) {
    const Array<gc::Pointer<VpnProcess>>& vpns = datas->vpns();
    m_anyRecorded = vpns.count() > 0;
    for (uint32_t i = 0; i < vpns.count(); ++i) {
        const VpnProcess& vpn = *vpns.at(i);
        if (!caller.mayAct(vpn.owner())) {
            m_othersPids.append(vpn.pid());
            continue;
        }
        if (sessionMatches(session, vpn.session())) m_targets.append(vpn.serial());
    }
}

// The body uses the members: it must be over before they go.
StopVpnThread::~StopVpnThread() { join(); }

void StopVpnThread::main() {
    // A daemon that ends while the thread sleeps ends every VPN itself; the
    // thread then leaves everything alone.
    if (!m_datas->sleep(m_delayMs)) return;
    stop();
}

void StopVpnThread::stop() {
    const String session = traceable(m_session);
    if (m_targets.count() == 0) {
        // Another user's VPN is answered as a VPN of another session would be.
        if (m_anyRecorded) trace(session + " did not launched the VPN");
        for (uint32_t i = 0; i < m_othersPids.count(); ++i)
            trace("VPN process "_s + String::fromInt(m_othersPids.at(i)) + " of another user left running for " +
                  traceable(m_caller.account));
        // As terminating no process at all reports.
        if (!m_anyRecorded) trace("can not stop VPN. Error: 6"_s);
        return;
    }
    Locker<Mutex> hold(m_datas->lock());
    for (uint32_t i = 0; i < m_targets.count(); ++i) {
        VpnProcess* vpn = m_datas->vpn(m_targets.at(i));
        // One that ended during the delay is gone, as a terminated process is.
        const uint32_t error = vpn ? vpn->kill() : 5;
        if (error != 0)
            trace("can not stop VPN. Error: "_s + String::fromUInt(error));
        else
            trace(session + " stopped VPN");
    }
}

xmlrpc::Value RpcStopVpn::execute(const xmlrpc::Value& params, IO* stream) {
    return execute(params, vpnCaller(stream));
}

xmlrpc::Value RpcStopVpn::execute(const xmlrpc::Value& params) { return execute(params, VpnCaller()); }

xmlrpc::Value RpcStopVpn::execute(const xmlrpc::Value& params, const VpnCaller& caller) {
    String session;
    int64_t delayMs = 0;
    try {
        session = params.get(0).asString();
        if (params.size() > 1) delayMs = params.get(1).asInt();
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
        delayMs = 0;
    }
    delayMs = effectiveDelay(delayMs);

    Locker<Mutex> hold(m_datas->lock());
    gc::Pointer<StopVpnThread> thread(new StopVpnThread(session, delayMs, m_datas, caller));
    if (!m_datas->addStopThread(thread, caller)) {
        trace("too many VPN stops pending for "_s + traceable(caller.account));
        return xmlrpc::faultInternalError;
    }
    // Started before the lock goes: a thread not yet started reads as
    // finished, and another call would release it under the lock while
    // its body, started afterwards, waits for that lock.
    thread->run();
    return xmlrpc::Value();
}

}  // namespace trivane
