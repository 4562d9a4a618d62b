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

std::unexpected<SmtpFailure> coded(std::string_view code) {
    return std::unexpected(SmtpFailure{0, Error::coded(std::string(code))});
}

// AUTH PLAIN with the credentials as initial response; 235 is success.
SmtpResult<void> authenticatePlain(SmtpDialogue& smtp, bool secure, std::string_view user,
                                   std::string_view password) {
    if (!secure) return coded(codes::kTls);
    std::string credentials = plainCredentials(user, password);
    const WipeOnExit wipeCredentials(credentials);
    std::string command;
    const WipeOnExit wipeCommand(command);
    command.reserve(11 + credentials.size());
    command.append("AUTH PLAIN ").append(credentials);
    auto r = smtp.exchange(command);
    if (!r) return std::unexpected(r.error());
    if (r->code == 235) return {};
    if (r->code == 334) return coded(codes::kProtocol);
    return std::unexpected(SmtpFailure{r->code, Error::plain("AUTH refused")});
}

// AUTH LOGIN, answering each 334 prompt through the mechanism.
SmtpResult<void> authenticateLogin(SmtpDialogue& smtp, const loginAuth& auth, std::string_view serverName,
                                   bool secure) {
    auto name = auth.Start(serverName, secure);
    if (!name) return std::unexpected(SmtpFailure{0, name.error()});
    auto r = smtp.exchange("AUTH " + *name);
    for (int round = 0; r && r->code == 334; ++round) {
        if (round == kAuthRounds) return coded(codes::kProtocol);
        auto challenge = decodeChallenge(r->lines.back());
        if (!challenge) return coded(codes::kProtocol);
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
    return text.find_first_of(std::string_view("\r\n\0<> ", 6)) == std::string_view::npos && !text.empty();
}

} // namespace

bool isCodeMailId(std::string_view messageId) {
    messageId = trimAscii(messageId);
    if (messageId.size() >= 2 && messageId.front() == '<' && messageId.back() == '>')
        messageId = messageId.substr(1, messageId.size() - 2);
    constexpr std::size_t kDigits = 2 * kMessageIdRandomBytes;
    if (messageId.size() != kDigits + 1 + kMessageIdDomain.size() || messageId[kDigits] != '@') return false;
    const std::string_view random = messageId.substr(0, kDigits);
    return std::all_of(random.begin(), random.end(), [](char c) { return hexValue(c) >= 0; }) &&
           equalsIgnoreCase(messageId.substr(kDigits + 1), kMessageIdDomain);
}

std::string verificationMessage(std::string_view address, std::string_view code) {
    unsigned char random[kMessageIdRandomBytes] = {};
    if (RAND_bytes(random, sizeof random) != 1) {
        // A failing random source leaves the bytes zero.
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : random) {
        id += kHex[b >> 4];
        id += kHex[b & 0x0F];
    }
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
    for (std::size_t i = 0; i < encoded.size(); i += kBase64LineLength) {
        message.append(encoded, i, kBase64LineLength);
        message += "\r\n";
    }
    return message;
}

Result<std::string> loginAuth::Start(std::string_view serverName, bool secure) const {
    if (!secure || serverName != host) return fail(codes::kTls);
    return std::string("LOGIN");
}

Result<std::optional<std::string>> loginAuth::Next(std::string_view challenge, bool more) const {
    if (!more) return std::optional<std::string>();
    const std::string prompt = asciiLower(challenge);
    if (prompt.find("user") != std::string::npos) return std::optional<std::string>(username);
    if (prompt.find("pass") != std::string::npos) return std::optional<std::string>(password);
    return fail(codes::kProtocol);
}

Error smtpFailure(const SmtpFailure& failure, bool duringAuthentication) {
    if (failure.replyCode != 0) {
        const bool auth = duringAuthentication && failure.replyCode >= 500;
        return Error::coded(std::string(auth ? codes::kSmtpAuth : codes::kSmtpSend), failure.error);
    }
    for (auto code : {codes::kProtocol, codes::kSmtpAuth, codes::kSmtpSend})
        if (failure.error.code() == code) return failure.error;
    return connectionError(failure.error);
}

Status GMX::SendCode(const CancelToken& token, std::string_view address, std::string_view password,
                     std::string_view code) const {
    if (!safeForCommand(address)) return fail(codes::kSmtpSend);
    const MailEndpoint* endpoint = &smtpTLS_;
    auto conn = open(token, endpoint->name, endpoint->addr, true);
    if (!conn && (conn.error().code() == codes::kNetwork || conn.error().code() == codes::kTimeout) &&
        !smtpAuth_.addr.empty() && !token.ended()) {
        endpoint = &smtpAuth_;
        conn = open(token, endpoint->name, endpoint->addr, false);
    }
    if (!conn) return std::unexpected(conn.error());
    Connection& c = **conn;
    const std::string& serverName = endpoint->name;
    SmtpDialogue smtp(c);

    auto step = [](SmtpResult<void> r, bool auth) -> Status {
        if (!r) return fail(smtpFailure(r.error(), auth));
        return {};
    };
    if (auto greeted = step(smtp.greet(), false); !greeted) return greeted;
    if (!c.secure()) {
        if (!smtp.hasExtension("STARTTLS")) return fail(codes::kTls);
        if (auto upgraded = step(smtp.startTls(serverName, roots()), false); !upgraded) return upgraded;
    }

    if (!smtp.hasExtension("AUTH")) return fail(codes::kSmtpAuth);
    const std::string parameters = smtp.extensionParameters("AUTH");
    const auto mechanisms = splitWords(parameters);
    auto offered = [&](std::string_view m) {
        return std::any_of(mechanisms.begin(), mechanisms.end(),
                           [&](std::string_view w) { return equalsIgnoreCase(w, m); });
    };
    SmtpResult<void> authenticated;
    if (offered("PLAIN"))
        authenticated = authenticatePlain(smtp, c.secure(), address, password);
    else if (offered("LOGIN")) {
        loginAuth login{std::string(address), std::string(password), serverName};
        const WipeOnExit wipePassword(login.password);
        authenticated = authenticateLogin(smtp, login, serverName, c.secure());
    } else {
        return fail(codes::kSmtpAuth);
    }
    if (auto ok = step(authenticated, true); !ok) return ok;

    std::string mailFrom = "MAIL FROM:<" + std::string(address) + ">";
    if (smtp.hasExtension("8BITMIME")) mailFrom += " BODY=8BITMIME";
    if (smtp.hasExtension("SMTPUTF8")) mailFrom += " SMTPUTF8";
    auto accepted = [](SmtpResult<SmtpReply> r, std::initializer_list<int> good) -> SmtpResult<void> {
        if (!r) return std::unexpected(r.error());
        for (int g : good)
            if (r->code == g) return {};
        return std::unexpected(SmtpFailure{r->code, Error::plain("refused")});
    };
    if (auto ok = step(accepted(smtp.exchange(mailFrom), {250}), false); !ok) return ok;
    if (auto ok = step(accepted(smtp.exchange("RCPT TO:<" + std::string(address) + ">"), {250, 251}), false);
        !ok)
        return ok;
    if (auto ok = step(accepted(smtp.exchange("DATA"), {354}), false); !ok) return ok;
    if (auto ok = step(smtp.data(verificationMessage(address, code)), false); !ok) return ok;
    return {};
}

} // namespace qh
