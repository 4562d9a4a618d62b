/*
 * Converts between bytes and their hexadecimal, Base64 and percent-escaped text. The hexadecimal
 * and percent decoders read digits through hexValue, whose negative result marks a wrong
 * character; the Base64 decoder looks each byte up in a 256-entry table built at compile time from
 * the encoder's alphabet. hexDecode and percentDecodeStrict return nothing on bad input, while
 * base64Decode appends to the caller's string and leaves there what it had decoded before an
 * error.
 */
#include "core/base/encoding.hpp"

#include <array>
#include <cstdint>

#include "core/base/ascii.hpp"

namespace qh {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The three markers lie above the sextet values 0 to 63, so one comparison with 64 tells an
// alphabet character from the rest.
constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kBad = 0xFF;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> makeBase64Table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = kBad;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
    t['\r'] = t['\n'] = t[' '] = t['\t'] = kSkip;
    t['='] = kPad;
    return t;
}
constexpr std::array<std::uint8_t, 256> kBase64 = makeBase64Table();

// Appends the whole bytes held by `count` sextets in `acc`.
void flushGroup(std::uint32_t acc, int count, std::string& out) {
    // Expects the sextets moved to the top of 24 bits. Two sextets hold 12 bits, so one whole
    // byte; three hold 18, so two. The third byte of a full group is added by the caller.
    if (count >= 2) out += static_cast<char>((acc >> 16) & 0xFF);
    if (count >= 3) out += static_cast<char>((acc >> 8) & 0xFF);
}

// Whether `in` holds an escape "%XX" at `i`.
bool escapeAt(std::string_view in, std::size_t i) {
    return in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0;
}

char escapedByte(std::string_view in, std::size_t i) {
    return static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
}

} // namespace

std::string hexEncode(std::string_view bytes, HexCase letters) {
    const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Goes through unsigned char, since a negative char would give an index below zero; byte
        // 0x4B becomes 4 and b.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

std::optional<std::string> hexDecode(std::string_view digits) {
    // Empty input passes and gives an empty string, not nothing.
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string out(digits.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexValue(digits[2 * i]), lo = hexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // The missing low bits stay zero. For the two bytes of Hi, v is 0x486900 and the indices 18, 6
    // and 36 give SGk=; for H alone the result is SA==.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64Decode(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size() / 4 * 3 + 3);
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    std::uint32_t acc = 0;
    int count = 0;
    while (i < n) {
        // Fast path: four alphabet characters in a row at a group start.
        if (count == 0 && i + 4 <= n) {
            const std::uint8_t a = kBase64[p[i]], b = kBase64[p[i + 1]], c = kBase64[p[i + 2]],
                               d = kBase64[p[i + 3]];
            // Values up to 63 never set bit 6 or 7 when combined, and each marker has both set, so
            // one test covers all four characters.
            if ((a | b | c | d) < 64) {
                const std::uint32_t v =
                    (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
                const char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>((v >> 8) & 0xFF),
                                       static_cast<char>(v & 0xFF)};
                out.append(bytes, 3);
                i += 4;
                continue;
            }
        }
        const std::uint8_t v = kBase64[p[i]];
        if (v == kSkip) {
            ++i;
            continue;
        }
        if (v == kBad) {
            // Moves the sextets read so far to the top of the group: after SG, acc is 0x486, and
            // shifted by 12 it is 0x486000, whose top byte is H.
            flushGroup(acc << (6 * (4 - count)), count, out);
            return false;
        }
        if (v == kPad) {
            // Padding closes a group of two or three characters; nothing but
            // blanks, line breaks and further "=" may follow.
            flushGroup(acc << (6 * (4 - count)), count, out);
            // Zero or one characters hold no whole byte, so padding here is an error.
            if (count < 2) return false;
            for (++i; i < n; ++i) {
                const std::uint8_t w = kBase64[p[i]];
                if (w != kSkip && w != kPad) return false;
            }
            return true;
        }
        acc = (acc << 6) | v;
        if (++count == 4) {
            flushGroup(acc, 4, out);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            count = 0;
        }
        ++i;
    }
    flushGroup(acc << (6 * (4 - count)), count, out);
    // A count of 1 leaves six bits that make no byte; 0, also the case for empty input, means
    // nothing is left over.
    return count != 1;
}

std::string percentDecodeLenient(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (escapeAt(in, i)) {
            out += escapedByte(in, i);
            // With the loop's own step this passes the three characters of the escape. The decoded
            // byte is not looked at again, so %2541 becomes %41, not A.
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

std::optional<std::string> percentDecodeStrict(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (!escapeAt(in, i)) return std::nullopt;
        out += escapedByte(in, i);
        i += 2;
    }
    return out;
}

} // namespace qh
