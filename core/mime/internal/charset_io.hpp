#pragma once
// Both sides of the character-set decoders: the input as the standard's I/O
// queue of bytes, and UTF-8 output that stops growing at a byte limit, so
// that no decoder reads further than needed.

#include <cstddef>
#include <string>
#include <string_view>

namespace qh::mime {

class Utf8Writer {
  public:
    explicit Utf8Writer(std::size_t limit) : limit_(limit) {}

    // Appends `cp` (a scalar value). Returns false, and refuses this and
    // every later character, once `cp` would pass the limit.
    bool put(char32_t cp) {
        const std::size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (full_ || out_.size() + len > limit_) return refuse();
        if (len == 1) {
            out_ += static_cast<char>(cp);
        } else if (len == 2) {
            const char b[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
            out_.append(b, 2);
        } else if (len == 3) {
            const char b[] = {static_cast<char>(0xE0 | (cp >> 12)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
            out_.append(b, 3);
        } else {
            const char b[] = {
                static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
            out_.append(b, 4);
        }
        return true;
    }

    // U+FFFD for a decoding error.
    bool error() { return put(0xFFFD); }

    // Appends a run of ASCII bytes, as much of it as fits; false when not
    // all of it did, and then nothing more.
    bool putAscii(std::string_view ascii) {
        const std::size_t fits = room();
        if (ascii.size() > fits) {
            out_.append(ascii.substr(0, fits));
            return refuse();
        }
        out_.append(ascii);
        return true;
    }

    bool full() const { return full_; }
    std::size_t room() const { return full_ ? 0 : limit_ - out_.size(); }
    void reserve(std::size_t bytes) { out_.reserve(bytes < limit_ ? bytes : limit_); }
    std::string take() { return std::move(out_); }

  private:
    bool refuse() {
        full_ = true;
        return false;
    }

    std::string out_;
    std::size_t limit_;
    bool full_ = false;
};

// The end of the input, read as one more item after the last byte.
inline constexpr int kEndOfQueue = -1;

inline bool inRange(int byte, int low, int high) {
    return byte >= low && byte <= high;
}
inline bool isAsciiByte(int byte) {
    return inRange(byte, 0x00, 0x7F);
}

// The bytes to decode as the standard's I/O queue. Everything a decoder puts
// back was read just before, so restoring is a step back.
class ByteQueue {
  public:
    explicit ByteQueue(std::string_view bytes) : bytes_(bytes) {}

    // The next byte (0-255), or kEndOfQueue once the input is used up.
    int read() {
        const int item = pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_]) : kEndOfQueue;
        ++pos_;
        return item;
    }
    // Puts the last `count` items read back in front of the queue.
    void restore(std::size_t count) { pos_ -= count; }

    // Reads the run of bytes up to the first for which `passes` is false.
    template <typename Predicate> std::string_view readRun(Predicate passes) {
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && passes(static_cast<unsigned char>(bytes_[pos_])))
            ++pos_;
        return bytes_.substr(start, pos_ - start);
    }
    // Reads the run of ASCII bytes, for decoders whose current state passes
    // ASCII through unchanged.
    std::string_view readAsciiRun() {
        return readRun([](unsigned char b) { return b < 0x80; });
    }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// The end of a lead byte and `byte`: `codePoint`, or U+FFFD when that is 0,
// and then an ASCII `byte` is read again. False when `out` is full.
inline bool putPairOrError(char32_t codePoint, int byte, ByteQueue& in, Utf8Writer& out) {
    if (codePoint != 0) return out.put(codePoint);
    if (isAsciiByte(byte)) in.restore(1);
    return out.error();
}

} // namespace qh::mime
