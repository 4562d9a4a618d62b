// The gb18030 decoder (which also reads GBK) and the Big5 decoder of the
// WHATWG Encoding Standard.
#include "core/mime/internal/charset_decoders.hpp"
#include "core/mime/internal/charset_double_byte.hpp"
#include "core/mime/internal/encoding_indexes.hpp"

namespace qh::mime {

// Two-byte forms through index gb18030, four-byte forms through its ranges.
// A broken four-byte form gives U+FFFD and its second, third and fourth bytes
// are read again; a broken two-byte form puts back an ASCII second byte.
void decodeGb18030(std::string_view bytes, Utf8Writer& out) {
    ByteQueue in(bytes);
    int first = 0;
    int second = 0;
    int third = 0;
    for (;;) {
        if (first == 0 && !out.putAscii(in.readAsciiRun())) return;
        const int byte = in.read();
        if (byte == kEndOfQueue) {
            if (first != 0 || second != 0 || third != 0) out.error();
            return;
        }
        bool room = true;
        if (third != 0) {
            if (!inRange(byte, 0x30, 0x39)) {
                in.restore(3);
                room = out.error();
            } else {
                const std::size_t pointer = static_cast<std::size_t>(
                    (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + byte - 0x30);
                const char32_t codePoint = index::gb18030Ranges(pointer);
                room = codePoint != 0 ? out.put(codePoint) : out.error();
            }
            first = second = third = 0;
        } else if (second != 0) {
            if (inRange(byte, 0x81, 0xFE)) {
                third = byte;
            } else {
                in.restore(2);
                first = second = 0;
                room = out.error();
            }
        } else if (first != 0) {
            if (inRange(byte, 0x30, 0x39)) {
                second = byte;
            } else {
                const int lead = first;
                first = 0;
                const int offset = byte < 0x7F ? 0x40 : 0x41;
                char32_t codePoint = 0;
                if (inRange(byte, 0x40, 0x7E) || inRange(byte, 0x80, 0xFE)) {
                    const int pointer = (lead - 0x81) * 190 + (byte - offset);
                    codePoint = index::gb18030(static_cast<std::size_t>(pointer));
                }
                room = putPairOrError(codePoint, byte, in, out);
            }
        } else if (isAsciiByte(byte)) {
            room = out.put(static_cast<char32_t>(byte));
        } else if (byte == 0x80) {
            room = out.put(0x20AC);
        } else if (inRange(byte, 0x81, 0xFE)) {
            first = byte;
        } else {
            room = out.error();
        }
        if (!room) return;
    }
}

// Two-byte forms through index Big5; four pointers stand for two code points
// each.
void decodeBig5(std::string_view bytes, Utf8Writer& out) {
    decodeDoubleByte(
        bytes, out, [](int byte) { return inRange(byte, 0x81, 0xFE) ? kLeadByte : char32_t{0}; },
        [](int lead, int byte) -> PairText {
            const int offset = byte < 0x7F ? 0x40 : 0x62;
            if (!inRange(byte, 0x40, 0x7E) && !inRange(byte, 0xA1, 0xFE)) return {};
            const int pointer = (lead - 0x81) * 157 + (byte - offset);
            switch (pointer) {
            case 1133:
                return {0x00CA, 0x0304};
            case 1135:
                return {0x00CA, 0x030C};
            case 1164:
                return {0x00EA, 0x0304};
            case 1166:
                return {0x00EA, 0x030C};
            default:
                return {index::big5(static_cast<std::size_t>(pointer))};
            }
        });
}

} // namespace qh::mime
