/*
 * Builds the login message that carries user and password in a single base64 string.
 */
#include "core/mailnet/internal/sasl.hpp"

#include "core/base/encoding.hpp"
#include "core/base/wipe.hpp"

namespace qh {

std::string plainCredentials(std::string_view user, std::string_view password) {
    std::string raw;
    const WipeOnExit wipeRaw(raw);
    // Reserving the full size, two NULs included, avoids a reallocation that would leave an
    // unwiped copy of the password behind.
    raw.reserve(user.size() + password.size() + 2);
    raw.append(1, '\0').append(user).append(1, '\0').append(password);
    return base64Encode(raw);
}

} // namespace qh
