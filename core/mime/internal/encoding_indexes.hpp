#pragma once
// The multi-byte indexes of the WHATWG Encoding Standard: the code point of
// a pointer, or 0 when the index has no entry for it (0 is never an entry).

#include <cstddef>

namespace qh::mime::index {

char32_t gb18030(std::size_t pointer);
// The standard's "index gb18030 ranges code point" of the four-byte forms.
char32_t gb18030Ranges(std::size_t pointer);
char32_t big5(std::size_t pointer);
char32_t jis0208(std::size_t pointer);
char32_t jis0212(std::size_t pointer);
char32_t eucKr(std::size_t pointer);

} // namespace qh::mime::index
