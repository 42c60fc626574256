// The "startVpn" method.
#include "RpcStartVpn.h"

#include "RpcStopVpn.h"
#include "base/arch/host.h"
#include "base/console.h"
#include "base/namedpipeio.h"
#include "base/securedir.h"
#include "base/socket2.h"
#include "base/traceable.h"
#include "tunnel/ovpnconf.h"
#include "tunnel/ovpnmanagementclientconfiguration.h"
#include "xmlrpc/faults.h"

namespace trivane {

namespace {

void trace(const char* function, const String& message) { log(LogTrace, "RpcStartVpn", function, message); }

// The executable named by the registry; false (logged) when it cannot be read.
bool readExePath(String& exePath) {
    String failure;
    exePath = tunnel::openVpnExecutable(failure);
    if (failure.isEmpty()) return true;
    trace("execute", failure);
    return false;
}

// Where the system has Unix sockets, OpenVPN's management interface is one
// in a directory only root can change, open to the caller's account alone:
// on a TCP port any local user could listen first, or connect and answer.
bool useManagementSocket(tunnel::OVpnManagementClientConfiguration& conf, const String& account) {
    const String directory = sys::managementDirectory();
    if (directory.isEmpty()) return true;
    if (sys::checkSystemDirectory(directory, true) != 0) {
        trace("launchVpn", "can not create management directory : "_s + directory);
        return false;
    }
    const String user = tunnel::accountUser(account);
    conf.setManagementSocket(tunnel::managementSocketPath(directory, user), user);
    return true;
}

// On TCP (Windows), a port another process holds first would make OpenVPN
// fail to listen while the holder is sent the caller's credentials.
bool managementPortFree(const tunnel::OVpnManagementClientConfiguration& conf) {
    if (!conf.managementSocket().isEmpty()) return true;
    const SocketAddress address(conf.managedHost());
    const int32_t port = address.port().toInt();
    bool held = false;
    uint32_t pid = 0;
    if (port <= 0 || port > 65535 || sys::loopbackListener(static_cast<uint16_t>(port), held, pid) != 0 || !held)
        return true;
    String holder = "a process the system does not name"_s;
    if (pid != 0) {
        String image;
        sys::processImage(pid, image);
        holder = "process "_s + String::fromUInt(pid) + " " + traceable(image);
    }
    trace("launchVpn", "management port "_s + address.port() + " is held by " + holder);
    return false;
}

}  // namespace

xmlrpc::Value RpcStartVpn::execute(const xmlrpc::Value&) { return xmlrpc::faultBadConfiguration; }

xmlrpc::Value RpcStartVpn::execute(const xmlrpc::Value& params, IO* stream) {
    auto* pipe = dynamic_cast<NamedPipeIO*>(stream);
    if (!pipe) return execute(params);

    tunnel::OVpnManagementClientConfiguration conf;
    const String temp = sys::temporaryDirectory();
    if (temp.isEmpty()) {
        log(LogError, "RpcStartVpn", "execute", "GetTempPath failure");
        return xmlrpc::faultBadConfiguration;
    }
    const String session = params.get(1).asString();
    const VpnCaller caller = vpnCaller(pipe);
    const String& user = caller.account;
    conf.setVpnDir(tunnel::vpnDirectory(temp, user));
    const String remote = params.get(0).asString();
    const String options = params.get(2).asString();
    const String bypass1 = params.get(3).asString();
    const String bypass2 = params.get(4).asString();

    // OpenVPN runs what the configuration says as root: a line break in a
    // caller's text would add a directive of the caller's choice.
    for (const String* text : {&remote, &options, &bypass1, &bypass2}) {
        if (!tunnel::isSafeConfParameter(*text)) {
            trace("execute", "refused a parameter holding a control byte from user "_s + traceable(user));
            return xmlrpc::faultBadParameter;
        }
    }

    trace("launchVpn", "creating VPN conf for user "_s + traceable(user));
    Locker<Mutex> starting(m_startLock);
    if (!useManagementSocket(conf, user)) return xmlrpc::faultBadConfiguration;
    bool converted = false;
    const String text = tunnel::buildConfText(conf, remote, options, bypass1, bypass2, converted);

    SecureDirectory directory;
    if (directory.open(temp, tunnel::vpnSubdirectory(user)) != 0) {
        trace("launchVpn", "can not create VPN directory : "_s + traceable(conf.vpnDir()));
        return xmlrpc::faultBadConfiguration;
    }
    if (!converted || !tunnel::writeVpnFiles(directory, conf, text)) {
        trace("launchVpn", "can not write VPN conf in "_s + traceable(conf.vpnDir()));
        return xmlrpc::faultBadConfiguration;
    }
    directory.close();

    stopVpn(session, caller);
    if (!managementPortFree(conf)) return xmlrpc::faultBadConfiguration;

    String exePath;
    if (!readExePath(exePath)) return xmlrpc::faultBadConfiguration;

    // The program name comes first, quoted, or OpenVPN would take the
    // option for its name.
    const String arguments = "--config \""_s + conf.confFilePath() + "\"";
    gc::Pointer<VpnProcess> vpn(new VpnProcess(m_datas, caller, session, exePath, "\""_s + exePath + "\" " + arguments));
    {
        Locker<Mutex> hold(m_datas->lock());
        if (!m_datas->addVpn(vpn)) return xmlrpc::faultInternalError;
    }
    if (vpn->launch() != 0) {
        trace("execute", "can not execute: "_s + exePath + " " + traceable(arguments));
        return xmlrpc::faultInternalError;
    }
    trace("execute", exePath + " " + traceable(arguments) + " launched for session: " + traceable(session));
    return xmlrpc::Value();
}

void RpcStartVpn::stopVpn(const String& session, const VpnCaller& caller) {
    uint32_t failures = 0;
    m_datas->endVpns(caller, session, failures);
    if (failures != 0) trace("stopVpn", "can not stop VPN"_s);
}

}  // namespace trivane
