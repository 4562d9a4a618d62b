/*
 * Maps pointers, the positions in the index tables of legacy multi-byte encodings, to code points.
 * The plain tables are read by position through lookup, which gives 0 behind the end;
 * gb18030Ranges instead searches a list of run starts, which must be sorted by pointer.
 */
#include "core/mime/internal/encoding_indexes.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qh::mime::index {

namespace {

struct RangeEntry {
    std::uint32_t pointer;
    std::uint32_t codePoint;
};

#include "core/mime/internal/encoding_indexes.inc"

template <typename T, std::size_t N> char32_t lookup(const T (&table)[N], std::size_t pointer) {
    return pointer < N ? static_cast<char32_t>(table[pointer]) : 0;
}

} // namespace

char32_t gb18030(std::size_t pointer) {
    return lookup(kIndexGb18030, pointer);
}

char32_t gb18030Ranges(std::size_t pointer) {
    // Pointers in these gaps belong to no run; without this test they would be counted on from the
    // entry before them.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    // The last entry whose pointer is at most `pointer`; the first entry's
    // pointer is 0, so there always is one.
    const auto* after =
        std::upper_bound(std::begin(kIndexGb18030Ranges), std::end(kIndexGb18030Ranges), pointer,
                         [](std::size_t p, const RangeEntry& e) { return p < e.pointer; });
    const RangeEntry& entry = *std::prev(after);
    // Inside a run both numbers rise together: with an entry of pointer 100 and code point 0x300,
    // pointer 105 gives 0x305.
    return static_cast<char32_t>(entry.codePoint + (pointer - entry.pointer));
}

char32_t big5(std::size_t pointer) {
    return lookup(kIndexBig5, pointer);
}

char32_t jis0208(std::size_t pointer) {
    return lookup(kIndexJis0208, pointer);
}

char32_t jis0212(std::size_t pointer) {
    return lookup(kIndexJis0212, pointer);
}

char32_t eucKr(std::size_t pointer) {
    return lookup(kIndexEucKr, pointer);
}

} // namespace qh::mime::index
