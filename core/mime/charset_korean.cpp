// The EUC-KR decoder of the WHATWG Encoding Standard.
#include "core/mime/internal/charset_decoders.hpp"
#include "core/mime/internal/charset_double_byte.hpp"
#include "core/mime/internal/encoding_indexes.hpp"

namespace qh::mime {

// Pairs through index EUC-KR (the Unified Hangul Code extension included).
void decodeEucKr(std::string_view bytes, Utf8Writer& out) {
    decodeDoubleByte(
        bytes, out, [](int byte) { return inRange(byte, 0x81, 0xFE) ? kLeadByte : char32_t{0}; },
        [](int lead, int byte) {
            PairText text;
            if (inRange(byte, 0x41, 0xFE)) {
                const int pointer = (lead - 0x81) * 190 + (byte - 0x41);
                text.first = index::eucKr(static_cast<std::size_t>(pointer));
            }
            return text;
        });
}

} // namespace qh::mime
