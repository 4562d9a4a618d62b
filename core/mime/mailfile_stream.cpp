/*
 * Delivers the bytes of mail files from memory, from a descriptor or from a limited part of
 * another source, and cuts them into line pieces. The sources share one read contract, so they
 * stack: a LimitedSource over a LineReader over a FileSource yields the message behind a first
 * line already consumed. LineReader keeps its unread bytes between start_ and end_ and remembers
 * the end and the error of its source, so nextPiece and read can be mixed without losing bytes.
 */
#include "core/mime/mailfile_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qh {

Result<std::size_t> MemorySource::read(std::span<char> out) {
    const std::size_t n = std::min(out.size(), data_.size());
    std::memcpy(out.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

Result<std::size_t> LimitedSource::read(std::span<char> out) {
    // Also keeps an empty span from reaching inner_, whose read needs a non-empty one.
    if (remaining_ == 0) return 0;
    if (out.size() > remaining_) out = out.first(static_cast<std::size_t>(remaining_));
    auto n = inner_.read(out);
    if (n) remaining_ -= *n;
    return n;
}

Result<FileSource> FileSource::open(const std::string& path) {
    // c_str() would end at the NUL for open(), and a different path would be opened.
    if (path.find('\0') != std::string::npos) return fail(Error::plain("path holds a NUL byte"));
    // O_NONBLOCK keeps a pipe or device that replaced the file from blocking
    // the open; anything but a regular file is refused right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(Error::system("open", errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        return fail(Error::system("stat", err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(Error::plain("not a regular file"));
    }
    return FileSource(fd, static_cast<std::uint64_t>(st.st_size), Instant::fromUnix(st.st_mtime));
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), modified_(other.modified_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        modified_ = other.modified_;
    }
    return *this;
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::read(std::span<char> out) {
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal that interrupts the read before any data arrived is no failure; the read is
        // repeated.
        if (errno != EINTR) return fail(Error::system("read", errno));
    }
}

Status FileSource::seek(std::uint64_t offset) {
    // off_t is signed, so a larger offset would not survive the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return fail(Error::plain("offset out of range"));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(Error::system("seek", errno));
    return {};
}

LineReader::LineReader(ByteSource& source) : source_(source), buffer_(kMailFileBufferBytes) {}

bool LineReader::fill() {
    // failure_ tests true while no error is stored, so !failure_ means the source has failed.
    if (ended_ || !failure_) return false;
    // Makes room behind the unread bytes, but overwrites what earlier pieces view.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    auto n = source_.read(std::span<char>(buffer_).subspan(end_));
    if (!n) {
        failure_ = std::unexpected(std::move(n.error()));
        return false;
    }
    if (*n == 0) {
        ended_ = true;
        return false;
    }
    end_ += *n;
    return true;
}

Result<LinePiece> LineReader::nextPiece() {
    std::size_t scanned = start_;
    for (;;) {
        const char* base = buffer_.data();
        const void* lf = std::memchr(base + scanned, '\n', end_ - scanned);
        std::size_t stop = 0;
        if (lf != nullptr) {
            stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
        } else if (end_ - start_ == buffer_.size()) {
            stop = end_; // the line is longer than the buffer
        } else {
            const std::size_t pending = end_ - start_;
            if (fill()) {
                // For example, 100 unread bytes at 32668 now sit at 0 and the search resumes at
                // 100, so they are not scanned twice.
                scanned = start_ + pending; // fill() moved the pending bytes to the front
                continue;
            }
            if (end_ == start_) {
                if (!failure_) return std::unexpected(failure_.error());
                return LinePiece{{}, atLineStart_};
            }
            // This also holds after a read error: the pending bytes go out first, and the next
            // call returns the error.
            stop = end_; // the last line has no line feed
        }
        const LinePiece piece{std::string_view(base + start_, stop - start_), atLineStart_};
        start_ = stop;
        atLineStart_ = piece.bytes.back() == '\n';
        return piece;
    }
}

Result<std::size_t> LineReader::read(std::span<char> out) {
    if (end_ == start_) {
        if (!failure_) return std::unexpected(failure_.error());
        if (ended_) return 0;
        // With nothing buffered, the bytes go straight to the caller and the buffer stays empty.
        auto n = source_.read(out);
        if (!n) {
            failure_ = std::unexpected(n.error());
            return n;
        }
        if (*n == 0)
            ended_ = true;
        else
            atLineStart_ = out[*n - 1] == '\n';
        return n;
    }
    const std::size_t n = std::min(out.size(), end_ - start_);
    std::memcpy(out.data(), buffer_.data() + start_, n);
    start_ += n;
    // Lets a later nextPiece know whether it begins at a line start.
    atLineStart_ = out[n - 1] == '\n';
    return n;
}

} // namespace qh
