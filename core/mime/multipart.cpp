/*
 * Cuts a multipart body into its parts without copying them. next() has findDelimiter go from line
 * start to line start while delimiterAt judges each one; pos_ carries the start of the following
 * part between calls, and done_ makes later calls return nothing. The parts are views into the
 * content, which must outlive them.
 */
#include "core/mime/internal/multipart.hpp"

#include <cstring>

namespace qh::mime {

MultipartSplitter::MultipartSplitter(std::string_view content, std::string_view boundary)
    : content_(content), boundary_(boundary) {
    // A boundary with a line break can never stand on one delimiter line.
    if (boundary_.empty() || boundary_.find_first_of("\r\n") != std::string_view::npos) done_ = true;
}

// `pos` must be a line start no greater than the content size, or n - pos wraps around. `after` is
// set only when a delimiter is found.
MultipartSplitter::Delimiter MultipartSplitter::delimiterAt(std::size_t pos, std::size_t& after) const {
    const std::size_t n = content_.size();
    const std::size_t need = 2 + boundary_.size();
    if (n - pos < need || content_[pos] != '-' || content_[pos + 1] != '-' ||
        std::memcmp(content_.data() + pos + 2, boundary_.data(), boundary_.size()) != 0)
        return Delimiter::None;
    std::size_t i = pos + need;
    Delimiter kind = Delimiter::Part;
    if (i + 2 <= n && content_[i] == '-' && content_[i + 1] == '-') {
        kind = Delimiter::Close;
        i += 2;
    }
    while (i < n && (content_[i] == ' ' || content_[i] == '\t' || content_[i] == '\r'))
        ++i;
    // The rest of the line must be blank. With boundary "a", the line "--ab" is therefore no
    // delimiter, while "--a--" closes.
    if (i < n && content_[i] != '\n') return Delimiter::None;
    after = i < n ? i + 1 : n;
    return kind;
}

MultipartSplitter::Delimiter MultipartSplitter::findDelimiter(std::size_t from, std::size_t& lineStart,
                                                              std::size_t& after) const {
    std::size_t pos = from;
    const std::size_t n = content_.size();
    while (pos < n) {
        const Delimiter kind = delimiterAt(pos, after);
        if (kind != Delimiter::None) {
            lineStart = pos;
            return kind;
        }
        const void* lf = std::memchr(content_.data() + pos, '\n', n - pos);
        if (!lf) break;
        pos = static_cast<std::size_t>(static_cast<const char*>(lf) - content_.data()) + 1;
    }
    return Delimiter::None;
}

std::optional<std::string_view> MultipartSplitter::next() {
    if (done_) return std::nullopt;
    std::size_t lineStart = 0, after = 0;
    if (!started_) {
        started_ = true;
        // Text before the first delimiter line is skipped.
        const Delimiter first = findDelimiter(0, lineStart, after);
        if (first != Delimiter::Part) {
            done_ = true;
            return std::nullopt;
        }
        pos_ = after;
    }
    const std::size_t partStart = pos_;
    if (partStart >= content_.size()) { // the content ends right after a delimiter line
        done_ = true;
        return std::nullopt;
    }
    const Delimiter kind = findDelimiter(partStart, lineStart, after);
    // Without a further delimiter the rest of the content is the last part, so a truncated message
    // still yields its text.
    if (kind == Delimiter::None) {
        done_ = true;
        return content_.substr(partStart);
    }
    // The line break before the delimiter line belongs to the delimiter.
    std::size_t partEnd = lineStart;
    // In "--b\r\n\r\nHi\r\n--b--" the part starts at 5 and the closing line at 11; dropping LF and
    // CR leaves "\r\nHi". The partStart checks keep an empty part from reaching back into the
    // previous delimiter line.
    if (partEnd > partStart && content_[partEnd - 1] == '\n') --partEnd;
    if (partEnd > partStart && content_[partEnd - 1] == '\r') --partEnd;
    // The part before the closing line is still returned; what follows that line is not read.
    if (kind == Delimiter::Close) done_ = true;
    pos_ = after;
    return content_.substr(partStart, partEnd - partStart);
}

} // namespace qh::mime
