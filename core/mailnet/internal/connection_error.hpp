#pragma once
// The classification of a failed connection operation into the codes the page
// understands, looking through wrapped errors, in this order:
//   "tls"     - the peer's certificate failed verification (unknown root,
//               wrong host name, expired);
//   "timeout" - a deadline ran out (the connection's or the token's);
//   "network" - anything else: refused, reset, end of stream, name not
//               resolved, another TLS handshake failure, a cancelled token.

#include "core/base/error.hpp"

namespace qh {

Error connectionError(const Error& failure);

} // namespace qh
