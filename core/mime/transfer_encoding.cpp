#include "core/mime/transfer_encoding.hpp"

#include <array>
#include <cstdint>

#include "core/base/ascii.hpp"

namespace qh::mime {

namespace {

constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kBad = 0xFF;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> makeBase64Table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = kBad;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    t['\r'] = t['\n'] = t[' '] = t['\t'] = kSkip;
    t['='] = kPad;
    return t;
}
constexpr std::array<std::uint8_t, 256> kBase64 = makeBase64Table();

// Appends the whole bytes held by `count` sextets in `acc`.
void flushGroup(std::uint32_t acc, int count, std::string& out) {
    if (count >= 2) out += static_cast<char>((acc >> 16) & 0xFF);
    if (count >= 3) out += static_cast<char>((acc >> 8) & 0xFF);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

bool decodeBase64(std::string_view in, std::string& out) {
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
            flushGroup(acc << (6 * (4 - count)), count, out);
            return false;
        }
        if (v == kPad) {
            // Padding closes a group of two or three characters; nothing but
            // blanks, line breaks and further "=" may follow.
            flushGroup(acc << (6 * (4 - count)), count, out);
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
    return count != 1;
}

bool decodeQuotedPrintable(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    std::size_t blanks = 0; // blanks copied at the end of the current line so far
    while (i < n) {
        const char c = in[i];
        if (c == '\r' || c == '\n') {
            out.resize(out.size() - blanks); // trailing blanks before a line end are padding
            blanks = 0;
            out += c;
            ++i;
            continue;
        }
        if (c != '=') {
            // Copy a run of ordinary bytes at once.
            std::size_t j = i;
            while (j < n && in[j] != '=' && in[j] != '\r' && in[j] != '\n')
                ++j;
            out.append(in.data() + i, j - i);
            blanks = 0;
            for (std::size_t k = j; k > i && isBlank(in[k - 1]); --k)
                ++blanks;
            i = j;
            continue;
        }
        blanks = 0;
        if (i + 2 < n && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 3;
            continue;
        }
        // Soft line break: "=" then optional blanks, then CRLF, LF or the end.
        std::size_t j = i + 1;
        while (j < n && isBlank(in[j]))
            ++j;
        if (j == n) return true;
        if (in[j] == '\n') {
            i = j + 1;
            continue;
        }
        if (in[j] == '\r') {
            i = (j + 1 < n && in[j + 1] == '\n') ? j + 2 : j + 1;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace qh::mime
