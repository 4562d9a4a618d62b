#include "core/mime/mailfile_mbox.hpp"

#include <re2/re2.h>

namespace qh {

namespace {

const RE2& separatorPattern() {
    // Latin-1 makes every byte one character, so that bytes that are not
    // valid UTF-8 still count as part of the sender word or the free text.
    // More than one space may follow the sender word: list archivers write
    // "From sender  Sun Sep  3 17:38:56 2017".
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        return RE2(R"(^From \S+ +(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) .+\d{2}:\d{2}(?::\d{2})? .+)", options);
    }();
    return pattern;
}

constexpr std::string_view kSeparatorStart = "From ";
constexpr std::string_view kQuotedFrom = ">From ";

} // namespace

bool isMboxSeparator(std::string_view piece) {
    if (!piece.starts_with(kSeparatorStart)) return false;
    return RE2::PartialMatch(piece, separatorPattern());
}

std::optional<std::string_view> MboxSplitter::next() {
    if (finished_) return std::nullopt;
    buffer_.clear();
    for (;;) {
        auto piece = reader_.nextPiece();
        if (!piece || piece->bytes.empty()) {
            finished_ = true;
            messageStart_ = separatorAt_;
            if (open_ && !buffer_.empty()) return std::string_view(buffer_);
            return std::nullopt;
        }
        std::string_view bytes = piece->bytes;
        const std::uint64_t at = position_;
        position_ += bytes.size();
        if (piece->atLineStart) {
            inSeparator_ = false;
            if (isMboxSeparator(bytes)) {
                inSeparator_ = bytes.back() != '\n';
                const bool ready = open_ && !buffer_.empty();
                open_ = true;
                messageStart_ = separatorAt_;
                separatorAt_ = at;
                if (ready) return std::string_view(buffer_);
                continue;
            }
        } else if (inSeparator_) {
            continue; // the rest of an overlong separator line
        }
        if (!open_ || buffer_.size() >= limit_) continue;
        if (piece->atLineStart && bytes.starts_with(kQuotedFrom)) bytes.remove_prefix(1);
        buffer_.append(bytes.substr(0, limit_ - buffer_.size()));
    }
}

} // namespace qh
