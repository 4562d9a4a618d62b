// libFuzzer target: the HTML reducer on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/mime/internal/html_text.hpp"
#include "core/mime/limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    // Longer input is cut to the decoded part limit. The cut may fall inside a multi-byte
    // character, and the reducer must still return valid UTF-8 within its own text limit.
    if (html.size() > qh::mime::kMaxDecodedPartBytes) html = html.substr(0, qh::mime::kMaxDecodedPartBytes);
    const std::string text = qh::mime::htmlText(html);
    if (text.size() > qh::mime::kMaxTextBytes || !qh::utf8::isValid(text)) std::abort();
    return 0;
}
