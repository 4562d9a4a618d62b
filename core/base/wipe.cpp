/*
 * Zeroes memory through OPENSSL_cleanse, for raw buffers and whole strings.
 */
#include "core/base/wipe.hpp"

#include <openssl/crypto.h>

namespace qh {

void wipeBytes(char* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) {
    // Brings the unused capacity within size() without reallocating, so the cleanse covers it.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace qh
