#include "core/mailnet/imap_wire.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/mailnet/internal/connection_error.hpp"
#include "core/mailnet/internal/words.hpp"

namespace qh {
namespace {

// The status word of a tagged completion: its second word.
bool completedOk(std::string_view line) {
    const auto words = splitWords(line);
    return words.size() >= 2 && equalsIgnoreCase(words[1], "OK");
}

} // namespace

bool isCommandRejected(const Error& error) {
    return error.code().empty() && error.message() == kCommandRejected;
}

std::string imapTag(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "M%04lld", static_cast<long long>(n));
    return buf;
}

void appendImapQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

std::string imapQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendImapQuoted(out, text);
    return out;
}

Result<ImapFrame> ImapWire::frame() {
    ImapFrame f;
    auto line = wireLine(reader_, kImapLineLimit);
    if (!line) return std::unexpected(line.error());
    f.line = std::move(*line);
    re2::StringPiece digits;
    if (!re2::RE2::PartialMatch(f.line, *patterns_->literal, &digits) ||
        !re2::RE2::PartialMatch(f.line, *patterns_->fetchLine))
        return f;
    // The first literal is the frame's. A further literal of the same response
    // is read as data and dropped, so that none of its bytes can pass for a
    // response line (a forged completion or FETCH). The remainders after the
    // literals share one budget of kImapRestLimit bytes.
    std::size_t restBudget = kImapRestLimit;
    std::string rest; // holds the digits of the next marker
    for (bool first = true;; first = false) {
        std::size_t n = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (n > literalLimit_) return fail(codes::kProtocol);
        if (first) f.literal.reserve(n);
        if (auto read = first ? readExactly(reader_, n, f.literal) : skipExactly(reader_, n); !read)
            return std::unexpected(read.error());
        auto next = wireLine(reader_, restBudget);
        if (!next) return std::unexpected(next.error());
        rest = std::move(*next);
        restBudget -= std::min(restBudget, rest.size() + 1); // the line feed counts too
        f.line += ' ';
        f.line += rest;
        if (!re2::RE2::PartialMatch(rest, *patterns_->literal, &digits)) return f;
    }
}

Status ImapWire::command(std::string_view text, std::string_view continuation, const ImapHandler& handler) {
    const std::string tag = imapTag(++counter_);
    // A command line may hold a password (LOGIN): sized once, wiped after use.
    std::string out;
    const WipeOnExit wipeOut(out);
    out.reserve(tag.size() + 1 + text.size() + 2);
    out.append(tag).append(1, ' ').append(text).append("\r\n");
    if (auto sent = conn_->writeAll(out); !sent) return std::unexpected(connectionError(sent.error()));
    bool pending = !continuation.empty();
    const std::string tagged = tag + ' ';
    for (int i = 0; i < kImapFrameLimit; ++i) {
        auto f = frame();
        if (!f) return std::unexpected(f.error());
        const std::string_view line = f->line;
        if (line.starts_with(tagged)) {
            if (!completedOk(line)) return fail(Error::plain(std::string(kCommandRejected)));
            return handler ? handler(*f) : Status{};
        }
        if (line.starts_with('+')) {
            if (!pending) return fail(codes::kProtocol);
            // The continuation carries the credentials of AUTHENTICATE.
            std::string reply;
            const WipeOnExit wipeReply(reply);
            reply.reserve(continuation.size() + 2);
            reply.append(continuation).append("\r\n");
            if (auto sent = conn_->writeAll(reply); !sent)
                return std::unexpected(connectionError(sent.error()));
            pending = false;
            continue;
        }
        if (startsWithIgnoreCase(line, "* BYE")) return fail(codes::kNetwork);
        if (handler)
            if (auto handled = handler(*f); !handled) return handled;
    }
    return fail(codes::kProtocol);
}

} // namespace qh
