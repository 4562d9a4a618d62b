#include "core/mailnet/sasl.hpp"

#include <openssl/evp.h>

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
    raw += '\0';
    raw.append(user);
    raw += '\0';
    raw.append(password);
    return base64Encode(raw);
}

} // namespace qh
