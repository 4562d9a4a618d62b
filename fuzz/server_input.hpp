#pragma once
// Shared by the targets of the mail protocols: a server's bytes served from
// memory in pieces of a chosen size, and the input layout that picks the
// piece size and repeats a short input so that it reaches the protocol limits.
//
// Input layout: byte 0 picks the piece size, byte 1 how often the rest is
// repeated (once below 0xF0, then 2, 4, ... 65536 times), byte 2 is left to
// the target; the rest is what the server sends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/codes.hpp"
#include "core/mailnet/byte_stream.hpp"

namespace qh::fuzzing {

// Serves `input` at most `piece` bytes per read; the end of the input is a
// "network" failure, as a closed connection is. Keeps what is written.
class ServerStream final : public ByteStream {
  public:
    ServerStream(std::string_view input, std::size_t piece) : input_(input), piece_(piece) {}

    Result<std::size_t> readSome(std::span<char> into) override {
        if (input_.empty())
            return fail(Error::coded(std::string(codes::kNetwork), Error::plain("end of stream")));
        const std::size_t n = std::min({into.size(), piece_, input_.size()});
        std::memcpy(into.data(), input_.data(), n);
        input_.remove_prefix(n);
        return n;
    }
    Status writeAll(std::string_view bytes) override {
        written.append(bytes);
        return {};
    }

    std::string written;

  private:
    std::string_view input_;
    std::size_t piece_;
};

// Reads the whole input at once: larger than any read buffer.
inline constexpr std::size_t kWholePiece = std::size_t{1} << 30;

struct ServerInput {
    std::size_t piece = kWholePiece;
    std::uint8_t flags = 0;
    std::string text;
};

// The layout above; repeats stop before `maxText` bytes. Inputs of more than
// 64 KiB are not read byte by byte, to keep each run short.
inline std::optional<ServerInput> serverInput(const std::uint8_t* data, std::size_t size,
                                              std::size_t maxText) {
    if (size < 3) return std::nullopt;
    static constexpr std::size_t kPieces[] = {1, 2, 3, 7, 64, 1000, 8191, 8192, kWholePiece};
    static constexpr std::size_t kMaxBytewiseText = 65536;
    ServerInput in;
    in.piece = kPieces[data[0] % std::size(kPieces)];
    in.flags = data[2];
    const std::string_view unit(reinterpret_cast<const char*>(data) + 3, size - 3);
    // Most inputs are taken once; the top sixteen values double the count.
    const std::size_t wanted = data[1] < 0xF0 ? 1 : std::size_t{2} << (data[1] - 0xF0);
    const std::size_t repeat = std::max<std::size_t>(1, std::min(wanted, maxText / size));
    in.text.reserve(unit.size() * repeat);
    for (std::size_t i = 0; i < repeat; ++i)
        in.text.append(unit);
    if (in.piece < 3 && in.text.size() > kMaxBytewiseText) in.piece = 3;
    return in;
}

} // namespace qh::fuzzing
