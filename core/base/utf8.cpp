/*
 * Decodes, checks, cleans and writes UTF-8. The strict rules live in decode alone; validation,
 * replacement and both cleaning functions go through it and so agree on what a bad byte is. After
 * a failure they move on by one byte, which lets them pick up again at the next valid sequence.
 */
#include "core/base/utf8.hpp"

namespace qh::utf8 {

std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
    // `pos` must be below s.size(): the first byte is read without a check.
    const std::size_t n = s.size() - pos;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // Both helpers index without a bounds check, so each branch compares n with its sequence
    // length first.
    auto cont = [&](std::size_t i) { return (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80; };
    auto bits = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i]) & 0x3F);
    };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. C3 A9
    // gives (3 << 6) | 0x29 = U+00E9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2 || !cont(1)) return 0;
        cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || !cont(1) || !cont(2)) return 0;
        const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        // The lead byte alone does not rule these out: E0 80 80 would be an overlong 0, ED A0 80
        // the surrogate U+D800.
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
        cp = c;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        const char32_t c =
            (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        // F4 90 80 80 would give 0x110000, just past the last code point.
        if (c < 0x10000 || c > 0x10FFFF) return 0;
        cp = c;
        return 4;
    }
    return 0;
}

std::size_t decodeOrReplace(std::string_view s, std::size_t pos, char32_t& cp) {
    const std::size_t len = decode(s, pos, cp);
    if (len != 0) return len;
    cp = kReplacement;
    return 1;
}

bool isValid(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = decode(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {
// Copies valid sequences unchanged and calls onBad once per bad byte. For E2 82 41 it is called
// twice, then "A" is kept.
template <class OnBad> std::string filter(std::string_view s, OnBad onBad) {
    std::string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = decode(s, i, cp);
        if (len == 0) {
            onBad(out);
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    return out;
}
} // namespace

std::string repair(std::string_view s) {
    if (isValid(s)) return std::string(s);
    return filter(s, [](std::string& out) { append(out, kReplacement); });
}

std::string dropInvalid(std::string_view s) {
    if (isValid(s)) return std::string(s);
    return filter(s, [](std::string&) {});
}

// Does not check `cp`: a surrogate would come out as three bytes that decode refuses. U+FFFD
// becomes EF BF BD.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t boundaryAtOrBefore(std::string_view s, std::size_t limit) {
    if (limit >= s.size()) return s.size();
    std::size_t n = limit;
    // s[n] is the first byte left out; if it is a continuation byte, the cut is inside a sequence.
    // For 61 C3 A9 and limit 2, n steps back to 1.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace qh::utf8
