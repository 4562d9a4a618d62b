/*
 * Cleanses a string's bytes before clear resets the size they need.
 */
#include "core/mailnet/wipe.hpp"

#include <openssl/crypto.h>

namespace qh {

void wipe(std::string& buffer) {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.clear();
}

} // namespace qh
