#pragma once
// Byte streams for reading mail files: an abstract source, sources over
// memory, over an open file and over a limited part of another source, and a
// buffered reader that hands out line pieces through a fixed 32 KiB buffer.
// None of them ever holds more than its fixed buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/time.hpp"

namespace qh {

// Read buffer of mail files, and so the longest line piece of an mbox file.
inline constexpr std::size_t kMailFileBufferBytes = 32768;

// A forward-only stream of bytes.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads at most `out.size()` bytes into `out` (which is not empty).
    // Returns the number read; 0 only at the end of the stream; or an error.
    virtual Result<std::size_t> read(std::span<char> out) = 0;
};

// Reads a byte range that the caller keeps alive.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view data) : data_(data) {}
    Result<std::size_t> read(std::span<char> out) override;

  private:
    std::string_view data_;
};

// Passes on at most `limit` bytes of `inner`, then reports the end. `inner`
// must outlive this source.
class LimitedSource final : public ByteSource {
  public:
    LimitedSource(ByteSource& inner, std::uint64_t limit) : inner_(inner), remaining_(limit) {}
    Result<std::size_t> read(std::span<char> out) override;

  private:
    ByteSource& inner_;
    std::uint64_t remaining_;
};

// An open regular file, read-only; closed by the destructor. Move-only.
class FileSource final : public ByteSource {
  public:
    // Opens `path` following symbolic links. Fails when the path cannot be
    // opened, holds a NUL byte, or is not a regular file (a directory, a
    // device, a pipe). Opening never blocks on a pipe or a terminal.
    static Result<FileSource> open(const std::string& path);

    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    Result<std::size_t> read(std::span<char> out) override;
    // Moves the read position to `offset` bytes from the start.
    Status seek(std::uint64_t offset);
    std::uint64_t size() const { return size_; }
    // Modification time in whole seconds.
    Instant modified() const { return modified_; }

  private:
    FileSource(int fd, std::uint64_t size, Instant modified) : fd_(fd), size_(size), modified_(modified) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    Instant modified_;
};

// A piece of a line: the bytes up to and including the next line feed, or
// kMailFileBufferBytes bytes when the line is longer (the rest of such a line
// follows as further pieces, which are not at the start of a line).
struct LinePiece {
    std::string_view bytes; // empty only at the end of the stream
    bool atLineStart = true;
};

// Buffered reading of `source` through one kMailFileBufferBytes buffer.
// `source` must outlive the reader. A read error of the source is sticky: the
// bytes buffered before it are still handed out, then every call returns it.
class LineReader final : public ByteSource {
  public:
    explicit LineReader(ByteSource& source);

    // The next line piece. Its bytes stay valid until the next call.
    Result<LinePiece> nextPiece();

    // Reads buffered bytes first, then from the source.
    Result<std::size_t> read(std::span<char> out) override;

  private:
    // Reads more bytes behind the buffered ones; false at the end or on error.
    bool fill();

    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t start_ = 0; // first buffered byte not yet handed out
    std::size_t end_ = 0;   // one past the last buffered byte
    bool atLineStart_ = true;
    bool ended_ = false;
    Status failure_;
};

} // namespace qh
