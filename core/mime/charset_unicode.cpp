// The UTF-8 and UTF-16 decoders of the WHATWG Encoding Standard.
#include "core/mime/internal/charset_decoders.hpp"

namespace qh::mime {

// A broken sequence gives one U+FFFD for its longest valid beginning (the
// "maximal subpart"), and the byte that broke it is read again.
void decodeUtf8(std::string_view bytes, Utf8Writer& out) {
    ByteQueue in(bytes);
    char32_t codePoint = 0;
    int bytesNeeded = 0;
    int bytesSeen = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it, for the second
    // byte only.
    int lower = 0x80;
    int upper = 0xBF;
    for (;;) {
        if (bytesNeeded == 0 && !out.putAscii(in.readAsciiRun())) return;
        const int byte = in.read();
        if (byte == kEndOfQueue) {
            if (bytesNeeded != 0) out.error();
            return;
        }
        bool room = true;
        if (bytesNeeded == 0) {
            if (isAsciiByte(byte)) {
                room = out.put(static_cast<char32_t>(byte));
            } else if (inRange(byte, 0xC2, 0xDF)) {
                bytesNeeded = 1;
                codePoint = byte & 0x1F;
            } else if (inRange(byte, 0xE0, 0xEF)) {
                // After 0xE0 a lower second byte would be an overlong form of something below
                // U+0800; after 0xED a higher one would encode a surrogate.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytesNeeded = 2;
                codePoint = byte & 0xF;
            } else if (inRange(byte, 0xF0, 0xF4)) {
                // These bounds keep the result within U+10000-U+10FFFF.
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytesNeeded = 3;
                codePoint = byte & 0x7;
            } else {
                room = out.error();
            }
        } else if (!inRange(byte, lower, upper)) {
            // All state is reset before the byte is read again, so that it can start a character
            // of its own: E2 82 41 gives U+FFFD and then "A".
            codePoint = 0;
            bytesNeeded = bytesSeen = 0;
            lower = 0x80;
            upper = 0xBF;
            in.restore(1);
            room = out.error();
        } else {
            lower = 0x80;
            upper = 0xBF;
            // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | static_cast<char32_t>(byte & 0x3F);
            if (++bytesSeen == bytesNeeded) {
                room = out.put(codePoint);
                codePoint = 0;
                bytesNeeded = bytesSeen = 0;
            }
        }
        if (!room) return;
    }
}

// A lone surrogate gives U+FFFD; a lead surrogate followed by anything but a
// trail surrogate gives U+FFFD and that code unit is read again.
void decodeUtf16(std::string_view bytes, bool bigEndian, Utf8Writer& out) {
    ByteQueue in(bytes);
    // Zero is a valid byte, so -1 has to mean none; for the surrogate 0 will do, as it is never
    // one.
    int leadByte = -1;          // none
    char32_t leadSurrogate = 0; // none
    for (;;) {
        const int byte = in.read();
        if (byte == kEndOfQueue) {
            // An odd last byte and an unpaired lead surrogate together give a single U+FFFD.
            if (leadByte >= 0 || leadSurrogate != 0) out.error();
            return;
        }
        if (leadByte < 0) {
            leadByte = byte;
            continue;
        }
        const auto unit = static_cast<char32_t>(bigEndian ? (leadByte << 8) + byte : (byte << 8) + leadByte);
        leadByte = -1;
        bool room = true;
        if (leadSurrogate != 0) {
            const char32_t lead = leadSurrogate;
            leadSurrogate = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                room = out.put(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
            } else {
                // Both bytes of the unit go back; leadSurrogate is already cleared, so the unit is
                // then judged afresh.
                in.restore(2);
                room = out.error();
            }
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            leadSurrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            room = out.error();
        } else {
            room = out.put(unit);
        }
        if (!room) return;
    }
}

} // namespace qh::mime
