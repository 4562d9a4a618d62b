/*
 * Speaks the client side of SMTP over one connection: a line goes out, a possibly multi-line reply
 * is read, and its code is compared with the expected one. The greeting must be read first; EHLO
 * then fills the extension list that later queries consult, and a TLS upgrade discards that list
 * and asks again. Failures carry the server's reply code when it answered with an unwanted one,
 * and 0 when the transport or the reply format failed.
 */
#include "core/mailnet/smtp_dialogue.hpp"

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/mailnet/internal/connection_error.hpp"

namespace qh {
namespace {

std::unexpected<SmtpFailure> failure(Error error) {
    return std::unexpected(SmtpFailure{0, std::move(error)});
}
std::unexpected<SmtpFailure> refused(const SmtpReply& reply) {
    return std::unexpected(SmtpFailure{reply.code, Error::plain("SMTP reply " + std::to_string(reply.code))});
}

} // namespace

// Doubles a dot that begins a line, so that no line of the text can be read as the lone dot that
// ends the message: ".a" is sent as "..a". The start of the text counts as a line start.
std::string dotStuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + 16);
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

SmtpResult<SmtpReply> readSmtpReply(BufferedReader& reader) {
    SmtpReply r;
    for (;;) {
        // Checked before each read, so a server that keeps sending continuation lines cannot grow
        // the reply without bound.
        if (r.lines.size() == kSmtpReplyLines) return failure(Error::coded(std::string(codes::kProtocol)));
        auto line = wireLine(reader, kSmtpLineLimit);
        if (!line) return failure(line.error());
        const std::string& l = *line;
        if (l.size() < 3 || !isAsciiDigit(l[0]) || !isAsciiDigit(l[1]) || !isAsciiDigit(l[2]) ||
            (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
            return failure(Error::coded(std::string(codes::kProtocol)));
        const int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
        // Each line of one reply must repeat the code of the first.
        if (!r.lines.empty() && code != r.code) return failure(Error::coded(std::string(codes::kProtocol)));
        r.code = code;
        r.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
        // "250-" announces another line, while "250 " or a bare "250" ends the reply.
        if (l.size() == 3 || l[3] == ' ') return r;
    }
}

SmtpResult<SmtpReply> SmtpDialogue::reply() {
    return readSmtpReply(reader_);
}

SmtpResult<SmtpReply> SmtpDialogue::exchange(std::string_view line) {
    // AUTH lines carry credentials: sized once, wiped after the write.
    std::string out;
    const WipeOnExit wipeOut(out);
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    if (auto sent = conn_->writeAll(out); !sent) return failure(sent.error());
    // Wiped now rather than at scope exit, so the credentials do not stay in memory while waiting
    // for the server; the guard above covers the early return.
    wipe(out);
    return reply();
}

SmtpResult<SmtpReply> SmtpDialogue::expect(std::string_view line, int expected) {
    auto r = exchange(line);
    if (r && r->code != expected) return refused(*r);
    return r;
}

SmtpResult<void> SmtpDialogue::greet() {
    auto greeting = reply();
    if (!greeting) return std::unexpected(greeting.error());
    if (greeting->code != 220) return refused(*greeting);
    return hello();
}

SmtpResult<void> SmtpDialogue::hello() {
    // Cleared first, so that after a fallback to HELO or a failure no extension from an earlier
    // greeting remains.
    extensions_.clear();
    auto ehlo = exchange("EHLO localhost");
    if (!ehlo) return std::unexpected(ehlo.error());
    if (ehlo->code == 250) {
        for (std::size_t i = 1; i < ehlo->lines.size(); ++i) {
            const std::string& text = ehlo->lines[i];
            const auto space = text.find(' ');
            extensions_.emplace_back(text.substr(0, space),
                                     space == std::string::npos ? std::string() : text.substr(space + 1));
        }
        return {};
    }
    // A server that answers EHLO with another code gets the older HELO, and the dialogue goes on
    // with no extensions.
    auto helo = expect("HELO localhost", 250);
    if (!helo) return std::unexpected(helo.error());
    return {};
}

bool SmtpDialogue::hasExtension(std::string_view keyword) const {
    for (const auto& [name, parameters] : extensions_)
        if (equalsIgnoreCase(name, keyword)) return true;
    return false;
}

std::string SmtpDialogue::extensionParameters(std::string_view keyword) const {
    for (const auto& [name, parameters] : extensions_)
        if (equalsIgnoreCase(name, keyword)) return parameters;
    return {};
}

SmtpResult<void> SmtpDialogue::startTls(std::string_view name, const TrustRoots* roots) {
    auto r = exchange("STARTTLS");
    if (!r) return std::unexpected(SmtpFailure{0, connectionError(r.error().error)});
    if (r->code != 220) return failure(Error::coded(std::string(codes::kNetwork)));
    // Bytes sent ahead of the handshake would be taken as protected; refuse them.
    if (reader_.buffered() != 0) return failure(Error::coded(std::string(codes::kNetwork)));
    if (auto secured = conn_->startTls(name, roots); !secured)
        return failure(connectionError(secured.error()));
    // What was announced before the handshake was unprotected, so the extensions are asked for
    // anew over TLS.
    return hello();
}

// Sends only the text and its terminator; the DATA command must have been accepted beforehand.
SmtpResult<void> SmtpDialogue::data(std::string_view message) {
    std::string out = dotStuff(message);
    // The closing dot must stand on a line of its own: "Hi" goes out as "Hi", CRLF, ".", CRLF, and
    // an empty message as just the dot line.
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    if (auto sent = conn_->writeAll(out); !sent) return failure(sent.error());
    auto r = reply();
    if (!r) return std::unexpected(r.error());
    if (r->code != 250) return refused(*r);
    return {};
}

} // namespace qh
