// The CA certificate, client certificate and client key compiled in as the
// defaults of every VPN client configuration (CR LF line ends, as written):
// the operator's, generated from the directory the build names, or else
// the development set.
#include "tunnel/builtinpem.h"

namespace trivane::tunnel {

#ifdef TRIVANE_OPERATOR_PEM
#include TRIVANE_OPERATOR_PEM
const bool builtinPemIsDevelopmentSet = false;
#else
#include "tunnel/builtinpem_development.inc"
const bool builtinPemIsDevelopmentSet = true;
#endif

}  // namespace trivane::tunnel
