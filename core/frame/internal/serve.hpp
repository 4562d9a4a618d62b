#pragma once
// The bridge's reading loop: JSON lines on standard input, each request run as
// its own task (at most 12 at once), vault results handed over on the reading
// thread, every line out through the one Output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bridge_limits.hpp"
#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/json_reader.hpp"
#include "core/base/output.hpp"
#include "core/vault/vault.hpp"

namespace qh {

inline constexpr std::size_t kInitialLineBuffer = 65536;
// A line may hold at most kMaxLineBytes - 1 bytes before its line feed.
inline constexpr std::size_t kMaxLineBytes = limits::kRequestLineBuffer;
inline constexpr std::ptrdiff_t kRequestSlots = 12;

// Reads lines from a file descriptor: a line ends at LF, a CR right before it
// is dropped, a last line without LF still counts.
class RequestLineReader {
  public:
    enum class Status { Line, End, TooLong };
    explicit RequestLineReader(int fd) : fd_(fd) { buffer_.reserve(kInitialLineBuffer); }
    [[nodiscard]] Status next(std::string& line);

  private:
    // Reads more input behind the unread part; marks the end at end or failure.
    void fill();
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
};

struct BridgeHandlers {
    // Starts the long-running tasks (synchronisation poller, expiry ticker).
    std::function<void(const CancelToken&)> start;
    // Hands a vault result to the waiting request.
    std::function<void(std::uint64_t vaultId, VaultResult result)> deliver;
    // Runs one request; returns the reply's data as encoded JSON, or an error.
    // Whatever it throws is answered as an uncoded failure ("internal").
    using Handle = std::function<Result<std::string>(const CancelToken&, std::string_view action,
                                                     const std::optional<json::Value>& args)>;
    Handle handle;
    // Optional: called by each request task as its last step, after its reply
    // is written and its slot given back (for observers such as tests).
    std::function<void()> taskEnded;
};

// Runs until the input ends, fails, or a line exceeds the limit; then cancels
// the loop's token and returns. Request tasks still running are abandoned.
// Each request task writes exactly one reply and then gives its slot back,
// also when its handler throws.
void serve(int inputFd, Output& out, const BridgeHandlers& handlers);

} // namespace qh
