// The shared VPN state: the VPN processes and their threads, and the
// lifetime of the stop threads.
#include "AdminDaemonDatas.h"

#include "RpcStopVpn.h"
#include "base/clock.h"
#include "base/console.h"

#include <atomic>

namespace trivane {

namespace {

std::atomic<uint64_t> s_vpnSerials{0};

// How long the end of a killed VPN is waited for: SIGKILL ends a process
// within moments unless it is stuck in the kernel.
constexpr int32_t endWaitMs = 5000;

void trace(const char* function, const String& message) { log(LogTrace, "AdminDaemonDatas", function, message); }

}  // namespace

// ---- VpnProcess

VpnProcess::VpnProcess(AdminDaemonDatas* datas, const VpnCaller& owner, const String& session, const String& exePath,
                       const String& commandLine)
    : Thread("vpnprocess"_s, true),
      m_datas(datas),
      m_owner(owner),
      m_session(session),
      m_exePath(exePath),
      m_commandLine(commandLine),
      m_serial(++s_vpnSerials) {}

// The body uses the members: it must be over before they go.
VpnProcess::~VpnProcess() { join(); }

uint32_t VpnProcess::launch() {
    run();
    // A thread that could not be created never reports.
    while (!m_started.wait(100))
        if (join(0)) return 8;  // not enough memory
    return m_startError;
}

void VpnProcess::main() {
    const uint32_t error = m_process.start(m_exePath, m_commandLine, true);
    {
        Locker<Mutex> hold(m_datas->lock());
        m_startError = error;
        m_pid = m_process.id();
        if (error == 0) {
            m_datas->vpnStarted(this);
            // A tear-down that began meanwhile found nothing to end yet.
            if (m_datas->closing()) m_process.kill();
        } else {
            m_datas->vpnEnded(this);
        }
    }
    m_started.post();
    if (error != 0) return;

    m_process.wait(-1);
    const String how = m_process.exitSignal() != 0 ? "ended by signal "_s + String::fromInt(m_process.exitSignal())
                                                    : "ended with exit status "_s + String::fromInt(m_process.exitCode());
    trace("watch", "VPN process "_s + String::fromInt(m_pid) + " " + how);
    Locker<Mutex> hold(m_datas->lock());
    m_datas->vpnEnded(this);
    m_process.close();
}

// ---- AdminDaemonDatas

AdminDaemonDatas::~AdminDaemonDatas() {
    Array<gc::Pointer<StopVpnThread>> stops;
    {
        Locker<Mutex> hold(m_lock);
        m_closing = true;
        m_closingCondition.notifyAll();
        stops = m_stopThreads;
        m_stopThreads = Array<gc::Pointer<StopVpnThread>>();
    }
    for (uint32_t i = 0; i < stops.count(); ++i) stops.at(i)->join();
    stops = Array<gc::Pointer<StopVpnThread>>();

    Array<gc::Pointer<VpnProcess>> vpns;
    {
        Locker<Mutex> hold(m_lock);
        for (uint32_t i = 0; i < m_running.count(); ++i)
            if (m_running.at(i)->kill() != 0) trace("~AdminDaemonDatas", "cannot stop VPN"_s);
        vpns = m_vpns;
        m_vpns = Array<gc::Pointer<VpnProcess>>();
    }
    for (uint32_t i = 0; i < vpns.count(); ++i) vpns.at(i)->join();
}

template <typename T>
Array<gc::Pointer<T>> AdminDaemonDatas::takeFinished(Array<gc::Pointer<T>>& threads) {
    Array<gc::Pointer<T>> finished;
    for (uint32_t i = threads.count(); i-- > 0;) {
        if (!threads.at(i)->join(0)) continue;
        finished.append(threads.at(i));
        threads.removeAt(i);
    }
    return finished;
}

VpnProcess* AdminDaemonDatas::vpn(uint64_t serial) const {
    for (uint32_t i = 0; i < m_running.count(); ++i)
        if (m_running.at(i)->serial() == serial) return m_running.at(i).get();
    return nullptr;
}

bool AdminDaemonDatas::addVpn(const gc::Pointer<VpnProcess>& vpn) {
    // Released here, under the lock: their bodies have returned, so the
    // release does not wait on anything that needs it.
    Array<gc::Pointer<VpnProcess>> finished = takeFinished(m_vpns);
    if (m_closing) return false;
    m_vpns.append(vpn);
    return true;
}

void AdminDaemonDatas::vpnStarted(VpnProcess* vpn) {
    for (uint32_t i = 0; i < m_vpns.count(); ++i)
        if (m_vpns.at(i).get() == vpn) m_running.append(m_vpns.at(i));
}

void AdminDaemonDatas::vpnEnded(VpnProcess* vpn) {
    for (uint32_t i = m_running.count(); i-- > 0;)
        if (m_running.at(i).get() == vpn) m_running.removeAt(i);
}

uint32_t AdminDaemonDatas::endVpns(const VpnCaller& caller, const String& session, uint32_t& failures) {
    Array<gc::Pointer<VpnProcess>> ended;
    failures = 0;
    {
        Locker<Mutex> hold(m_lock);
        for (uint32_t i = 0; i < m_running.count(); ++i) {
            const gc::Pointer<VpnProcess>& vpn = m_running.at(i);
            if (!caller.mayAct(vpn->owner()) || !sessionMatches(session, vpn->session())) continue;
            if (vpn->kill() == 0)
                ended.append(vpn);
            else
                ++failures;
        }
    }
    // A new VPN of the session must not meet the old one's files and socket.
    for (uint32_t i = 0; i < ended.count(); ++i) ended.at(i)->join(endWaitMs);
    return ended.count();
}

bool AdminDaemonDatas::addStopThread(const gc::Pointer<StopVpnThread>& thread, const VpnCaller& caller) {
    Array<gc::Pointer<StopVpnThread>> finished = takeFinished(m_stopThreads);
    if (m_closing || m_stopThreads.count() >= maxPendingStops) return false;
    if (!caller.elevated) {
        uint32_t mine = 0;
        for (uint32_t i = 0; i < m_stopThreads.count(); ++i)
            if (m_stopThreads.at(i)->caller().account == caller.account) ++mine;
        if (mine >= maxPendingStopsPerUser) return false;
    }
    m_stopThreads.append(thread);
    return true;
}

uint32_t AdminDaemonDatas::pendingStops() {
    Locker<Mutex> hold(m_lock);
    Array<gc::Pointer<StopVpnThread>> finished = takeFinished(m_stopThreads);
    return m_stopThreads.count();
}

bool AdminDaemonDatas::sleep(int64_t ms) {
    const uint64_t deadline = steadyMilliseconds() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    Locker<Mutex> hold(m_lock);
    while (!m_closing) {
        const uint64_t now = steadyMilliseconds();
        if (now >= deadline) return true;
        m_closingCondition.wait(static_cast<int32_t>(deadline - now), m_lock);
    }
    return false;
}

}  // namespace trivane
