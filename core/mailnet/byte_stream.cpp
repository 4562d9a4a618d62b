/*
 * Takes lines and counted blocks out of a connection through one buffer: each reader looks at the
 * buffered bytes with peek() and consumes just what it used, so whatever follows stays for the
 * next call.
 */
#include "core/mailnet/byte_stream.hpp"

#include <algorithm>

#include "core/base/codes.hpp"
#include "core/mailnet/internal/connection_error.hpp"

namespace qh {

// The view points into buffer_ and holds until a later peek() refills it. A refill happens only
// once everything is consumed, so unread bytes are not overwritten.
Result<std::string_view> BufferedReader::peek() {
    if (begin_ == end_) {
        auto got = stream_->readSome(std::span<char>(buffer_.data(), buffer_.size()));
        if (!got) return std::unexpected(connectionError(got.error()));
        begin_ = 0;
        end_ = *got;
    }
    return std::string_view(buffer_.data() + begin_, end_ - begin_);
}

Result<std::string> wireLine(BufferedReader& reader, std::size_t limit) {
    std::string line;
    for (;;) {
        auto chunk = reader.peek();
        if (!chunk) return std::unexpected(chunk.error());
        const auto lf = chunk->find('\n');
        const std::size_t piece = lf == std::string_view::npos ? chunk->size() : lf + 1;
        // Checked before the append, so line never outgrows limit: with limit 10, eight characters
        // plus CR LF pass and nine fail.
        if (line.size() + piece > limit) return fail(codes::kProtocol);
        line.append(chunk->substr(0, piece));
        reader.consume(piece);
        if (lf != std::string_view::npos) break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

namespace {

// Hands `n` bytes to `take` piece by piece, as they arrive.
template <class Take> Status consumeExactly(BufferedReader& reader, std::size_t n, Take take) {
    while (n > 0) {
        auto chunk = reader.peek();
        if (!chunk) return std::unexpected(chunk.error());
        const std::size_t piece = std::min(n, chunk->size());
        take(chunk->substr(0, piece));
        reader.consume(piece);
        n -= piece;
    }
    return {};
}

} // namespace

// On failure out keeps the bytes that arrived before it.
Status readExactly(BufferedReader& reader, std::size_t n, std::string& out) {
    return consumeExactly(reader, n, [&](std::string_view piece) { out.append(piece); });
}

Status skipExactly(BufferedReader& reader, std::size_t n) {
    return consumeExactly(reader, n, [](std::string_view) {});
}

} // namespace qh
