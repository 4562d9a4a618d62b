#pragma once
// The client side of an SMTP dialogue (RFC 5321) over one connection: replies
// of one or more lines, EHLO with HELO as the fallback, STARTTLS, AUTH
// exchanges, and the message data with dot-stuffing. Failures keep the
// server's reply code, so the sender can tell a refusal from a broken
// connection (smtpFailure in code_mail.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/mailnet/connection.hpp"

namespace qh {

// Longest reply line, line feed included, and most lines in one reply.
inline constexpr std::size_t kSmtpLineLimit = 4096;
inline constexpr std::size_t kSmtpReplyLines = 128;

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines; // the text of each line after the code and its separator
};

// A failed step: `replyCode` is the server's refusal (0 when the failure is
// not a reply), `error` what went wrong.
struct SmtpFailure {
    int replyCode = 0;
    Error error;
};
template <class T> using SmtpResult = std::expected<T, SmtpFailure>;

// Reads one reply from `reader`, as SmtpDialogue::reply describes.
SmtpResult<SmtpReply> readSmtpReply(BufferedReader& reader);

class SmtpDialogue {
  public:
    explicit SmtpDialogue(Connection& conn) : conn_(&conn), reader_(conn) {}

    // Reads one reply. A line that is not "ddd", "ddd text" or "ddd-text",
    // lines with different codes, or more than kSmtpReplyLines lines fail
    // with "protocol"; a longer line with "protocol" too.
    SmtpResult<SmtpReply> reply();
    // Writes `line` and CR LF (the written copy is wiped), then reads the reply.
    SmtpResult<SmtpReply> exchange(std::string_view line);
    // Like exchange, but a reply other than `expected` fails with its code.
    SmtpResult<SmtpReply> expect(std::string_view line, int expected);

    // Reads the 220 greeting and greets: EHLO localhost, or HELO localhost if
    // EHLO is refused. Keeps the announced extensions (keyword, parameters as
    // sent); keywords are compared without regard to letter case.
    SmtpResult<void> greet();
    SmtpResult<void> hello();
    bool hasExtension(std::string_view keyword) const;
    // The parameters of an extension ("" when it has none or is missing).
    std::string extensionParameters(std::string_view keyword) const;

    // STARTTLS and the TLS handshake against `name`; greets again after it.
    SmtpResult<void> startTls(std::string_view name, const TrustRoots* roots);

    // Sends `message` (lines ended by CR LF) dot-stuffed, then the final dot
    // line, and reads the reply; anything but 250 fails with its code.
    SmtpResult<void> data(std::string_view message);

  private:
    Connection* conn_;
    BufferedReader reader_;
    std::vector<std::pair<std::string, std::string>> extensions_;
};

// Doubles the dot at the start of every line (RFC 5321 section 4.5.2).
std::string dotStuff(std::string_view message);

} // namespace qh
