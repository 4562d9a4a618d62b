// Feeds mbox streams from memory to the splitter and to mboxMessages.
//
// Input layout: byte 0 picks the read size of the chunked stream, byte 1 how
// often the rest is repeated (so that short inputs reach the 32 KiB line
// pieces and the 128 KiB message cut), byte 2 the number of messages allowed;
// the rest is the mbox text. Checks that the split does not depend on how the
// stream is chunked, agrees with a plain reference over the whole text, and
// that every raw message stays within its bound and is reported at the offset
// of its separator line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/mime/mailfile.hpp"

namespace {

// Delivers its data at most `chunk` bytes per read.
class ChunkedSource final : public qh::ByteSource {
  public:
    ChunkedSource(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}
    qh::Result<std::size_t> read(std::span<char> out) override {
        const std::size_t n = std::min({out.size(), chunk_, data_.size()});
        std::memcpy(out.data(), data_.data(), n);
        data_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view data_;
    std::size_t chunk_;
};

// Each raw message with the offset of its separator line.
using Split = std::vector<std::pair<std::string, std::uint64_t>>;

Split split(qh::ByteSource& source) {
    qh::MboxSplitter splitter(source);
    Split out;
    while (auto raw = splitter.next()) {
        if (raw->empty() || raw->size() > qh::kMaxFileMessageBytes) std::abort();
        out.emplace_back(*raw, splitter.offset());
    }
    return out;
}

// The same rules applied to text held whole: every line cut into read-buffer
// sized pieces, without any streaming.
Split referenceSplit(std::string_view text) {
    Split out;
    std::string message;
    std::uint64_t separatorAt = 0;
    bool open = false;
    bool inSeparator = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        for (std::size_t p = pos; p < end; p += qh::kMailFileBufferBytes) {
            std::string_view piece = text.substr(p, std::min(qh::kMailFileBufferBytes, end - p));
            const bool lineStart = p == pos;
            if (lineStart) inSeparator = false;
            if (lineStart && qh::isMboxSeparator(piece)) {
                if (open && !message.empty()) out.emplace_back(std::exchange(message, {}), separatorAt);
                separatorAt = p;
                open = true;
                inSeparator = true;
                continue;
            }
            if (inSeparator || !open) continue;
            if (lineStart && piece.starts_with(">From ")) piece.remove_prefix(1);
            message.append(piece.substr(0, qh::kMaxFileMessageBytes -
                                               std::min(message.size(), qh::kMaxFileMessageBytes)));
        }
        pos = end;
    }
    if (open && !message.empty()) out.emplace_back(message, separatorAt);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static constexpr std::size_t kChunks[] = {1, 2, 3, 7, 64, 1000, 4096, 32767, 32768, 32769};
    // Enough to pass the message cut twice; byte-wise reads only for short text.
    static constexpr std::size_t kMaxText = 2 * qh::kMaxFileMessageBytes + qh::kMailFileBufferBytes;
    static constexpr std::size_t kMaxBytewiseText = 65536;
    std::size_t chunk = kChunks[data[0] % std::size(kChunks)];
    const std::size_t repeat = std::max<std::size_t>(1, std::min<std::size_t>(1 + data[1], kMaxText / size));
    const std::size_t allowed = data[2];
    const std::string_view unit(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::string text;
    text.reserve(unit.size() * repeat);
    for (std::size_t i = 0; i < repeat; ++i)
        text.append(unit);
    if (chunk < 3 && text.size() > kMaxBytewiseText) chunk = 3;

    qh::MemorySource whole(text);
    ChunkedSource chunked(text, chunk);
    const auto pieces = split(whole);
    if (pieces != split(chunked) || pieces != referenceSplit(text)) std::abort();

    qh::MemorySource again(text);
    const auto messages = qh::mboxMessages(again, allowed);
    if (messages.size() > allowed) std::abort();
    return 0;
}
