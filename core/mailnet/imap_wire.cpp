#include "core/mailnet/imap_wire.hpp"

#include <charconv>
#include <cstdio>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/mailnet/connection_error.hpp"
#include "core/mailnet/words.hpp"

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

std::string imapQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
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
    std::size_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (n > kImapLiteralLimit) return fail(codes::kProtocol);
    f.literal.reserve(n);
    if (auto read = readExactly(reader_, n, f.literal); !read) return std::unexpected(read.error());
    auto rest = wireLine(reader_, kImapRestLimit);
    if (!rest) return std::unexpected(rest.error());
    f.line += ' ';
    f.line += *rest;
    return f;
}

Status ImapWire::command(std::string_view text, std::string_view continuation, const ImapHandler& handler) {
    const std::string tag = imapTag(++counter_);
    std::string out = tag;
    out += ' ';
    out.append(text);
    out += "\r\n";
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
            std::string reply(continuation);
            reply += "\r\n";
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
