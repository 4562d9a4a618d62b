// Feeds a server's responses from memory to the IMAP wire: the greeting
// frame, then commands up to the first failure. Each command's handler takes
// from a frame what the inbox reader takes (UIDVALIDITY, SEARCH numbers, and
// UID, INTERNALDATE and RFC822.SIZE of a FETCH with a literal).
//
// Input layout as in server_input.hpp; bit 0 of byte 2 gives the first
// command a continuation. Checks that every frame stays within the wire's
// limits, that a literal comes only with a FETCH line, that a command sees at
// most kImapFrameLimit frames, that failures are "protocol", "network" or a
// rejection, and that how the stream is cut into reads changes nothing.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/mailnet/imap_wire.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mailnet/internal/mail_time.hpp"
#include "core/mailnet/internal/words.hpp"
#include "server_input.hpp"

namespace {

using qh::ImapFrame;

constexpr int kCommands = 12;
constexpr std::string_view kContinuation = "AHVzZXIAc2VjcmV0";
// Enough to pass the line limit once and the literal limit twice.
constexpr std::size_t kMaxText = qh::kImapLineLimit + 2 * qh::kImapLiteralLimit;

const qh::MailnetPatterns& patterns() {
    static const auto compiled = qh::compileMailnetPatterns();
    if (!compiled) std::abort();
    return **compiled;
}

std::string_view view(const re2::StringPiece& piece) {
    return {piece.data(), piece.size()};
}

// uint32Number against a plain reading of the digits.
std::uint32_t number(std::string_view digits) {
    const std::uint32_t n = qh::uint32Number(digits);
    std::uint64_t want = 0;
    const bool allDigits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (allDigits) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
        if (ec == std::errc::result_out_of_range || want > 0xFFFFFFFFULL) want = 0xFFFFFFFFULL;
    }
    if (n != want) std::abort();
    return n;
}

// What one run saw: every frame and what was taken from it, every command's
// outcome, and the bytes the wire wrote.
struct Trace {
    std::vector<std::string> events;
    std::string written;
    bool operator==(const Trace&) const = default;
};

void checkFrame(const ImapFrame& f) {
    if (f.literal.size() > qh::kImapLiteralLimit) std::abort();
    if (f.line.size() >= qh::kImapLineLimit + qh::kImapRestLimit) std::abort();
    if (f.line.find('\n') != std::string::npos) std::abort();
    if (!f.literal.empty() && !re2::RE2::PartialMatch(f.line, *patterns().fetchLine)) std::abort();
}

// The inbox reader's readings of one frame, written into the trace.
std::string readItems(const ImapFrame& f) {
    const auto& p = patterns();
    std::string items;
    re2::StringPiece digits;
    if (re2::RE2::PartialMatch(f.line, *p.uidValidity, &digits))
        items += " validity=" + std::to_string(number(view(digits)));
    const auto words = qh::splitWords(f.line);
    if (words.size() >= 2 && words[0] == "*" && qh::equalsIgnoreCase(words[1], "SEARCH"))
        for (std::size_t i = 2; i < words.size(); ++i)
            items += " " + std::to_string(number(words[i]));
    if (!f.literal.empty() && re2::RE2::PartialMatch(f.line, *p.uid, &digits)) {
        items += " uid=" + std::to_string(number(view(digits)));
        re2::StringPiece date;
        if (re2::RE2::PartialMatch(f.line, *p.internalDate, &date))
            if (const auto received = qh::parseInternalDate(view(date)))
                items += " date=" + std::to_string(received->unixSeconds);
        re2::StringPiece size;
        if (re2::RE2::PartialMatch(f.line, *p.size, &size)) {
            std::int64_t total = 0;
            std::from_chars(size.data(), size.data() + size.size(), total);
            items += " size=" + std::to_string(total);
        }
    }
    return items;
}

std::string outcome(const qh::Status& status) {
    if (status) return "ok";
    if (qh::isCommandRejected(status.error())) return "rejected";
    const std::string code = status.error().replyCode();
    if (code != qh::codes::kProtocol && code != qh::codes::kNetwork) std::abort();
    return code;
}

Trace run(const qh::fuzzing::ServerInput& in, std::size_t piece) {
    qh::fuzzing::ServerStream stream(in.text, piece);
    qh::ImapWire wire(stream, patterns());
    Trace trace;
    auto greeting = wire.frame();
    if (!greeting) {
        trace.events.push_back(outcome(qh::Status(std::unexpected(greeting.error()))));
        return trace;
    }
    checkFrame(*greeting);
    trace.events.push_back(greeting->line + '\0' + greeting->literal);
    for (int i = 0; i < kCommands; ++i) {
        const bool withContinuation = i == 0 && (in.flags & 1) != 0;
        int frames = 0;
        auto status = wire.command(withContinuation ? "AUTHENTICATE PLAIN" : "NOOP",
                                   withContinuation ? kContinuation : std::string_view{},
                                   [&](const ImapFrame& f) -> qh::Status {
                                       checkFrame(f);
                                       if (++frames > qh::kImapFrameLimit) std::abort();
                                       trace.events.push_back(f.line + '\0' + f.literal + readItems(f));
                                       return {};
                                   });
        trace.events.push_back(outcome(status));
        if (!status) break;
    }
    trace.written = stream.written;
    return trace;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto in = qh::fuzzing::serverInput(data, size, kMaxText);
    if (!in) return 0;
    const Trace whole = run(*in, qh::fuzzing::kWholePiece);
    if (in->piece != qh::fuzzing::kWholePiece && run(*in, in->piece) != whole) std::abort();
    // The continuation goes out at most once.
    if (whole.written.find(kContinuation) != whole.written.rfind(kContinuation)) std::abort();
    return 0;
}
