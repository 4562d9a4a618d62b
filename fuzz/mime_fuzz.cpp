// libFuzzer target: decodeMIME on arbitrary bytes, cut as the callers cut,
// and the displayed text of an original message on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/mime/decode.hpp"
#include "core/mime/limits.hpp"
#include "core/mime/original_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string_view original = raw.substr(0, qh::kMaxOriginalBytes);
    if (const auto text = qh::originalText(original);
        text && (text->size() > qh::kMaxOriginalTextBytes || !qh::utf8::isValid(*text)))
        std::abort();
    if (raw.size() > qh::kMaxRawMessageBytes) raw = raw.substr(0, qh::kMaxRawMessageBytes);
    const auto message = qh::decodeMIME(raw, qh::Instant{});
    if (message && (message->body.size() > qh::mime::kMaxTextBytes || !qh::utf8::isValid(message->body)))
        std::abort();
    return 0;
}
