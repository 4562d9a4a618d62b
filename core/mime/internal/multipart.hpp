#pragma once
// Multipart splitter (RFC 2046): the raw body parts between the delimiter
// lines "--boundary" of a multipart body, without decoding anything.

#include <optional>
#include <string_view>

namespace qh::mime {

// Walks the parts of `content` one at a time. A delimiter line is "--" and
// the boundary at the start of a line, then optionally "--" (the close
// delimiter), then only blanks up to the line end. The preamble before the
// first delimiter and the epilogue after the close delimiter are skipped. A
// part ends before the line break that precedes the next delimiter line; a
// last part without a following delimiter runs to the end of the content.
// Views into `content`, which must outlive the splitter. Linear time.
class MultipartSplitter {
  public:
    MultipartSplitter(std::string_view content, std::string_view boundary);

    // The next part (its header block and body), or nothing when there are no
    // more parts.
    std::optional<std::string_view> next();

  private:
    enum class Delimiter { None, Part, Close };
    // Whether a delimiter line starts at `pos` (a line start); sets `after`
    // to the start of the following line.
    Delimiter delimiterAt(std::size_t pos, std::size_t& after) const;
    // The next delimiter line at a line start at or after `from`; sets
    // `lineStart`, `after` and returns its kind (None when there is none).
    Delimiter findDelimiter(std::size_t from, std::size_t& lineStart, std::size_t& after) const;

    std::string_view content_;
    std::string_view boundary_;
    std::size_t pos_ = 0; // start of the next part
    bool started_ = false;
    bool done_ = false;
};

} // namespace qh::mime
