#pragma once
// The lowest layer of the IMAP client: tagged commands and their response
// frames over one open, encrypted connection. One wire per connection, used
// by one task; it never closes the connection and is not used again after a
// failure. Failures: "protocol" for broken limits and rules below,
// "network"/"timeout"/"tls" from the connection, "network" for an untagged
// BYE, and commandRejected for a tagged completion other than OK.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/mailnet/byte_stream.hpp"
#include "core/mailnet/patterns.hpp"

namespace qh {

// Longest response line, line feed included.
inline constexpr std::size_t kImapLineLimit = 1048576;
// Longest remainder of a response after its literal, line feed included.
inline constexpr std::size_t kImapRestLimit = 4096;
// Largest literal read.
inline constexpr std::size_t kImapLiteralLimit = 131072;
// Response frames per command before its completion must have arrived.
inline constexpr int kImapFrameLimit = 8000;

// The text of a rejected command; it carries no code, callers replace it.
inline constexpr std::string_view kCommandRejected = "IMAP command rejected";
bool isCommandRejected(const Error& error);

// One response: the line without its line end (after a literal, the line, one
// space and the rest of the response), and the literal (empty if none).
struct ImapFrame {
    std::string line;
    std::string literal;
};

// Sees the untagged response frames of a command and its tagged completion.
using ImapHandler = std::function<Status(const ImapFrame&)>;

class ImapWire {
  public:
    ImapWire(ByteStream& conn, const MailnetPatterns& patterns)
        : conn_(&conn), reader_(conn), patterns_(&patterns) {}

    // Reads one response frame. Only an untagged FETCH line that ends with a
    // literal marker has its literal read (at most the literal limit);
    // further literals of that response are read as data and dropped, and the
    // remainders after the literals are kImapRestLimit bytes at most together.
    Result<ImapFrame> frame();

    // Sends "M%04d <text>" and reads frames up to its tagged completion.
    // `continuation` (if not empty) is sent once on the server's "+" request.
    // The written copies of both are wiped after use.
    Status command(std::string_view text, std::string_view continuation = {},
                   const ImapHandler& handler = {});

    std::int64_t counter() const { return counter_; }

    // Raises (or lowers) the largest literal read from kImapLiteralLimit, for
    // a command that fetches one whole message.
    void setLiteralLimit(std::size_t limit) { literalLimit_ = limit; }

  private:
    ByteStream* conn_;
    BufferedReader reader_;
    const MailnetPatterns* patterns_;
    std::int64_t counter_ = 0;
    std::size_t literalLimit_ = kImapLiteralLimit;
};

// The tag of the n-th command: "M" and n padded to at least four digits.
std::string imapTag(std::int64_t n);

// `text` as an IMAP quoted string: backslash and double quote escaped with a
// backslash, enclosed in double quotes. Callers refuse NUL, CR and LF first.
std::string imapQuote(std::string_view text);
// The same, appended to `out` (which never needs more than 2 * size + 2 bytes).
void appendImapQuoted(std::string& out, std::string_view text);

} // namespace qh
