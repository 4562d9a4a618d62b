/*
 * Sends a sign-in code as a mail from an account to itself over SMTP, and recognises such a mail
 * by its Message-ID. SendCode checks the address, then connects, upgrades, authenticates and
 * submits, each stage running only if the one before succeeded. The stages share one SmtpDialogue
 * over one Connection, and the endpoint that was reached supplies the server name for both the TLS
 * upgrade and the LOGIN check. Dialogue steps fail with an SmtpFailure, which smtpFailure turns
 * into the coded error the caller sees, going by the reply code first.
 */
#include "core/mailnet/code_mail.hpp"

#include <algorithm>
#include <openssl/rand.h>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/encoding.hpp"
#include "core/base/time.hpp"
#include "core/base/wipe.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mailnet/internal/connection_error.hpp"
#include "core/mailnet/internal/mail_time.hpp"
#include "core/mailnet/internal/sasl.hpp"
#include "core/mailnet/internal/words.hpp"

namespace qh {
namespace {

// Rounds of AUTH challenges before the server counts as broken.
constexpr int kAuthRounds = 8;

std::optional<std::string> decodeChallenge(std::string_view text) {
    std::string out;
    if (!base64Decode(text, out)) return std::nullopt;
    return out;
}

// Reply code 0 makes smtpFailure go by the error's own code instead of treating this as a refusal
// by the server.
std::unexpected<SmtpFailure> coded(std::string_view code) {
    return std::unexpected(SmtpFailure{0, Error::coded(std::string(code))});
}

// AUTH PLAIN with the credentials as initial response; 235 is success.
SmtpResult<void> authenticatePlain(SmtpDialogue& smtp, bool secure, std::string_view user,
                                   std::string_view password) {
    // PLAIN carries the password merely encoded, so the credentials are not even built before the
    // connection is encrypted.
    if (!secure) return coded(codes::kTls);
    std::string credentials = plainCredentials(user, password);
    const WipeOnExit wipeCredentials(credentials);
    std::string command;
    const WipeOnExit wipeCommand(command);
    // "AUTH PLAIN " is 11 characters. Reserving the full length keeps the appends from
    // reallocating, which would leave an unwiped copy of the credentials in freed memory.
    command.reserve(11 + credentials.size());
    command.append("AUTH PLAIN ").append(credentials);
    auto r = smtp.exchange(command);
    if (!r) return std::unexpected(r.error());
    if (r->code == 235) return {};
    // The credentials already went with the command, so a further prompt asks for something this
    // exchange has no answer to.
    if (r->code == 334) return coded(codes::kProtocol);
    return std::unexpected(SmtpFailure{r->code, Error::plain("AUTH refused")});
}

// AUTH LOGIN, answering each 334 prompt through the mechanism.
SmtpResult<void> authenticateLogin(SmtpDialogue& smtp, const loginAuth& auth, std::string_view serverName,
                                   bool secure) {
    auto name = auth.Start(serverName, secure);
    if (!name) return std::unexpected(SmtpFailure{0, name.error()});
    auto r = smtp.exchange("AUTH " + *name);
    // Ends on a failed exchange or a reply other than 334. Rounds 0 to 7 are answered and a ninth
    // prompt fails with "protocol", so a server that keeps prompting cannot hold the loop.
    for (int round = 0; r && r->code == 334; ++round) {
        if (round == kAuthRounds) return coded(codes::kProtocol);
        auto challenge = decodeChallenge(r->lines.back());
        if (!challenge) return coded(codes::kProtocol);
        // With `more` true, Next gives an answer or an error, not an empty optional.
        auto answer = auth.Next(*challenge, true);
        if (!answer) return std::unexpected(SmtpFailure{0, answer.error()});
        // The answer may be the password: both copies are wiped after the write.
        std::string plain = std::move(*answer).value_or("");
        const WipeOnExit wipePlain(plain);
        std::string encoded = base64Encode(plain);
        const WipeOnExit wipeEncoded(encoded);
        r = smtp.exchange(encoded);
    }
    if (!r) return std::unexpected(r.error());
    if (r->code == 235) return {};
    return std::unexpected(SmtpFailure{r->code, Error::plain("AUTH refused")});
}

// Characters that would break an SMTP command line or an address bracket.
bool safeForCommand(std::string_view text) {
    // The length 6 is explicit because the set contains a NUL, where a plain literal would end. A
    // line break would end the command early, and a space would start a parameter.
    return text.find_first_of(std::string_view("\r\n\0<> ", 6)) == std::string_view::npos && !text.empty();
}

} // namespace

bool isCodeMailId(std::string_view messageId) {
    messageId = trimAscii(messageId);
    if (messageId.size() >= 2 && messageId.front() == '<' && messageId.back() == '>')
        messageId = messageId.substr(1, messageId.size() - 2);
    constexpr std::size_t kDigits = 2 * kMessageIdRandomBytes;
    // 36 digits, the "@" and the 18 characters of the domain make 55. Testing the length first
    // keeps the index and both substr calls in range.
    if (messageId.size() != kDigits + 1 + kMessageIdDomain.size() || messageId[kDigits] != '@') return false;
    const std::string_view random = messageId.substr(0, kDigits);
    return std::all_of(random.begin(), random.end(), [](char c) { return hexValue(c) >= 0; }) &&
           equalsIgnoreCase(messageId.substr(kDigits + 1), kMessageIdDomain);
}

// The address goes into the headers as it is, and a line break in it would split them; SendCode
// has refused such an address by then. The code enters only the base64 body.
std::string verificationMessage(std::string_view address, std::string_view code) {
    unsigned char random[kMessageIdRandomBytes] = {};
    if (RAND_bytes(random, sizeof random) != 1) {
        // A failing random source leaves the bytes zero.
    }
    const std::string id = hexEncode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    std::string message;
    message += "From: " + std::string(address) + "\r\n";
    message += "To: " + std::string(address) + "\r\n";
    message += "Date: " + rfc5322LocalDate(Instant::now()) + "\r\n";
    message += "Message-ID: <" + id + "@" + std::string(kMessageIdDomain) + ">\r\n";
    message += "Subject: Dein Quellhafen-Anmeldecode\r\n";
    message += "Auto-Submitted: auto-generated\r\n";
    message += std::string(kVerificationHeader) + ": 1\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "\r\n";
    const std::string body = "Dein Code f\xC3\xBCr Quellhafen lautet " + std::string(code) +
                             ".\r\n\r\nEr gilt zehn Minuten und kann einmal verwendet werden. Gib ihn im "
                             "Anmeldefenster von Quellhafen ein.\r\n";
    const std::string encoded = base64Encode(body);
    // append stops at the end of encoded, so the last line may be shorter: 200 characters give
    // lines of 76, 76 and 48.
    for (std::size_t i = 0; i < encoded.size(); i += kBase64LineLength) {
        message.append(encoded, i, kBase64LineLength);
        message += "\r\n";
    }
    return message;
}

Result<std::string> loginAuth::Start(std::string_view serverName, bool secure) const {
    // The name must equal host exactly, letter case included; authenticate passes the same
    // endpoint name for both.
    if (!secure || serverName != host) return fail(codes::kTls);
    return std::string("LOGIN");
}

Result<std::optional<std::string>> loginAuth::Next(std::string_view challenge, bool more) const {
    if (!more) return std::optional<std::string>();
    // Prompts match by substring in lower case, so "Username:" and "User Name" both get the user
    // name. "user" is tested first and wins if a prompt holds both words.
    const std::string prompt = asciiLower(challenge);
    if (prompt.find("user") != std::string::npos) return std::optional<std::string>(username);
    if (prompt.find("pass") != std::string::npos) return std::optional<std::string>(password);
    return fail(codes::kProtocol);
}

Error smtpFailure(const SmtpFailure& failure, bool duringAuthentication) {
    // During authentication 535 gives "smtp_auth", but 454 gives "smtp_send", since a 4xx reply is
    // no final verdict on the credentials. Outside it a 550 gives "smtp_send" as well.
    if (failure.replyCode != 0) {
        const bool auth = duringAuthentication && failure.replyCode >= 500;
        return Error::coded(std::string(auth ? codes::kSmtpAuth : codes::kSmtpSend), failure.error);
    }
    // Without a reply code these three codes pass through unchanged; the rest is left to
    // connectionError.
    for (auto code : {codes::kProtocol, codes::kSmtpAuth, codes::kSmtpSend})
        if (failure.error.code() == code) return failure.error;
    return connectionError(failure.error);
}

namespace {

// A failed dialogue step as a coded status (smtpFailure).
Status asStatus(const SmtpResult<void>& result, bool duringAuthentication) {
    if (!result) return fail(smtpFailure(result.error(), duringAuthentication));
    return {};
}

// A reply that must be one of `good`.
SmtpResult<void> accepted(SmtpResult<SmtpReply> reply, std::initializer_list<int> good) {
    if (!reply) return std::unexpected(reply.error());
    // Even another 2xx reply is a failure: 250 to DATA is refused, since only 354 invites the
    // message.
    for (int g : good)
        if (reply->code == g) return {};
    return std::unexpected(SmtpFailure{reply->code, Error::plain("refused")});
}

// An open submission connection and the server it reached.
struct Submission {
    std::unique_ptr<Connection> conn;
    // Points into the GMX object, which must outlive this.
    const MailEndpoint* endpoint = nullptr;
};

// Connect: TLS from the first byte to smtpTLS; when that fails with "network"
// or "timeout" and the token has time left, plain to smtpAuth.
Result<Submission> connectSubmission(const GMX& gmx, const CancelToken& token) {
    const MailEndpoint* endpoint = &gmx.smtpTLS();
    auto conn = gmx.open(token, endpoint->name, endpoint->addr, true);
    // Any other failure ends the attempt. In particular, a certificate that does not verify gives
    // "tls" and does not lead to the plain connection.
    if (!conn && (conn.error().code() == codes::kNetwork || conn.error().code() == codes::kTimeout) &&
        !gmx.smtpAuth().addr.empty() && !token.ended()) {
        // The endpoint changes along with the connection, so the later name checks use the server
        // that was really dialled.
        endpoint = &gmx.smtpAuth();
        conn = gmx.open(token, endpoint->name, endpoint->addr, false);
    }
    if (!conn) return std::unexpected(conn.error());
    return Submission{std::move(*conn), endpoint};
}

// Upgrade: reads the greeting and says EHLO; a plain connection must announce
// STARTTLS ("tls" otherwise) and is upgraded before anything else is sent.
Status upgrade(SmtpDialogue& smtp, const Connection& conn, const std::string& serverName,
               const TrustRoots* roots) {
    if (auto greeted = asStatus(smtp.greet(), false); !greeted) return greeted;
    if (conn.secure()) return {};
    if (!smtp.hasExtension("STARTTLS")) return fail(codes::kTls);
    return asStatus(smtp.startTls(serverName, roots), false);
}

// Authenticate: AUTH PLAIN when offered, else AUTH LOGIN; "smtp_auth" when
// neither is.
Status authenticate(SmtpDialogue& smtp, const Connection& conn, const std::string& serverName,
                    std::string_view address, std::string_view password) {
    if (!smtp.hasExtension("AUTH")) return fail(codes::kSmtpAuth);
    const std::string parameters = smtp.extensionParameters("AUTH");
    const auto mechanisms = splitWords(parameters);
    auto offered = [&](std::string_view m) {
        return std::any_of(mechanisms.begin(), mechanisms.end(),
                           [&](std::string_view w) { return equalsIgnoreCase(w, m); });
    };
    // A refusal of PLAIN is final: LOGIN is not tried after it, so a wrong password is sent once.
    if (offered("PLAIN")) return asStatus(authenticatePlain(smtp, conn.secure(), address, password), true);
    if (offered("LOGIN")) {
        loginAuth login{std::string(address), std::string(password), serverName};
        // login holds its own copy of the password. Declared after login, this guard is destroyed
        // first and acts while the string still exists.
        const WipeOnExit wipePassword(login.password);
        return asStatus(authenticateLogin(smtp, login, serverName, conn.secure()), true);
    }
    return fail(codes::kSmtpAuth);
}

// Submit: MAIL FROM (BODY=8BITMIME, SMTPUTF8 when announced), RCPT TO and
// DATA with the code mail.
Status submit(SmtpDialogue& smtp, std::string_view address, std::string_view code) {
    std::string mailFrom = "MAIL FROM:<" + std::string(address) + ">";
    if (smtp.hasExtension("8BITMIME")) mailFrom += " BODY=8BITMIME";
    if (smtp.hasExtension("SMTPUTF8")) mailFrom += " SMTPUTF8";
    if (auto ok = asStatus(accepted(smtp.exchange(mailFrom), {250}), false); !ok) return ok;
    // 251 also accepts the recipient: the server will forward the mail.
    if (auto ok =
            asStatus(accepted(smtp.exchange("RCPT TO:<" + std::string(address) + ">"), {250, 251}), false);
        !ok)
        return ok;
    if (auto ok = asStatus(accepted(smtp.exchange("DATA"), {354}), false); !ok) return ok;
    return asStatus(smtp.data(verificationMessage(address, code)), false);
}

} // namespace

Status GMX::SendCode(const CancelToken& token, std::string_view address, std::string_view password,
                     std::string_view code) const {
    // Checked before connecting, because the address is put between the brackets of MAIL FROM and
    // RCPT TO unchanged. An empty address is refused too.
    if (!safeForCommand(address)) return fail(codes::kSmtpSend);
    auto submission = connectSubmission(*this, token);
    if (!submission) return std::unexpected(submission.error());
    Connection& conn = *submission->conn;
    const std::string& serverName = submission->endpoint->name;
    // Declared after submission, so it is gone before the connection it talks over; that one
    // closes when submission is destroyed, on each return path.
    SmtpDialogue smtp(conn);
    if (auto upgraded = upgrade(smtp, conn, serverName, roots()); !upgraded) return upgraded;
    if (auto authenticated = authenticate(smtp, conn, serverName, address, password); !authenticated)
        return authenticated;
    return submit(smtp, address, code);
}

} // namespace qh
