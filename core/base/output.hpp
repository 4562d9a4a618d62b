#pragma once
// The one line writer on the core's standard output. Every reply, event and
// vault request goes through `send`; the lock is held only while one line is
// written, so lines never interleave. Write failures are not reported: when
// the reading end is closed, the write raises SIGPIPE and ends the process.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace qh {

class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes `json` (one encoded value) followed by a line feed.
    void send(std::string_view json);
    // As send, for a line that carries a secret: the writer's own copy of the
    // line is wiped once it is written.
    void sendSecret(std::string_view json);

    // {"event":name,"data":dataJson}
    void event(std::string_view name, std::string_view dataJson);

    // {"id":id,"ok":true,"data":...} or {"id":id,"ok":false,"code":...}; the
    // code is the first code along the error's chain, else "internal".
    void reply(std::uint64_t id, const Result<std::string>& dataJson);

  private:
    void write(std::string_view json, bool secret);
    int fd_;
    std::mutex mu_;
};

// The encoded lines, for callers and tests that need the text itself.
[[nodiscard]] std::string encodeEvent(std::string_view name, std::string_view dataJson);
[[nodiscard]] std::string encodeReply(std::uint64_t id, const Result<std::string>& dataJson);

} // namespace qh
