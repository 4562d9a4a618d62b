#pragma once
// A byte stream for unit tests: serves scripted input in pieces of a chosen
// size (one byte at a time, or whole) and records what is written.

#include <algorithm>
#include <string>

#include "core/base/codes.hpp"
#include "core/mailnet/byte_stream.hpp"

namespace qh::testing {

class FakeStream final : public ByteStream {
  public:
    explicit FakeStream(std::string input, std::size_t piece = 1 << 20)
        : input_(std::move(input)), piece_(piece) {}

    Result<std::size_t> readSome(std::span<char> into) override {
        if (pos_ == input_.size())
            return fail(Error::coded(std::string(codes::kNetwork), Error::plain("end of stream")));
        const std::size_t n = std::min({into.size(), piece_, input_.size() - pos_});
        std::copy_n(input_.data() + pos_, n, into.data());
        pos_ += n;
        return n;
    }
    Status writeAll(std::string_view bytes) override {
        written += bytes;
        return {};
    }

    std::string written;

  private:
    std::string input_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

} // namespace qh::testing
