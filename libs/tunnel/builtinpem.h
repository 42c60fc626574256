// The PEM texts every VPN client configuration starts with.
#pragma once

namespace trivane::tunnel {

// NUL-terminated PEM blocks with CR LF line ends and 64-character lines: a
// self-signed CA, a client certificate it signed, and that client's
// unencrypted PKCS#8 key.
extern const char* const builtinCaCertificate;
extern const char* const builtinClientCertificate;
extern const char* const builtinClientKey;
// True when these are the development set, whose CA also signed a server
// key that is public: such a build trusts any server.
extern const bool builtinPemIsDevelopmentSet;

}  // namespace trivane::tunnel
