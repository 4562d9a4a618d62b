#include "core/mailnet/internal/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "core/base/codes.hpp"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#endif

namespace qh {

namespace {

#if defined(__APPLE__)
// The system's anchor (root) certificates as DER, in the Security framework's
// order; empty when they cannot be read.
// https://developer.apple.com/documentation/security/sectrustcopyanchorcertificates(_:)
// https://developer.apple.com/documentation/security/seccertificatecopydata(_:)
std::vector<std::string> readSystemAnchors() {
    std::vector<std::string> out;
    CFArrayRef anchors = nullptr;
    if (SecTrustCopyAnchorCertificates(&anchors) != errSecSuccess || anchors == nullptr) return out;
    const CFIndex count = CFArrayGetCount(anchors);
    for (CFIndex i = 0; i < count; ++i) {
        auto* cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(anchors, i)));
        CFDataRef der = SecCertificateCopyData(cert);
        if (der == nullptr) continue;
        out.emplace_back(reinterpret_cast<const char*>(CFDataGetBytePtr(der)),
                         static_cast<std::size_t>(CFDataGetLength(der)));
        CFRelease(der);
    }
    CFRelease(anchors);
    return out;
}

const std::vector<std::string>& systemAnchors() {
    static const std::vector<std::string> anchors = readSystemAnchors();
    return anchors;
}

// Adds each anchor to the store; the number added.
int addAnchors(X509_STORE* store) {
    int added = 0;
    for (const std::string& der : systemAnchors()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (cert == nullptr) continue;
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    ERR_clear_error(); // duplicates of certificates from the default paths
    return added;
}
#endif

} // namespace

Status trustSystemRoots(SSL_CTX* ctx) {
    const bool defaults = SSL_CTX_set_default_verify_paths(ctx) == 1;
#if defined(__APPLE__)
    // OpenSSL's default paths point into its own installation, not the
    // keychain that holds macOS's trusted roots.
    if (addAnchors(SSL_CTX_get_cert_store(ctx)) > 0) return {};
#endif
    if (!defaults)
        return fail(Error::coded(std::string(codes::kNetwork), Error::plain("trust store not loaded")));
    return {};
}

} // namespace qh
