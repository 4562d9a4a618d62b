#pragma once
// The system's trusted root certificates for OpenSSL's verification.

#include <openssl/ssl.h>

#include "core/base/error.hpp"

namespace qh {

// Makes `ctx` trust the system's roots: OpenSSL's default paths (so the
// standard SSL_CERT_FILE and SSL_CERT_DIR variables apply) and, on macOS,
// where those paths are not the system's trust store, also the anchor
// certificates of the Security framework, read once per process.
Status trustSystemRoots(SSL_CTX* ctx);

} // namespace qh
