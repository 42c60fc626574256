// The state that links a VPN start to its stop: the OpenVPN processes
// started, each with its owner and session, and the stop threads pending.
#pragma once

#include "base/array.h"
#include "base/gcobject.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/semaphore.h"
#include "base/string.h"
#include "base/thread.h"
#include "base/traceable.h"

#include <cstdint>

namespace trivane {

class AdminDaemonDatas;
class StopVpnThread;

// Who asks: the caller's account as the pipe names it, and whether it is
// elevated. An elevated caller may act on every user's VPN; any other only
// on its own. The empty account (no pipe to ask) owns nothing.
struct VpnCaller {
    String account;
    bool elevated = false;

    bool mayAct(const String& owner) const { return elevated || (!account.isEmpty() && account == owner); }
};

// The session rule: a stop reaches a VPN unless both sessions are given
// and differ.
inline bool sessionMatches(const String& asked, const String& recorded) {
    return asked.isEmpty() || recorded.isEmpty() || asked == recorded;
}

// One OpenVPN started for a caller. Its own thread starts the process, so
// that the process cannot outlive the thread (nor the daemon), then waits
// for its end, reaps it at once, traces how it ended and drops its record.
// Owned by the AdminDaemonDatas, which reclaims it once its body has
// returned; the thread never releases itself.
class VpnProcess final : public gc::ObjectDelete, public Thread {
public:
    VpnProcess(AdminDaemonDatas* datas, const VpnCaller& owner, const String& session, const String& exePath,
               const String& commandLine);
    ~VpnProcess() override;
    const char* className() const noexcept override { return "VpnProcess"; }

    // Starts the thread and waits for the process to run: 0, or the error
    // of its start (the thread then ends by itself). Called once, by the
    // caller that AdminDaemonDatas::addVpn accepted it from.
    uint32_t launch();

    // Under the AdminDaemonDatas lock, while recorded: kills the process.
    // Its thread then reaps it and drops the record.
    uint32_t kill() const noexcept { return m_process.kill(); }

    const String& owner() const noexcept { return m_owner.account; }
    const String& session() const noexcept { return m_session; }
    int32_t pid() const noexcept { return m_pid; }
    // Identifies the VPN among all started by this daemon.
    uint64_t serial() const noexcept { return m_serial; }

    void main() override;

private:
    AdminDaemonDatas* m_datas;
    VpnCaller m_owner;
    String m_session;
    String m_exePath;
    String m_commandLine;
    Process m_process;
    int32_t m_pid = 0;
    uint64_t m_serial;
    uint32_t m_startError = 0;
    Semaphore m_started;
};

// One instance, owned by the daemon's run function. Records and stop
// threads are read and written under lock() only. The destructor ends
// every stop thread (the sleeping ones act no more), then every VPN, and
// waits for all their threads, so no thread ever touches a freed instance.
class AdminDaemonDatas {
public:
    // Stop threads that may wait at once, in all and for one unelevated
    // user; each holds a thread, so callers must not be able to pile them
    // up, nor one user take every place.
    static constexpr uint32_t maxPendingStops = 16;
    static constexpr uint32_t maxPendingStopsPerUser = 4;

    AdminDaemonDatas() = default;
    ~AdminDaemonDatas();
    AdminDaemonDatas(const AdminDaemonDatas&) = delete;
    AdminDaemonDatas& operator=(const AdminDaemonDatas&) = delete;

    Mutex& lock() noexcept { return m_lock; }

    // Under lock(): the VPNs whose process runs, oldest first.
    const Array<gc::Pointer<VpnProcess>>& vpns() const noexcept { return m_running; }
    // Under lock(): the running VPN of that serial, or null.
    VpnProcess* vpn(uint64_t serial) const;

    // Under lock(): takes a VPN about to be launched. False when the
    // instance is closing; the caller then must not launch it.
    bool addVpn(const gc::Pointer<VpnProcess>& vpn);
    // Ends the VPNs that `caller` may stop under `session`, and waits for
    // them to be gone. Returns how many were ended; `failures` counts the
    // ones that could not be. Without lock().
    uint32_t endVpns(const VpnCaller& caller, const String& session, uint32_t& failures);

    // Under lock(): takes `thread` in, after reclaiming the finished ones.
    // False when too many stops are pending, in all or for `caller`, or the
    // instance is closing; the caller then must not start the thread.
    bool addStopThread(const gc::Pointer<StopVpnThread>& thread, const VpnCaller& caller);
    // Stop threads not yet finished (for tests and the bounds).
    uint32_t pendingStops();
    // Without lock(): waits `ms` milliseconds; false as soon as the
    // instance is closing.
    bool sleep(int64_t ms);

private:
    friend class VpnProcess;
    // Under lock(), from the VPN's thread: its process runs, or has ended.
    void vpnStarted(VpnProcess* vpn);
    void vpnEnded(VpnProcess* vpn);
    bool closing() const noexcept { return m_closing; }

    // Under lock(): moves the finished threads out, to be released unlocked.
    template <typename T>
    static Array<gc::Pointer<T>> takeFinished(Array<gc::Pointer<T>>& threads);

    Mutex m_lock;
    // Every VPN thread not yet reclaimed, and the ones whose process runs.
    Array<gc::Pointer<VpnProcess>> m_vpns;
    Array<gc::Pointer<VpnProcess>> m_running;
    Array<gc::Pointer<StopVpnThread>> m_stopThreads;
    Condition m_closingCondition;
    bool m_closing = false;
};

}  // namespace trivane
