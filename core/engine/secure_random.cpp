/*
 * Draws sign-in codes and tokens from OpenSSL's random source and compares secrets with its
 * constant-time function. A failing source becomes an error, so no code or token is made from
 * unfilled bytes.
 */
#include "core/engine/internal/secure_random.hpp"

#include <array>
#include <cstdint>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/base/encoding.hpp"

namespace qh {

namespace {

constexpr std::uint32_t kCodeRange = 1000000;

bool fill(unsigned char* bytes, std::size_t n) {
    // RAND_bytes reports success only with 1; both 0 and -1 are failures.
    return RAND_bytes(bytes, static_cast<int>(n)) == 1;
}

} // namespace

Result<std::string> randomCode() {
    // Rejection sampling keeps the draw uniform: values at or above the
    // largest multiple of the range are drawn again.
    constexpr std::uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kCodeRange);
    std::uint32_t value = 0;
    // The limit is 4294000000, so only the top 967296 of the 2^32 values are redrawn. Without
    // that, codes up to 967295 would come up slightly more often.
    do {
        std::array<unsigned char, 4> bytes{};
        if (!fill(bytes.data(), bytes.size())) return fail(Error::plain("random source failed"));
        value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    } while (value >= kLimit);
    std::string code(kCodeDigits, '0');
    std::uint32_t n = value % kCodeRange;
    // Fills digits from the right and leaves the rest as zeros: 1234000042 leaves 42 and gives
    // "000042".
    for (int i = kCodeDigits - 1; i >= 0 && n > 0; --i, n /= 10)
        code[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
    return code;
}

Result<std::string> randomToken() {
    std::array<unsigned char, kChallengeTokenBytes> bytes{};
    if (!fill(bytes.data(), bytes.size())) return fail(Error::plain("random source failed"));
    return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may hold a null pointer, so it never reaches the comparison.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace qh
