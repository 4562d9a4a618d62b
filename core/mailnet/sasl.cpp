#include "core/mailnet/sasl.hpp"

#include <openssl/evp.h>

#include "core/base/wipe.hpp"

namespace qh {

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string plainCredentials(std::string_view user, std::string_view password) {
    std::string raw;
    const WipeOnExit wipeRaw(raw);
    raw.reserve(user.size() + password.size() + 2);
    raw.append(1, '\0').append(user).append(1, '\0').append(password);
    return base64Encode(raw);
}

} // namespace qh
