#pragma once
// The sign-in code mail: its text, the LOGIN mechanism, and the mapping of
// SMTP failures to codes. GMX::SendCode (inbox.hpp) sends it:
//   1. TLS from the first byte to smtpTLS (port 465); when that fails with
//      "network" or "timeout" and the token has time left, plain to smtpAuth
//      (port 587), which must announce STARTTLS ("tls" otherwise, before any
//      credential is sent) and is upgraded;
//   2. EHLO localhost (HELO if refused), AUTH PLAIN with an initial response
//      when offered, else AUTH LOGIN, never without TLS;
//   3. MAIL FROM (BODY=8BITMIME, SMTPUTF8 when announced), RCPT TO, DATA.
// Failures: "tls", "timeout", "network", "smtp_auth" (no usable mechanism, a
// 5xx reply to AUTH), "smtp_send" (any other refusal), "protocol" (a reply the
// client cannot read, a LOGIN prompt for neither user nor password).

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/mailnet/smtp_dialogue.hpp"

namespace qh {

// The Message-ID domain of the code mails.
inline constexpr std::string_view kMessageIdDomain = "quellhafen.invalid";
// Random bytes of a code mail's Message-ID, written as lower-case hex digits
// before the domain.
inline constexpr std::size_t kMessageIdRandomBytes = 18;

// Whether `messageId` has the form of a code mail's Message-ID: the hex digits
// of kMessageIdRandomBytes at kMessageIdDomain (either letter case, angle
// brackets and surrounding white space allowed). Mail sources that cannot show
// the marker header recognise the core's own code mail by it.
bool isCodeMailId(std::string_view messageId);
// Longest base64 line of the body.
inline constexpr std::size_t kBase64LineLength = 76;

// The complete message from `address` to itself with `code`, lines ended by
// CR LF: the header block in fixed order, an empty line, the German text in
// base64 (lines of at most 76 characters). A fresh random Message-ID each time.
std::string verificationMessage(std::string_view address, std::string_view code);

// The LOGIN mechanism: answers the server's prompts with the user name and
// the password, and runs only over TLS against the host it was made for.
struct loginAuth {
    std::string username;
    std::string password;
    std::string host;

    // The server's prompt (decoded); `more` false: nothing is answered.
    Result<std::optional<std::string>> Next(std::string_view challenge, bool more) const;
    // "LOGIN" without an initial response; "tls" over a plain connection or
    // against another server name.
    Result<std::string> Start(std::string_view serverName, bool secure) const;
};

// A failed step as a coded error: during authentication a reply of 500 or
// more gives "smtp_auth"; any other reply "smtp_send"; a coded failure keeps
// its code; anything else connectionError.
Error smtpFailure(const SmtpFailure& failure, bool duringAuthentication);

} // namespace qh
