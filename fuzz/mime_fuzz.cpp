// libFuzzer target: decodeMIME on arbitrary bytes, cut as the callers cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/mime/decode.hpp"
#include "core/mime/limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (raw.size() > qh::kMaxRawMessageBytes) raw = raw.substr(0, qh::kMaxRawMessageBytes);
    const auto message = qh::decodeMIME(raw, qh::Instant{});
    if (message && (message->body.size() > qh::mime::kMaxTextBytes || !qh::utf8::isValid(message->body)))
        std::abort();
    return 0;
}
