// libFuzzer target: every character-set decoder on arbitrary bytes. The first
// byte picks the encoding, the second a smaller output limit. The text must
// be valid UTF-8 within the limit, and the cut text a prefix of the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/mime/internal/charset.hpp"

namespace {

constexpr const char* kLabels[] = {"utf-8",          "ibm866",      "iso-8859-2",   "iso-8859-8-i",
                                   "koi8-u",         "windows-874", "windows-1252", "windows-1253",
                                   "x-mac-cyrillic", "gbk",         "gb18030",      "big5",
                                   "euc-jp",         "iso-2022-jp", "shift_jis",    "euc-kr",
                                   "replacement",    "utf-16be",    "utf-16le",     "x-user-defined"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const char* label = kLabels[data[0] % std::size(kLabels)];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const qh::mime::Encoding* encoding = qh::mime::encodingForLabel(label);
    if (encoding == nullptr) std::abort();
    const std::string whole = qh::mime::decodeToUtf8(*encoding, bytes, SIZE_MAX);
    const std::size_t limit = data[1];
    const std::string cut = qh::mime::decodeToUtf8(*encoding, bytes, limit);
    if (!qh::utf8::isValid(whole) || !qh::utf8::isValid(cut) || cut.size() > limit || !whole.starts_with(cut))
        std::abort();
    return 0;
}
