// The EUC-KR decoder of the WHATWG Encoding Standard.
#include "core/mime/charset_decoders.hpp"
#include "core/mime/encoding_indexes.hpp"

namespace qh::mime {

// Pairs through index EUC-KR (the Unified Hangul Code extension included). A
// broken pair puts back an ASCII second byte.
void decodeEucKr(std::string_view bytes, Utf8Writer& out) {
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
            const int eucLead = lead;
            lead = 0;
            char32_t codePoint = 0;
            if (inRange(byte, 0x41, 0xFE))
                codePoint = index::eucKr(static_cast<std::size_t>((eucLead - 0x81) * 190 + (byte - 0x41)));
            if (codePoint != 0) {
                room = out.put(codePoint);
            } else {
                if (isAsciiByte(byte)) in.restore(1);
                room = out.error();
            }
        } else if (isAsciiByte(byte)) {
            room = out.put(static_cast<char32_t>(byte));
        } else if (inRange(byte, 0x81, 0xFE)) {
            lead = byte;
        } else {
            room = out.error();
        }
        if (!room) return;
    }
}

} // namespace qh::mime
