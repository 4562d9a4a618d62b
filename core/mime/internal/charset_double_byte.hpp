#pragma once
// The shape shared by the decoders whose only state is one lead byte (Big5,
// EUC-KR, Shift_JIS): ASCII passes through, a lead byte waits for the next
// byte, and a pair without a code point gives U+FFFD, its second byte read
// again when that is ASCII.

#include <string_view>
#include <utility>

#include "core/mime/internal/charset_io.hpp"

namespace qh::mime {

// What a decoder's rule for a byte without a lead returns for a lead byte.
inline constexpr char32_t kLeadByte = 0x110000;

// The text of one pair: one code point, or two (Big5's combined forms);
// `first` is 0 when the pair has none.
struct PairText {
    char32_t first = 0;
    char32_t second = 0;
};

// `single(byte)`, for a byte above 0x7F without a lead: its code point,
// kLeadByte, or 0 for an error. `pair(lead, byte)`: the pair's text.
template <typename Single, typename Pair>
void decodeDoubleByte(std::string_view bytes, Utf8Writer& out, Single single, Pair pair) {
    ByteQueue in(bytes);
    int lead = 0;
    for (;;) {
        if (lead == 0 && !out.putAscii(in.readAsciiRun())) return;
        const int byte = in.read();
        if (byte == kEndOfQueue) {
            if (lead != 0) out.error();
            return;
        }
        bool room = true;
        if (lead != 0) {
            const PairText text = pair(std::exchange(lead, 0), byte);
            room = putPairOrError(text.first, byte, in, out) && (text.second == 0 || out.put(text.second));
        } else {
            const char32_t codePoint = single(byte);
            if (codePoint == kLeadByte)
                lead = byte;
            else
                room = codePoint != 0 ? out.put(codePoint) : out.error();
        }
        if (!room) return;
    }
}

} // namespace qh::mime
