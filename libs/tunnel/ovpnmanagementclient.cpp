// The OpenVPN management-interface client: the line protocol, the stop
// procedure, and writing the client's configuration files.
#include "tunnel/ovpnmanagementclient.h"

#include "base/console.h"
#include "base/exception.h"
#include "base/namedpipeio.h"
#include "base/socketio.h"
#include "regex/matcher.h"
#include "xmlrpc/client.h"

#include <cstring>

namespace trivane::tunnel {

namespace {

// Module name used for this file's trace and error lines.
const char s_module[] = "OvpnManagementClient";
// Name of the admin daemon's named pipe, which receives "stopVpn" first.
const char s_daemonPipe[] = "gate_admin_daemon";

// Compares the first `length` bytes; callers pass the prefix's length, e.g. 8 for "SUCCESS:". A
// shorter line never matches.
bool startsWith(const String& line, const char* prefix, uint32_t length) {
    return line.length() >= length && std::memcmp(line.data(), prefix, length) == 0;
}

bool holdsLineBreak(const String& text) {
    return text.find('\r') != String::npos || text.find('\n') != String::npos;
}

}  // namespace

// The task runs run() on this object. Version, PasswordRequest and StateLine are compiled once and
// stay; the other slots are built per exchange from the auth type and start empty through reset().
OvpnManagementClient::OvpnManagementClient(const OVpnManagementClientConfiguration& configuration)
    : m_thread("ovpnmngtclt"_s, true, this, &OvpnManagementClient::run),
      m_configuration(configuration),
      m_fallbackAddress("127.0.0.1:8070"_s) {
    m_patterns[Version] = regex::Pattern::compile(">INFO:OpenVPN Management Interface Version (\\d+)"_s).get();
    m_patterns[PasswordRequest] = regex::Pattern::compile(">PASSWORD:Need '([^']+)' username/password"_s).get();
    m_patterns[StateLine] = regex::Pattern::compile(">STATE:\\d+,([^,]*),([^,]*),([^,]*),([^\\n]*)"_s).get();
    reset();
}

OvpnManagementClient::~OvpnManagementClient() {
    {
        // Listeners are dropped first, under the lock, so a notify still running on the thread
        // finds none to call.
        Locker<Mutex> locker(m_lock);
        m_listeners.clear();
    }
    // A thread still in its loop sees m_running at its next turn, within the one-second read wait.
    if (m_running.load()) {
        log(LogError, s_module, "~OvpnManagementClient", "thread is running");
        m_running.store(false);
    }
    // Also a thread that ended its loop on its own is joined before the
    // members its body used go away.
    m_thread.join();
}

void OvpnManagementClient::reset() {
    Locker<Mutex> locker(m_lock);
    // Clears the slots from UserNameOk to PasswordRejected, so patterns built for an earlier auth
    // type never match again. Version, PasswordRequest and StateLine are kept.
    for (int slot = UserNameOk; slot <= PasswordRejected; ++slot) m_patterns[slot] = nullptr;
    m_authType = String();
    m_state.store(Idle);
    m_listeners.clear();
}

void OvpnManagementClient::connect(uint32_t timeoutMs) {
    // A configured Unix socket path takes precedence over the TCP host.
    const String& socket = m_configuration.managementSocket();
    connect(socket.isEmpty() ? m_configuration.managedHost() : socket, timeoutMs);
}

void OvpnManagementClient::connect(const String& text, uint32_t timeoutMs) {
    gc::Pointer<IO> stream;
    // A leading '/' marks an absolute socket path, reached through NamedPipeIO. Anything else is
    // parsed as a TCP socket address and connected within timeoutMs.
    if (!text.isEmpty() && text.charAt(0) == '/') {
        auto* local = new NamedPipeIO();
        stream = local;
        local->connectPath(text);
    } else {
        stream = createIO(IOClientSide, ProtocolTcp);
        stream->create();
        stream->connect(SocketAddress(text), timeoutMs, NoMutex::instance(), String());
    }
    // Set here, so they apply to every later readLine and writeAll on a stream that connect()
    // made.
    stream->setReadTimeout(lineTimeoutMs);
    stream->setWriteTimeout(lineTimeoutMs);
    setStream(stream);
}

void OvpnManagementClient::setStream(const gc::Pointer<IO>& stream) {
    m_stream = stream;
}

bool OvpnManagementClient::setCredentials(const String& userName, const String& password) {
    if (holdsLineBreak(userName) || holdsLineBreak(password)) {
        log(LogError, s_module, "setCredentials", "user name or password holds a line break");
        return false;
    }
    m_userName = userName;
    m_password = password;
    return true;
}

void OvpnManagementClient::setSessionId(const String& sessionId) {
    m_sessionId = sessionId;
}

void OvpnManagementClient::setFallbackAddress(const String& address) {
    m_fallbackAddress = address;
}

void OvpnManagementClient::addListener(OvpnManagementClientListener* listener) {
    Locker<Mutex> locker(m_lock);
    // The pointer is stored, not owned. Adding it twice makes it called twice.
    m_listeners.append(listener);
}

void OvpnManagementClient::removeListener(OvpnManagementClientListener* listener) {
    Locker<Mutex> locker(m_lock);
    // Removes only the first entry equal to `listener`.
    for (uint32_t i = 0; i < m_listeners.count(); ++i) {
        if (m_listeners[i] == listener) {
            m_listeners.removeAt(i);
            return;
        }
    }
}

String OvpnManagementClient::vpnAddress() {
    // Under the lock, because the client's thread writes these values while other threads read
    // them.
    Locker<Mutex> locker(m_lock);
    return m_vpnAddress;
}

String OvpnManagementClient::authType() {
    Locker<Mutex> locker(m_lock);
    return m_authType;
}

template <class Call>
void OvpnManagementClient::notify(Call call) {
    // The lock stays held through every call, so no reset or listener change runs while listeners
    // are being called.
    Locker<Mutex> locker(m_lock);
    // A listener that adds or removes listeners changes the list, not this pass.
    const Array<OvpnManagementClientListener*> listeners = m_listeners;
    for (OvpnManagementClientListener* listener : listeners) {
        try {
            call(*listener);
        } catch (const Exception& e) {
            TRIVANE_LOG_CAUGHT(e);
        }
    }
}

void OvpnManagementClient::start() {
    // Clearing both stop flags lets stop() run once more for this start, and keeps the new loop
    // from ending at its first turn.
    m_stopDone.store(false);
    m_stopRequested.store(false);
    m_thread.run();
}

void OvpnManagementClient::run() {
    // Set before the first listener call, so isRunning() is true from onStarted on.
    m_running.store(true);
    notify([](OvpnManagementClientListener& l) { l.onStarted(); });
    m_state.store(Started);
    try {
        for (;;) {
            // Checked at least once a second thanks to the 1000 ms wait. So requestStop() or a
            // failed authentication ends the loop through stop().
            if (!m_running.load() || m_stopRequested.load()) {
                stop();
                return;
            }
            if (!m_stream || !m_stream->isValid()) return;
            // No data within a second: loop again to re-check the flags.
            if (!m_stream->waitReadable(1000, NoMutex::instance())) continue;
            String line;
            // Reads one line of at most maxLineLength bytes.
            m_stream->readLine(line, maxLineLength, NoMutex::instance());
            log(LogTrace, s_module, "main", line);
            // Lines starting with '>' are OpenVPN notifications; "SUCCESS:" and "ERROR:" lines are
            // replies to this client's commands. Any other line is only traced.
            if (!line.isEmpty() && line.charAt(0) == '>')
                treatCommand(line);
            else if (startsWith(line, "SUCCESS:", 8) || startsWith(line, "ERROR:", 6))
                treatReply(line);
        }
    } catch (const Exception& e) {
        // A thrown Exception is logged and the client still runs stop(), so OpenVPN is signalled
        // and the daemon is asked.
        TRIVANE_LOG_CAUGHT(e);
    }
    stop();
}

// An empty slot, either cleared or failed to compile, never matches; this is how steps not yet
// reached are skipped. searches finds the pattern anywhere in the line, while matchesWhole needs
// the entire line.
bool OvpnManagementClient::searches(const gc::Pointer<regex::Pattern>& pattern, const String& line, String* group1) {
    if (!pattern) return false;
    gc::Pointer<regex::Matcher> matcher = pattern->createMatcher(line);
    if (!matcher->search()) return false;
    if (group1) *group1 = matcher->group(1);
    return true;
}

bool OvpnManagementClient::matchesWhole(const gc::Pointer<regex::Pattern>& pattern, const String& line) {
    return pattern && pattern->createMatcher(line)->matches();
}

void OvpnManagementClient::treatCommand(const String& line) {
    if (line.length() > 6 && startsWith(line, ">STATE:", 7)) {
        treatState(line);
        return;
    }
    String version;
    if (searches(m_patterns[Version], line, &version)) {
        log(LogTrace, s_module, "treatCommand", "got version "_s + version);
        return;
    }
    // The hold comes from management-hold. Releasing it lets the connection start, and "state on"
    // makes OpenVPN send the STATE lines that treatState follows.
    if (startsWith(line, ">HOLD:Waiting for hold release", 30)) {
        send("hold release\n"_s);
        send("state on\n"_s);
        return;
    }
    // Example: ">PASSWORD:Need 'Auth' username/password" sets the auth type to "Auth" and sends
    // username "Auth" followed by the user name, quoted only when quoteArgument needs it.
    gc::Pointer<regex::Matcher> request = m_patterns[PasswordRequest]->createMatcher(line);
    if (request->matches()) {
        m_state.store(UserNameSent);
        {
            Locker<Mutex> locker(m_lock);
            // Stored under the lock because authType() reads it from other threads.
            m_authType = request->group(1);
        }
        log(LogTrace, s_module, "treatCommand", "Auth: "_s + m_authType);
        send("username \""_s + escapeQuoted(m_authType) + "\" " + quoteArgument(m_userName) + "\n");
        // Marks a credential line as awaiting its reply; treatReply uses this to take an ERROR
        // reply as a failed authentication.
        m_credentialSent = true;
        // From now on a reply like "SUCCESS: 'Auth' username entered," is recognised, and
        // treatReply then sends the password.
        m_patterns[UserNameOk] = authPattern("SUCCESS: '", "' username entered,").get();
        return;
    }
    // This pattern exists only once the user name has been accepted. A whole-line match ends the
    // loop at its next turn, with the state set to failed.
    if (matchesWhole(m_patterns[PasswordRejected], line)) {
        m_state.store(AuthFailed);
        m_running.store(false);
        notify([](OvpnManagementClientListener& l) { l.onAuthFailed(); });
        return;
    }
    log(LogTrace, "ManagementClient", "treatCommand", "Unhandled command line:"_s + line);
}

void OvpnManagementClient::treatState(const String& line) {
    gc::Pointer<regex::Matcher> matcher = m_patterns[StateLine]->createMatcher(line);
    if (!matcher->matches()) return;
    const String name = matcher->group(1);
    const String description = matcher->group(2);
    log(LogTrace, s_module, "treatCommand", "Message: "_s + name);
    if (name == "AUTH"_s) {
        notify([](OvpnManagementClientListener& l) { l.onAuthenticating(); });
    } else if (name == "CONNECTED"_s) {
        log(LogTrace, s_module, "treatCommand", "Status: "_s + description);
        // Only a successful CONNECTED changes the state; other descriptions are only traced.
        if (description == "SUCCESS"_s) {
            m_state.store(Connected);
            // Kept in a local, which the listener lambda captures by reference.
            String address = matcher->group(3);
            {
                Locker<Mutex> locker(m_lock);
                m_vpnAddress = address;
            }
            log(LogTrace, s_module, "treatCommand", "IP: "_s + address);
            notify([&](OvpnManagementClientListener& l) { l.onConnected(address); });
        }
    } else if (name == "RECONNECTING"_s) {
        // The description is passed on as the reconnect reason. Any other state name is only
        // traced.
        notify([&](OvpnManagementClientListener& l) { l.onReconnecting(description); });
    }
}

void OvpnManagementClient::treatReply(const String& line) {
    // The replies to "hold release" and "hold off" need no action.
    if (startsWith(line, "SUCCESS: hold flag set to OFF", 29) || startsWith(line, "SUCCESS: hold release succeeded", 31))
        return;
    // The user name was accepted. The password step's patterns are built before the password is
    // sent, so they exist before any reply to it can be read.
    if (searches(m_patterns[UserNameOk], line)) {
        m_patterns[PasswordRejected] = authPattern(">PASSWORD:Verification Failed: '", "'").get();
        m_patterns[PasswordOk] = authPattern("SUCCESS: '", "' password entered,").get();
        send("password \""_s + escapeQuoted(m_authType) + "\" " + quoteArgument(m_password) + "\n");
        return;
    }
    // Password accepted: the credential exchange is over, and "hold off" clears OpenVPN's hold
    // flag.
    if (searches(m_patterns[PasswordOk], line)) {
        m_credentialSent = false;
        send("hold off\n"_s);
        return;
    }
    // OpenVPN could not read a credential line: no password request or
    // verification follows, so waiting would be for ever.
    if (m_credentialSent && startsWith(line, "ERROR:", 6)) {
        // Cleared, so a later ERROR reply is not taken as another failure.
        m_credentialSent = false;
        m_state.store(AuthFailed);
        m_running.store(false);
        notify([](OvpnManagementClientListener& l) { l.onAuthFailed(); });
    }
}

void OvpnManagementClient::send(const String& line) {
    // Writes the whole line, including its "\n". On a stream made by connect(), the write time-out
    // bounds a stalled peer.
    m_stream->writeAll(line.data(), line.length(), NoMutex::instance());
}

gc::Pointer<regex::Pattern> OvpnManagementClient::authPattern(const char* prefix, const char* suffix) {
    // The auth type is the peer's text: quoted, so that characters such as
    // "(" or "." stand for themselves; inside the quote a backslash takes the
    // next character as it is, which also covers a "\E" in the text.
    String text = String(prefix) + "\\Q";
    // Example: auth type "a.b" gives prefix + "\Qa.b\E" + suffix. A backslash in the auth type is
    // doubled inside the quote.
    for (uint32_t i = 0; i < m_authType.length(); ++i) {
        const char c = m_authType.charAt(i);
        if (c == '\\') text.append('\\');
        text.append(c);
    }
    text = text + "\\E" + suffix;
    gc::Pointer<regex::Pattern> pattern = regex::Pattern::compile(text);
    // A pattern that does not compile leaves its slot empty, so that step never matches and the
    // exchange goes no further.
    if (!pattern) log(LogTrace, s_module, "treatCommand", "unusable auth type: "_s + m_authType);
    return pattern;
}

String OvpnManagementClient::escapeQuoted(const String& value) {
    // Returned unchanged when there is nothing to escape. Example: a"b\c becomes a\"b\\c.
    if (value.find('\\') == String::npos && value.find('"') == String::npos) return value;
    String escaped;
    for (uint32_t i = 0; i < value.length(); ++i) {
        const char c = value.charAt(i);
        if (c == '\\' || c == '"') escaped.append('\\');
        escaped.append(c);
    }
    return escaped;
}

String OvpnManagementClient::quoteArgument(const String& value) {
    // A bare word starting with '#' or ';' is read as a comment.
    bool plain = !value.isEmpty() && value.charAt(0) != '#' && value.charAt(0) != ';';
    // A blank, a quote or a backslash anywhere also forces quoting. Examples: pw stays pw, while
    // "p w", "#x" and the empty text come back inside double quotes.
    for (uint32_t i = 0; plain && i < value.length(); ++i) {
        switch (value.charAt(i)) {
        case ' ':
        case '\t':
        case '\v':
        case '\f':
        case '"':
        case '\'':
        case '\\':
            plain = false;
            break;
        default:
            break;
        }
    }
    if (plain) return value;
    return "\""_s + escapeQuoted(value) + "\"";
}

void OvpnManagementClient::stop() {
    // From another thread, the client's thread is told to end and is joined. Its loop calls stop()
    // itself, so the m_stopDone check below then returns at once. When the thread never ran, the
    // calling thread does the work.
    if (!m_thread.isMyThread()) {
        // The client's thread owns the stream while it runs: let it stop.
        m_running.store(false);
        m_thread.join();
    }
    // exchange makes the rest run once per start(), whichever thread gets here first.
    if (m_stopDone.exchange(true)) return;
    // Each step has its own try, so a failed SIGTERM still lets the daemon be asked to stop the
    // VPN.
    try {
        if (m_stream && m_stream->isValid()) {
            send("signal SIGTERM\n"_s);
            log(LogTrace, s_module, "main", "send SIGTERM to VPN Process");
        }
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
    }
    try {
        // The parameters are the session id and the stop delay of stopDelayMs milliseconds.
        Array<xmlrpc::Value> elements;
        elements.append(xmlrpc::Value(m_sessionId));
        elements.append(xmlrpc::Value(stopDelayMs));
        const xmlrpc::Value params(elements);
        // The daemon's named pipe is tried first. Only a fault reply sends the same call over
        // XML-RPC to m_fallbackAddress at "/rpc". Each call waits at most stopTimeoutMs.
        xmlrpc::Value result = xmlrpc::NamedPipeClient(String(s_daemonPipe)).execute("stopVpn"_s, params, stopTimeoutMs);
        if (result.isFault())
            result = xmlrpc::Client(m_fallbackAddress, "/rpc"_s, ProtocolTcp).execute("stopVpn"_s, params, stopTimeoutMs);
        if (!result.isFault()) log(LogTrace, s_module, "main", "VPN stop request sent to admin daemon");
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
    }
    // Listeners hear onStopped after both requests, whatever their outcome.
    notify([](OvpnManagementClientListener& l) { l.onStopped(); });
    m_running.store(false);
    m_thread.join();
}

namespace {

bool report(uint32_t error, bool opened, const String& path) {
    // Zero means every byte was written. Otherwise `opened` separates an open failure from a write
    // failure, and a write failure is logged with its error code.
    if (error == 0) return true;
    if (!opened)
        log(LogError, "OvpnManagementClient", "writeConfFile", "Error opening file"_s + path);
    else
        log(LogError, "OvpnManagementClient", "writeConfFile",
            "Error writing file"_s + path + " (" + String::fromUInt(error) + ")");
    return false;
}

}  // namespace

bool OvpnManagementClient::writeConfFile(const String& path, const String& content) {
    try {
        bool opened = false;
        const uint32_t error = writePrivateFile(path, content, &opened);
        return report(error, opened, path);
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
        return false;
    }
}

bool OvpnManagementClient::writeConfFile(SecureDirectory& directory, const String& name, const String& content) {
    try {
        bool opened = false;
        // The file is opened by name inside the already checked directory; the logged path is the
        // directory's path followed by the name.
        const uint32_t error = directory.writeFile(name, content, &opened);
        return report(error, opened, directory.path() + name);
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
        return false;
    }
}

}  // namespace trivane::tunnel
