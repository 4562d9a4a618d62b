#pragma once
// The decoders of the WHATWG Encoding Standard, one function each. Every one
// reads the whole of `bytes` as one stream (end of input being the standard's
// end-of-queue) and writes to `out` until the input ends or `out` is full.

#include <string_view>

#include "core/mime/internal/charset_io.hpp"

namespace qh::mime {

void decodeUtf8(std::string_view bytes, Utf8Writer& out);
void decodeUtf16(std::string_view bytes, bool bigEndian, Utf8Writer& out);
void decodeGb18030(std::string_view bytes, Utf8Writer& out);
void decodeBig5(std::string_view bytes, Utf8Writer& out);
void decodeEucJp(std::string_view bytes, Utf8Writer& out);
void decodeIso2022Jp(std::string_view bytes, Utf8Writer& out);
void decodeShiftJis(std::string_view bytes, Utf8Writer& out);
void decodeEucKr(std::string_view bytes, Utf8Writer& out);

} // namespace qh::mime
