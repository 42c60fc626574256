// The VPN client configuration: defaults and loading from named members.
#include "tunnel/ovpnmanagementclientconfiguration.h"

#include "base/confhelper.h"
#include "base/exception.h"
#include "tunnel/builtinpem.h"

namespace trivane::tunnel {

// Each file name is bare and is joined to m_vpnDir, which starts empty, so until a directory is
// set or loaded every path is the name alone; the three PEM texts start as the built-in ones.
OVpnManagementClientConfiguration::OVpnManagementClientConfiguration()
    : m_confFileName("velnor.ovpn"_s),
      m_caFileName("ca.crt"_s),
      m_certFileName("client.crt"_s),
      m_keyFileName("client.key"_s),
      m_logFileName("openvpn.log"_s),
      m_managedHost("127.0.0.1:1195"_s),
      m_linuxCmd("pkexec openvpn %c"_s),
      m_caCrt(builtinCaCertificate),
      m_clientCrt(builtinClientCertificate),
      m_clientKey(builtinClientKey) {}

// A key that is absent leaves its member at the value it already had, whether the default or one
// from an earlier load.
void OVpnManagementClientConfiguration::loadConf(IConfReader& reader) {
    ConfReadHelper::readKey(reader, "cacrt", m_caCrt, false);
    ConfReadHelper::readKey(reader, "clientcrt", m_clientCrt, false);
    ConfReadHelper::readKey(reader, "clientkey", m_clientKey, false);
    ConfReadHelper::readKey(reader, "vpndir", m_vpnDir, false);
    if (ConfReadHelper::readKey(reader, "managedhost", m_managedHost, false) &&
        !isUsableManagementAddress(m_managedHost))
        TRIVANE_THROW_AT(EConfBadValue, 170);
    ConfReadHelper::readKey(reader, "linuxcmd", m_linuxCmd, false);
}

void OVpnManagementClientConfiguration::loadStream(IReader&) { TRIVANE_THROW_AT(ENotImplemented, 151); }
void OVpnManagementClientConfiguration::saveConf(IConfWriter&) { TRIVANE_THROW_AT(ENotImplemented, 155); }
void OVpnManagementClientConfiguration::saveStream(IWriter&) { TRIVANE_THROW_AT(ENotImplemented, 147); }

// For "[::1]:1195" the closing bracket is at 4, the colon at 5 and the port "1195"; "[]:1195"
// fails on the empty host, and an unbracketed "::1:1195" takes the colon at 0, leaving an empty
// port before the next colon at 1.
bool isUsableManagementAddress(const String& text) {
    uint32_t colon;
    if (text.length() > 0 && text.charAt(0) == '[') {
        const uint32_t close = text.find(']');
        if (close == String::npos || close == 1) return false;
        colon = close + 1;
        if (colon >= text.length() || text.charAt(colon) != ':') return false;
    } else {
        if (text.find('[') != String::npos) return false;
        colon = text.find(':');
        if (colon == String::npos) return false;
    }
    const uint32_t end = text.find(':', colon + 1);
    const String port = end == String::npos ? text.mid(colon + 1) : text.mid(colon + 1, end - colon - 1);
    return !port.isEmpty() && !(port == "0"_s);
}

}  // namespace trivane::tunnel
