#pragma once
// Splitting of an mbox stream into raw messages, line piece by line piece.
// Separator lines ("From sender Mon Jan  1 00:00:00 2025") start a message and
// belong to none; text before the first separator is dropped; a body line
// quoted as ">From " loses its first ">". Each raw message is cut at
// kMaxFileMessageBytes; what follows is dropped, so memory stays bounded by
// one message buffer and one read buffer whatever the stream holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/mime/decode.hpp"
#include "core/mime/mailfile_stream.hpp"

namespace qh {

// Bytes of one message of a mail file (.eml, .emlx, each message of an .mbox):
// the decoder's raw input bound, so that a message cut here counts as partial.
inline constexpr std::size_t kMaxFileMessageBytes = kMaxRawMessageBytes;

// Whether a line piece at the start of a line is an mbox separator line:
// "From ", a sender word without white space, one or more spaces, a
// three-letter English weekday, a space, anything, a time hh:mm with optional :ss, a space
// and at least one more character. The piece may end with its line feed.
bool isMboxSeparator(std::string_view piece);

class MboxSplitter {
  public:
    // `source` must outlive the splitter. Each raw message is cut at
    // `messageLimit` bytes.
    explicit MboxSplitter(ByteSource& source, std::size_t messageLimit = kMaxFileMessageBytes)
        : reader_(source), limit_(messageLimit) {}

    // The next non-empty raw message, at most kMaxFileMessageBytes long, or
    // nothing at the end of the stream. A read error ends the stream: the
    // message open at that point is still returned. The view stays valid until
    // the next call.
    std::optional<std::string_view> next();
    // Whether the stream may hold more: the last message returned ended at
    // the next separator line rather than at the end of the stream.
    bool more() const { return !finished_; }
    // The byte offset, from the start of the stream, of the separator line
    // that opened the last message returned.
    std::uint64_t offset() const { return messageStart_; }

  private:
    LineReader reader_;
    std::size_t limit_;
    std::string buffer_;
    std::uint64_t position_ = 0;     // bytes of the stream consumed so far
    std::uint64_t separatorAt_ = 0;  // where the separator of the open message starts
    std::uint64_t messageStart_ = 0; // separatorAt_ of the last message returned
    bool open_ = false;              // a separator has been seen
    bool inSeparator_ = false;       // the pieces of a long separator line are being skipped
    bool finished_ = false;
};

} // namespace qh
