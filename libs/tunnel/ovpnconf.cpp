// The OpenVPN client configuration: text, directory and files.
#include "tunnel/ovpnconf.h"

#include "base/codepage.h"
#include "base/registry.h"
#include "tunnel/ovpnmanagementclient.h"

#include <cstring>

namespace trivane::tunnel {

namespace {

// Ends every generated line, so the whole text uses CR LF like the literal lines written inline.
const String crlf = "\r\n"_s;

// A "host:port" text split at its first colon; the port is empty when there is none.
struct Address {
    String host;
    String port;
};

// Host before the first ':' (all of it without one), port after it.
Address splitAddress(const String& text) {
    const uint32_t colon = text.find(':');
    if (colon == String::npos) return {text, String()};
    return {text.mid(0, colon), text.mid(colon + 1)};
}

// The value of the key found at `pos`: from the second byte after the key
// (the byte right after it, normally '=', is skipped whatever it is) up to
// the first ';' after the key's first byte.
String valueAt(const String& options, uint32_t pos, uint32_t keyLength) {
    // Example: options "udp;verbose=3;x" with the key at 4 and length 7 gives start 12 and the ';'
    // at 13, so the value is "3". A key at the very end gives a start past the text and an empty
    // value.
    const uint32_t start = pos + keyLength + 1;
    if (start >= options.length()) return String();
    // The search for ';' starts just after the key's first byte. Example: "verbose;udp" finds the
    // ';' at pos + 7, before start, so the value is empty rather than "udp".
    const uint32_t end = options.find(';', pos + 1);
    if (end == String::npos) return options.mid(start);
    return end > start ? options.mid(start, end - start) : String();
}

// Case-sensitive substring search: "bridge" is found inside any item, not only as a whole item.
uint32_t findExact(const String& options, const char* key) { return options.find(key); }

// Case-insensitive substring search with the key's length passed explicitly; keys are given lower
// case.
uint32_t findAnyCase(const String& text, const char* lowerKey) {
    return text.findIgnoreCase(lowerKey, static_cast<uint32_t>(std::strlen(lowerKey)));
}

// Every occurrence of the key, left to right: each one is consumed with
// the byte after it, and its value runs to the next ';'.
template <class Emit>
void forEachValue(const String& options, const char* lowerKey, Emit emit) {
    // Each round searches `rest`, which begins right after the previous key and its following
    // byte. Example: "addroute=a;addroute=b" emits "a", then "b".
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(lowerKey));
    String rest = options;
    for (;;) {
        const uint32_t pos = rest.findIgnoreCase(lowerKey, keyLength);
        if (pos == String::npos) return;
        const uint32_t next = pos + keyLength + 1;
        // A key at the very end leaves `rest` empty: an empty value is still emitted once, and the
        // next search ends the loop.
        rest = next >= rest.length() ? String() : rest.mid(next);
        const uint32_t end = rest.find(';');
        emit(end == String::npos ? rest : rest.mid(0, end));
    }
}

// The paths are written inside double quotes, where OpenVPN reads a backslash as an escape, so
// native backslashes become '/'.
String forwardSlashes(const String& path) { return path.replace('\\', '/'); }

String routeLine(const String& value) {
    StringSplitter fields(value.trim(), ' ');
    const String first = fields.hasMore() ? fields.next() : String();
    const String second = fields.hasMore() ? fields.next() : String();
    const String third = fields.hasMore() ? fields.next() : String();
    String line = "route "_s + first + " " + second;
    if (!third.isEmpty()) line = line + " " + third;
    return line + crlf;
}

// OpenVPN reads a double-quoted argument with backslash escapes.
String quoted(const String& text) {
    // Example: a"b becomes "a\"b", so an inner quote cannot end the argument early.
    String out = "\""_s;
    for (uint32_t i = 0; i < text.length(); ++i) {
        const char c = text.charAt(i);
        if (c == '"' || c == '\\') out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

String managementLines(const OVpnManagementClientConfiguration& conf) {
    if (!conf.managementSocket().isEmpty())
        return "management "_s + quoted(conf.managementSocket()) + " unix" + crlf + "management-client-user " +
               quoted(conf.managementUser()) + crlf;
    const Address management = splitAddress(conf.managedHost());
    return "management "_s + management.host + " " + management.port + crlf;
}

// Built from the raw options and kept out of the UTF-8 conversion, so these lines exist even when
// the body fails to convert. A case-sensitive "bridge" selects tap and "udp" selects UDP;
// otherwise the result is tun and TCP.
String header(const String& options) {
    const bool bridge = findExact(options, "bridge") != String::npos;
    const bool udp = findExact(options, "udp") != String::npos;
    return "client\r\ndev "_s + (bridge ? "tap"_s : "tun"_s) + "\r\nproto " + (udp ? "udp"_s : "tcp"_s) + crlf;
}

String body(const OVpnManagementClientConfiguration& conf, const String& remote, const String& options,
            const String& bypass1, const String& bypass2) {
    // The remote server and fixed settings; the CA, certificate, key and log paths come from
    // `conf`.
    const Address server = splitAddress(remote);
    String text = "remote "_s + server.host + " " + server.port + crlf +
                  "keepalive 10 120\r\nresolv-retry infinite\r\nnobind\r\npersist-key\r\npersist-tun\r\n" +
                  "ca \"" + forwardSlashes(conf.caFilePath()) + "\"\r\n" +
                  "cert \"" + forwardSlashes(conf.certFilePath()) + "\"\r\n" +
                  "key \"" + forwardSlashes(conf.keyFilePath()) + "\"\r\n" + "auth none\r\ncipher none\r\n";

    // 7, and later 14 and 9, are the lengths of "verbose", "defaultGateway" and "dnssuffix", so
    // valueAt starts after each key and its '='. With no value, the level is 5.
    const uint32_t verbose = findAnyCase(options, "verbose");
    const String verbosity = verbose == String::npos ? String() : valueAt(options, verbose, 7);
    text = text + (verbosity.isEmpty() ? "verb 5\r\n"_s : "verb "_s + verbosity + crlf);
    text = text + "log \"" + forwardSlashes(conf.logFilePath()) + "\"\r\n";

    // Each bypass host gets a host route through net_gateway, so it stays outside when
    // redirect-gateway sends other traffic into the tunnel. An identical second host is not routed
    // twice.
    if (findAnyCase(options, "fulltunnel") != String::npos) {
        const String host1 = splitAddress(bypass1).host;
        const String host2 = splitAddress(bypass2).host;
        text = text + "route " + host1 + " 255.255.255.255 net_gateway\r\n";
        if (!(host2 == host1)) text = text + "route " + host2 + " 255.255.255.255 net_gateway\r\n";
        // route-gateway is added only when a bridged tunnel also names defaultGateway; both are
        // matched case-sensitively, unlike fulltunnel.
        const uint32_t gateway = findExact(options, "defaultGateway");
        if (findExact(options, "bridge") != String::npos && gateway != String::npos)
            text = text + "route-gateway " + valueAt(options, gateway, 14) + crlf;
        text = text + "redirect-gateway local def1\r\n";
    }
    // Every addroute, adddns and addwins item yields one line each, in the order given. The DNS
    // suffix is a single value from its first occurrence and is skipped when empty.
    forEachValue(options, "addroute", [&](const String& value) { text = text + routeLine(value); });
    forEachValue(options, "adddns",
                 [&](const String& value) { text = text + "dhcp-option DNS " + value.trim() + crlf; });
    const uint32_t suffix = findAnyCase(options, "dnssuffix");
    if (suffix != String::npos) {
        const String domain = valueAt(options, suffix, 9);
        if (!domain.isEmpty()) text = text + "dhcp-option DOMAIN " + domain + crlf;
    }
    forEachValue(options, "addwins",
                 [&](const String& value) { text = text + "dhcp-option WINS " + value.trim() + crlf; });

    // The management lines always close the text. OpenVPN then waits on hold for this client and
    // asks it for the user name and password.
    return text + managementLines(conf) + "management-hold\r\nmanagement-query-passwords\r\nauth-user-pass\r\n";
}

}  // namespace

bool isSafeConfParameter(const String& value) noexcept {
    // Bytes are read unsigned, so bytes from 0x80 up pass; read as signed, they would compare
    // below 0x20 and be refused. An empty text is accepted.
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    for (uint32_t i = 0; i < value.length(); ++i)
        if (p[i] < 0x20 || p[i] == 0x7F) return false;
    return true;
}

String vpnSubdirectory(const String& account) {
    const char separator = nativePathSeparator();
    // Each '@', '/' and '\\' becomes '_', so the account names a single directory level. Example:
    // "u@d" gives the fixed three-level prefix followed by "u_d".
    const String user = account.replace('@', '_').replace('/', '_').replace('\\', '_');
    const String s(&separator, 1);
    return "Velnor"_s + s + "AdminDaemon" + s + "VPN" + s + user;
}

String openVpnExecutable(String& failure) {
    failure = String();
    RegistryKey key;
    // Each failure leaves its own message in `failure` and returns empty.
    if (key.open(RegistryRoot::LocalMachine, "SOFTWARE\\VelnorVPN"_s) != 0) {
        failure = "can not open HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN"_s;
        return String();
    }
    const String name("exe_path");
    // The first query passes no buffer and only learns the size, which counts a terminating byte.
    // The second query reads into a buffer reserved for exactly that size.
    uint32_t size = 0;
    // Data of size 0 has no terminating byte and names nothing.
    if (key.queryValue(name, nullptr, size) != 0 || size == 0) {
        failure = "can not read VPN exe_path"_s;
        return String();
    }
    String data;
    char* buffer = data.reserve(size);
    // A zero size here would make size - 1 wrap around, so it is refused again.
    if (key.queryValue(name, buffer, size) != 0 || size == 0) {
        failure = "can not read VPN exe_path 2"_s;
        return String();
    }
    // Drops the terminating byte: data of 9 bytes gives an 8-character path.
    data.setLength(size - 1);
    return data;
}

String accountUser(const String& account) {
    // Example: "name@domain" gives "name"; with no '@', the whole text is returned.
    const uint32_t at = account.find('@');
    return at == String::npos ? account : account.mid(0, at);
}

String managementSocketPath(const String& directory, const String& user) {
    // A '/' is added only when `directory` does not already end with one; an empty directory gives
    // "/" + user. Separators in the user become '_', so the socket stays directly in `directory`.
    const bool slash = !directory.isEmpty() && directory.charAt(directory.length() - 1) == '/';
    return directory + (slash ? "" : "/") + user.replace('/', '_').replace('\\', '_');
}

String vpnDirectory(const String& tempDir, const String& account) {
    const char separator = nativePathSeparator();
    // Example with '/' native: tempDir "/tmp/" gives "/tmp/" + vpnSubdirectory(account) + "/".
    return tempDir + vpnSubdirectory(account) + String(&separator, 1);
}

String buildConfText(const OVpnManagementClientConfiguration& conf, const String& remote, const String& options,
                     const String& bypass1, const String& bypass2, bool& converted) {
    String utf8;
    // Only the body goes through the code-page conversion; the header is prepended afterwards,
    // whether or not the conversion succeeded.
    converted = ansiToUtf8(body(conf, remote, options, bypass1, bypass2), utf8);
    return converted ? header(options) + utf8 : header(options);
}

String buildConfText(const OVpnManagementClientConfiguration& conf, const String& remote, const String& options,
                     const String& bypass1, const String& bypass2) {
    // The conversion result is dropped; a caller that must know whether the text is complete uses
    // the other overload.
    bool converted;
    return buildConfText(conf, remote, options, bypass1, bypass2, converted);
}

bool writeVpnFiles(SecureDirectory& directory, const OVpnManagementClientConfiguration& conf, const String& text) {
    // OpenVPN starts a new log; an old one that is not there is no matter.
    directory.removeFile(conf.logFileName());
    // Parallel arrays: names[i] is written with *contents[i], first the configuration, then the
    // CA, the certificate and the key.
    const String names[] = {conf.confFileName(), conf.caFileName(), conf.certFileName(), conf.keyFileName()};
    const String* contents[] = {&text, &conf.caCrt(), &conf.clientCrt(), &conf.clientKey()};
    for (int i = 0; i < 4; ++i) {
        // writeConfFile logs its own failure, and the first failure stops the loop. Removal then
        // covers all four names, also the files not reached.
        if (OvpnManagementClient::writeConfFile(directory, names[i], *contents[i])) continue;
        // A configuration beside certificates of another start, or without
        // them, is not one to start OpenVPN with: none is left.
        for (const String& name : names) directory.removeFile(name);
        return false;
    }
    return true;
}

}  // namespace trivane::tunnel
