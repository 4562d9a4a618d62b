/*
 * Decodes the encoded words of a header value, such as "=?utf-8?Q?a_b?=", into UTF-8.
 * decodeEncodedWords finds each word, has decodeWordText turn its text into bytes and
 * appendInCharset turn these into UTF-8, and copies the text around the words unchanged. A word
 * whose text or charset cannot be decoded fails the whole value, and decodeHeaderText then hands
 * back the raw value.
 */
#include "core/mime/internal/encoded_words.hpp"

#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/mime/internal/charset.hpp"
#include "core/mime/internal/transfer_encoding.hpp"
#include "core/mime/limits.hpp"

namespace qh::mime {

namespace {

// The "Q" encoding: "_" is a space, "=XX" a byte, other bytes themselves.
bool decodeQ(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            // Both digits must lie inside the text: "=4" at the end fails, while "=41" gives 4 *
            // 16 + 1 = 65, "A".
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

bool decodeWordText(char encoding, std::string_view text, std::string& out) {
    if (encoding == 'b' || encoding == 'B') return base64Decode(text, out);
    if (encoding == 'q' || encoding == 'Q') return decodeQ(text, out);
    return false;
}

// Appends the decoded bytes of one word in `charset`; false when the charset
// is empty or unknown.
bool appendInCharset(std::string_view charset, std::string_view bytes, std::string& out) {
    const std::size_t star = charset.find('*');
    // A language suffix is cut off: "utf-8*en" is looked up as "utf-8".
    if (star != std::string_view::npos) charset = charset.substr(0, star);
    if (charset.empty()) return false;
    if (equalsIgnoreCase(charset, "utf-8")) {
        // Bytes are joined as they come, so a character split over two adjacent words, =C3 in one
        // and =A9 in the next, is whole again in `out`.
        out.append(bytes);
        return true;
    }
    if (equalsIgnoreCase(charset, "us-ascii")) {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                utf8::append(out, utf8::kReplacement);
        }
        return true;
    }
    // Handled before the label lookup, which takes this label for windows-1252: here byte 0x80
    // becomes U+0080, not the euro sign.
    if (equalsIgnoreCase(charset, "iso-8859-1")) {
        for (char c : bytes)
            utf8::append(out, static_cast<unsigned char>(c));
        return true;
    }
    auto text = decodeLabelToUtf8(charset, bytes, kMaxDecodedPartBytes);
    if (!text) return false;
    out += *text;
    return true;
}

bool onlyWhiteSpace(std::string_view s) {
    for (char c : s)
        if (!isAsciiSpace(c)) return false;
    return true;
}

} // namespace

std::optional<std::string> decodeEncodedWords(std::string_view value) {
    std::size_t start = value.find("=?");
    if (start == std::string_view::npos) return std::string(value);
    std::string out;
    out.reserve(value.size());
    std::size_t copied = 0; // bytes of `value` already handled
    bool afterWord = false; // the last thing handled was an encoded word
    std::string bytes;
    while (start != std::string_view::npos) {
        const std::size_t charsetStart = start + 2;
        const std::size_t q1 = value.find('?', charsetStart);
        if (q1 == std::string_view::npos || q1 + 3 > value.size()) break;
        const char encoding = value[q1 + 1];
        // Not a word after all. `copied` stays put, so the skipped "=?" goes out later as ordinary
        // text.
        if (value[q1 + 2] != '?') {
            start = value.find("=?", start + 2);
            continue;
        }
        // Each word either decodes, so that the next search starts behind
        // it, or ends the whole decoding: the searches stay linear.
        const std::size_t textStart = q1 + 3;
        // The search starts behind the "?" that opens the text; otherwise that "?" and the first
        // "=" of a text like "=41" would pass for the closing mark.
        const std::size_t closeAt = value.find("?=", textStart);
        if (closeAt == std::string_view::npos) break;
        const std::size_t end = closeAt + 2;
        const std::string_view charset = value.substr(charsetStart, q1 - charsetStart);
        bytes.clear();
        if (!decodeWordText(encoding, value.substr(textStart, closeAt - textStart), bytes))
            return std::nullopt;
        const std::string_view between = value.substr(copied, start - copied);
        // White space between two encoded words only separates them and is dropped; before the
        // first word, or next to other text, it is kept.
        if (!(afterWord && onlyWhiteSpace(between))) out.append(between);
        if (!appendInCharset(charset, bytes, out)) return std::nullopt;
        copied = end;
        afterWord = true;
        start = value.find("=?", end);
    }
    out.append(value.substr(copied));
    return out;
}

std::string decodeHeaderText(std::string_view value) {
    if (auto decoded = decodeEncodedWords(value)) return std::move(*decoded);
    return std::string(value);
}

} // namespace qh::mime
