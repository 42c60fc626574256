// The "stopVpn" method: after the caller's delay, terminate the caller's
// OpenVPN processes that "startVpn" recorded under the session asked for.
#pragma once

#include "AdminDaemonDatas.h"
#include "base/gcobject.h"
#include "base/string.h"
#include "base/thread.h"
#include "xmlrpc/server.h"

#include <cstdint>

namespace trivane {

// Acts on the VPNs recorded when the request arrived, known by their
// serials: a VPN started during the delay is not one it stops. Owned by
// the AdminDaemonDatas, which reclaims it once its body has returned.
class StopVpnThread final : public gc::ObjectDelete, public Thread {
public:
    // Under the AdminDaemonDatas lock: takes the recorded VPNs in.
    StopVpnThread(const String& session, int64_t delayMs, AdminDaemonDatas* datas, const VpnCaller& caller);
    ~StopVpnThread() override;
    const char* className() const noexcept override { return "StopVpnThread"; }

    const VpnCaller& caller() const noexcept { return m_caller; }

    void main() override;

private:
    void stop();

    String m_session;
    int64_t m_delayMs;
    AdminDaemonDatas* m_datas;
    VpnCaller m_caller;
    // The caller's VPNs of the session, whether any VPN at all was
    // recorded, and the other users' ones the caller may not stop.
    Array<uint64_t> m_targets;
    bool m_anyRecorded = false;
    Array<int32_t> m_othersPids;
};

class RpcStopVpn final : public gc::ObjectDelete, public xmlrpc::ServerMethod {
public:
    // The delay a caller may ask for at most; the system's own caller asks
    // for 10 s.
    static constexpr int64_t maxDelayMs = 60000;

    explicit RpcStopVpn(AdminDaemonDatas* datas) : xmlrpc::ServerMethod("stopVpn"_s), m_datas(datas) {}
    const char* className() const noexcept override { return "RpcStopVpn"; }

    // The delay a stop thread sleeps for the one asked: a negative one
    // (which would sleep without end) is 0, a longer one maxDelayMs.
    static int64_t effectiveDelay(int64_t askedMs) noexcept {
        return askedMs < 0 ? 0 : (askedMs > maxDelayMs ? maxDelayMs : askedMs);
    }

    // Parameters: session (string), delay in ms (int). Answers at once: the
    // empty value, or "internal error" when too many stops are pending.
    // The caller is the pipe's client; without a pipe it owns no VPN.
    xmlrpc::Value execute(const xmlrpc::Value& params, IO* stream) override;
    xmlrpc::Value execute(const xmlrpc::Value& params) override;
    xmlrpc::Value execute(const xmlrpc::Value& params, const VpnCaller& caller);

private:
    AdminDaemonDatas* m_datas;
};

// The caller behind `stream` (a pipe client); nobody for any other stream.
VpnCaller vpnCaller(IO* stream);

}  // namespace trivane
