#pragma once
// A connection as the protocol layers see it: a byte stream that reads what is
// there and writes everything, and a buffered line reader over it.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace qh {

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Reads at least one byte into `into` (which is not empty). The end of the
    // stream is a failure, like any other; failures are coded "tls", "timeout"
    // or "network" (see connectionError).
    virtual Result<std::size_t> readSome(std::span<char> into) = 0;
    // Writes all of `bytes` at once, unbuffered.
    virtual Status writeAll(std::string_view bytes) = 0;
};

// Every read of a protocol goes through one buffer of this size.
inline constexpr std::size_t kReaderBufferBytes = 8192;

class BufferedReader {
  public:
    explicit BufferedReader(ByteStream& stream) : stream_(&stream) {}

    // The buffered bytes not yet consumed; refills from the stream when empty.
    Result<std::string_view> peek();
    void consume(std::size_t n) { begin_ += n; }
    // Bytes buffered but not consumed (e.g. to refuse data sent ahead of a
    // STARTTLS upgrade).
    std::size_t buffered() const { return end_ - begin_; }

  private:
    ByteStream* stream_;
    std::array<char, kReaderBufferBytes> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

// Reads one line of at most `limit` bytes, its line feed included, and
// returns it without its trailing run of CR and LF bytes. A longer line fails
// with "protocol"; a read failure passes through (bytes gathered are dropped).
Result<std::string> wireLine(BufferedReader& reader, std::size_t limit);

// Reads exactly `n` bytes into `out` (appended).
Status readExactly(BufferedReader& reader, std::size_t n, std::string& out);
// Reads exactly `n` bytes and drops them.
Status skipExactly(BufferedReader& reader, std::size_t n);

} // namespace qh
