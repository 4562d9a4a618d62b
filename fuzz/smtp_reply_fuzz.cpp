// Feeds a server's bytes from memory to the SMTP reply reader, one reply after
// another up to the first failure.
//
// Input layout as in server_input.hpp (byte 2 unused). Checks that every
// reply has a three-digit code and 1 to kSmtpReplyLines lines within the line
// limit, that failures are "protocol" or "network", and that how the stream is
// cut into reads changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/codes.hpp"
#include "core/mailnet/smtp_dialogue.hpp"
#include "server_input.hpp"

namespace {

// Enough for the line count of one reply with long lines, and for lines
// past the line limit.
constexpr std::size_t kMaxText = 64 * qh::kSmtpLineLimit;

struct Trace {
    std::vector<qh::SmtpReply> replies;
    std::string end;
    bool operator==(const Trace& other) const {
        if (end != other.end || replies.size() != other.replies.size()) return false;
        for (std::size_t i = 0; i < replies.size(); ++i)
            if (replies[i].code != other.replies[i].code || replies[i].lines != other.replies[i].lines)
                return false;
        return true;
    }
};

void checkReply(const qh::SmtpReply& reply) {
    if (reply.code < 0 || reply.code > 999) std::abort();
    if (reply.lines.empty() || reply.lines.size() > qh::kSmtpReplyLines) std::abort();
    // A line of at most the limit, line end included, less code and separator.
    for (const auto& line : reply.lines)
        if (line.size() + 5 > qh::kSmtpLineLimit || line.find('\n') != std::string::npos) std::abort();
}

Trace run(const std::string& text, std::size_t piece) {
    qh::fuzzing::ServerStream stream(text, piece);
    qh::BufferedReader reader(stream);
    Trace trace;
    for (;;) {
        auto reply = qh::readSmtpReply(reader);
        if (!reply) {
            if (reply.error().replyCode != 0) std::abort();
            trace.end = reply.error().error.replyCode();
            if (trace.end != qh::codes::kProtocol && trace.end != qh::codes::kNetwork) std::abort();
            return trace;
        }
        checkReply(*reply);
        trace.replies.push_back(std::move(*reply));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto in = qh::fuzzing::serverInput(data, size, kMaxText);
    if (!in) return 0;
    const Trace whole = run(in->text, qh::fuzzing::kWholePiece);
    if (in->piece != qh::fuzzing::kWholePiece && run(in->text, in->piece) != whole) std::abort();
    return 0;
}
