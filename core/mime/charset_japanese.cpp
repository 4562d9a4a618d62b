// The EUC-JP, ISO-2022-JP and Shift_JIS decoders of the WHATWG Encoding
// Standard, all three over index jis0208 (EUC-JP also over jis0212).
#include <cstdint>
#include <optional>

#include "core/mime/internal/charset_decoders.hpp"
#include "core/mime/internal/charset_double_byte.hpp"
#include "core/mime/internal/encoding_indexes.hpp"

namespace qh::mime {

namespace {

// Half-width katakana U+FF61-U+FF9F from a byte of `first`..`first` + 62.
char32_t halfWidthKatakana(int byte, int first) {
    // With `first` 0xA1, byte 0xB1 gives 0xFF61 + 0x10 = U+FF71.
    return static_cast<char32_t>(0xFF61 - first + byte);
}

// leadByte is the resting state of two-byte mode and trailByte waits for the second half of a
// pair. escapeStart has seen ESC, escape also the 0x24 or 0x28 after it.
enum class State : std::uint8_t { ascii, roman, katakana, leadByte, trailByte, escapeStart, escape };

// A byte other than ESC in the ASCII, Roman, katakana or lead byte state of
// ISO-2022-JP: its code point, or nothing for an error. (A lead byte is
// handled before.)
std::optional<char32_t> textByte(State state, int byte) {
    // 0x0E and 0x0F are errors although they are below 0x80; the run filter in decodeIso2022Jp
    // stops at them so that they reach this test.
    const bool plain = isAsciiByte(byte) && byte != 0x0E && byte != 0x0F;
    switch (state) {
    case State::ascii:
        if (plain) return static_cast<char32_t>(byte);
        break;
    case State::roman:
        // Roman differs from ASCII in two places: the yen sign replaces the backslash and the
        // overline replaces the tilde.
        if (byte == 0x5C) return 0x00A5;
        if (byte == 0x7E) return 0x203E;
        if (plain) return static_cast<char32_t>(byte);
        break;
    case State::katakana:
        if (inRange(byte, 0x21, 0x5F)) return halfWidthKatakana(byte, 0x21);
        break;
    // The leadByte state ends here with a byte outside 0x21-0x7E, which cannot begin a pair.
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

// 0x8E introduces half-width katakana, 0x8F a jis0212 pair. A broken pair
// puts back an ASCII second byte.
void decodeEucJp(std::string_view bytes, Utf8Writer& out) {
    ByteQueue in(bytes);
    int lead = 0;
    bool jis0212 = false;
    for (;;) {
        // ASCII may be copied in bulk only between characters; with a lead pending, the next byte
        // has to be judged as part of its sequence.
        if (lead == 0 && !out.putAscii(in.readAsciiRun())) return;
        const int byte = in.read();
        if (byte == kEndOfQueue) {
            if (lead != 0) out.error();
            return;
        }
        bool room = true;
        if (lead == 0x8E && inRange(byte, 0xA1, 0xDF)) {
            lead = 0;
            room = out.put(halfWidthKatakana(byte, 0xA1));
        } else if (lead == 0x8F && inRange(byte, 0xA1, 0xFE)) {
            // A jis0212 character takes three bytes. The flag remembers the 0x8F while the second
            // byte becomes the lead, so the third is handled below as the trail of an ordinary
            // pair.
            jis0212 = true;
            lead = byte;
        } else if (lead != 0) {
            const int eucLead = lead;
            lead = 0;
            char32_t codePoint = 0;
            if (inRange(eucLead, 0xA1, 0xFE) && inRange(byte, 0xA1, 0xFE)) {
                // Rows hold 94 cells: lead 0xB0 with trail 0xA1 gives 15 * 94 + 0 = 1410.
                const auto pointer = static_cast<std::size_t>((eucLead - 0xA1) * 94 + byte - 0xA1);
                codePoint = jis0212 ? index::jis0212(pointer) : index::jis0208(pointer);
            }
            // Cleared after broken pairs too, or the next ordinary pair would be looked up in
            // jis0212.
            jis0212 = false;
            room = putPairOrError(codePoint, byte, in, out);
        } else if (isAsciiByte(byte)) {
            room = out.put(static_cast<char32_t>(byte));
        } else if (byte == 0x8E || byte == 0x8F || inRange(byte, 0xA1, 0xFE)) {
            lead = byte;
        } else {
            room = out.error();
        }
        if (!room) return;
    }
}

// The escape sequences ESC ( B, ESC ( J, ESC ( I, ESC $ @ and ESC $ B switch
// between ASCII, JIS X 0201 Roman, katakana and jis0208 pairs. Two escape
// sequences in a row with nothing between them give U+FFFD, as does an
// unknown one, whose bytes after ESC are then read again.
void decodeIso2022Jp(std::string_view bytes, Utf8Writer& out) {
    ByteQueue in(bytes);
    State state = State::ascii;
    // The mode to return to when an escape sequence turns out to be broken; only a known sequence
    // changes it.
    State outputState = State::ascii;
    int lead = 0;
    // True from a known escape sequence until text or an error follows it; another known sequence
    // while it is set counts as two in a row.
    bool output = false;
    for (;;) {
        // The bulk copy is limited to the ASCII state because the other modes give the same byte
        // values other meanings.
        if (state == State::ascii) {
            const std::string_view run =
                in.readRun([](unsigned char b) { return b < 0x80 && b != 0x0E && b != 0x0F && b != 0x1B; });
            if (!run.empty()) {
                output = false;
                if (!out.putAscii(run)) return;
            }
        }
        const int byte = in.read();
        bool room = true;
        switch (state) {
        case State::ascii:
        case State::roman:
        case State::katakana:
        case State::leadByte:
            if (byte == 0x1B) {
                state = State::escapeStart;
                break;
            }
            if (byte == kEndOfQueue) return;
            output = false;
            if (state == State::leadByte && inRange(byte, 0x21, 0x7E)) {
                lead = byte;
                state = State::trailByte;
            } else {
                const std::optional<char32_t> codePoint = textByte(state, byte);
                room = codePoint ? out.put(*codePoint) : out.error();
            }
            break;
        case State::trailByte:
            // The pending lead byte is lost and gives the U+FFFD, but the ESC still starts its
            // sequence.
            if (byte == 0x1B) {
                state = State::escapeStart;
                room = out.error();
            } else if (inRange(byte, 0x21, 0x7E)) {
                state = State::leadByte;
                // The same rows of 94 as in EUC-JP, without the high bit: 0x30 0x21 also gives
                // 1410.
                const char32_t codePoint =
                    index::jis0208(static_cast<std::size_t>((lead - 0x21) * 94 + byte - 0x21));
                room = codePoint != 0 ? out.put(codePoint) : out.error();
            } else {
                // Unlike in EUC-JP, a bad trail byte is consumed along with its lead. Only the end
                // is put back, so that the leadByte state meets it and returns.
                state = State::leadByte;
                if (byte == kEndOfQueue) in.restore(1);
                room = out.error();
            }
            break;
        case State::escapeStart:
            if (byte == 0x24 || byte == 0x28) {
                // No pair is pending here, so `lead` is free to hold the first byte after ESC.
                lead = byte;
                state = State::escape;
            } else {
                in.restore(1);
                output = false;
                state = outputState;
                room = out.error();
            }
            break;
        case State::escape: {
            const int escapeLead = lead;
            lead = 0;
            bool known = true;
            State next = State::ascii;
            if (escapeLead == 0x28 && byte == 0x42)
                next = State::ascii;
            else if (escapeLead == 0x28 && byte == 0x4A)
                next = State::roman;
            else if (escapeLead == 0x28 && byte == 0x49)
                next = State::katakana;
            else if (escapeLead == 0x24 && (byte == 0x40 || byte == 0x42))
                next = State::leadByte;
            else
                known = false;
            if (known) {
                state = outputState = next;
                // The new mode is already in force when the error is written, so a repeated switch
                // costs a U+FFFD but not the text after it.
                const bool twoInARow = output;
                output = true;
                if (twoInARow) room = out.error();
            } else {
                // Puts back this byte and the 0x24 or 0x28 before it: in ASCII mode ESC ( X comes
                // out as U+FFFD followed by "(X".
                in.restore(2);
                output = false;
                state = outputState;
                room = out.error();
            }
            break;
        }
        }
        if (!room) return;
    }
}

// Pointers 8836-10715 are the user-defined area U+E000-U+E757.
void decodeShiftJis(std::string_view bytes, Utf8Writer& out) {
    decodeDoubleByte(
        bytes, out,
        [](int byte) -> char32_t {
            if (byte == 0x80) return 0x80;
            if (inRange(byte, 0xA1, 0xDF)) return halfWidthKatakana(byte, 0xA1);
            if (inRange(byte, 0x81, 0x9F) || inRange(byte, 0xE0, 0xFC)) return kLeadByte;
            return 0;
        },
        [](int lead, int byte) -> PairText {
            // 0x7F is no trail byte, so those above it shift by one more to keep the 188 columns
            // contiguous: 0x7E gives 62 and 0x80 gives 63.
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            // The lead bytes have a gap too, filled by single-byte katakana: 0x9F is row 30 and
            // 0xE0 is row 31.
            const int leadOffset = lead < 0xA0 ? 0x81 : 0xC1;
            if (!inRange(byte, 0x40, 0x7E) && !inRange(byte, 0x80, 0xFC)) return {};
            const int pointer = (lead - leadOffset) * 188 + byte - offset;
            // Computed, not looked up: 0xF0 0x40 gives 47 * 188 + 0 = 8836, hence U+E000.
            if (inRange(pointer, 8836, 10715)) return {static_cast<char32_t>(0xE000 - 8836 + pointer)};
            return {index::jis0208(static_cast<std::size_t>(pointer))};
        });
}

} // namespace qh::mime
