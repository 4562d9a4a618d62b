// The code mail sender against scripted SMTP servers: the fallback from port
// 465 to 587, STARTTLS required on 587, the choice of AUTH mechanism, reply
// codes, and floods. Each script checks every line the client sends, and that
// nothing follows (so "no credentials sent" is checked by the script's end).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/codes.hpp"
#include "core/base/posix_calls.hpp"
#include "core/mailnet/inbox.hpp"
#include "peers.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using testing::TestPki;

using testing::patterns;

// Both submission servers get the same name, the one their certificate is checked against; only
// the addresses differ. The first is spoken to over TLS from the start, the second upgrades with
// STARTTLS.
GMX sender(const std::string& tlsAddr, const std::string& startTlsAddr, ConnectionLimits limits = {},
           const std::string& name = "localhost") {
    return GMX(patterns(), {}, {name, tlsAddr}, {name, startTlsAddr}, TestPki::get().roots, limits);
}

std::string sendCode(const GMX& gmx) {
    auto r = gmx.SendCode(CancelToken(), "anna@gmx.de", "geheim", "004217");
    return r ? "ok" : r.error().replyCode();
}

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, plus a closing NUL. For the 6 bytes
// of "geheim" the buffer is 9 long and the call returns 8, so the resize cuts the NUL off.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                                        static_cast<int>(bytes.size()))));
    return out;
}

// The length is needed because the text starts with a NUL, at which a plain string constructor
// would stop: 1 + 11 + 1 + 6 = 19 bytes.
const std::string kPlain = "C: AUTH PLAIN " + base64(std::string("\0anna@gmx.de\0geheim", 19)) + "\n";
// Fits only a server that announced both 8BITMIME and SMTPUTF8, since the parameters of MAIL FROM
// depend on that. Scripts without kFeatures expect a bare MAIL FROM.
const std::string kSubmit =
    "C: MAIL FROM:<anna@gmx.de> BODY=8BITMIME SMTPUTF8\nS: 250 ok\n"
    "C: RCPT TO:<anna@gmx.de>\nS: 250 ok\nC: DATA\nS: 354 go ahead\nDATA\nS: 250 queued\n";
const std::string kEhlo = "S: 220 mail ready\nC: EHLO localhost\n";
// Both lines have the "250-" of a reply that goes on, so a script must add a last line with "250 "
// after them.
const std::string kFeatures = "S: 250-8BITMIME\nS: 250-SMTPUTF8\n";

std::string startTlsScript(const std::string& afterUpgrade) {
    // The second EHLO is required because what was announced before the upgrade no longer counts.
    // `afterUpgrade` starts in the middle of its reply and must finish it with a "250 " line.
    return kEhlo +
           "S: 250-mail hello\nS: 250-STARTTLS\nS: 250 AUTH PLAIN\nC: STARTTLS\nS: 220 go\nSTARTTLS\n"
           "C: EHLO localhost\nS: 250-mail hello\n" +
           afterUpgrade;
}

// A listening socket that must see no connection.
struct Untouched {
    int fd = posix::openStreamSocket(AF_INET);
    std::string addr;
    Untouched() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        static_cast<void>(::bind(fd, reinterpret_cast<sockaddr*>(&a), len));
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    // The kernel queues a connection without any accept call, so this can be asked after SendCode
    // has returned and still see an attempt made meanwhile. The socket has to be non-blocking, or
    // accept would wait for good in the expected case of no connection.
    bool connected() const { return ::accept(fd, nullptr, nullptr) >= 0; }
    ~Untouched() { ::close(fd); }
};

// LOGIN is listed first, yet PLAIN must be chosen. Success on 465 must leave the 587 address
// alone.
TEST(SenderScript, ImplicitTlsWithPlainAuth) {
    ScriptedServer server(kEhlo + "S: 250-mail hello\n" + kFeatures + "S: 250 AUTH LOGIN PLAIN\n" + kPlain +
                          "S: 235 ok\n" + kSubmit);
    Untouched submission;
    EXPECT_EQ(sendCode(sender(server.addr(), submission.addr)), "ok");
    // The constructor already consumed the port line, so the next line printed is the first one of
    // the delivered mail.
    EXPECT_EQ(server.process().readLine(), "From: anna@gmx.de");
    EXPECT_EQ(server.finish(), 0) << server.errors();
    EXPECT_FALSE(submission.connected());
}

TEST(SenderScript, RefusedOrStalledPort465FallsBackToStartTls) {
    ScriptedServer upgraded(
        startTlsScript(kFeatures + "S: 250 AUTH PLAIN LOGIN\n" + kPlain + "S: 235 ok\n" + kSubmit), "none");
    EXPECT_EQ(sendCode(sender(testing::refusedAddr(), upgraded.addr())), "ok");
    EXPECT_EQ(upgraded.finish(), 0) << upgraded.errors();

    // This server is reached but never speaks. The first limit, 300 ms, makes the client give up
    // on it soon, while the 45 s life of a connection leaves the second server time for its whole
    // script.
    ScriptedServer stalled("HOLD\n", "none");
    ScriptedServer again(startTlsScript(kFeatures + "S: 250 AUTH PLAIN\n" + kPlain + "S: 235 ok\n" + kSubmit),
                         "none");
    EXPECT_EQ(sendCode(sender(stalled.addr(), again.addr(), {300ms, 45s})), "ok");
    EXPECT_EQ(again.finish(), 0) << again.errors();
}

// Unlike a refused or silent port, a certificate that fails the check must not lead to a try on
// 587: the code is tls and the second socket sees nothing.
TEST(SenderScript, WrongCertificateOn465IsFinal) {
    ScriptedServer server("", "implicit", "other");
    Untouched submission;
    EXPECT_EQ(sendCode(sender(server.addr(), submission.addr)), "tls");
    EXPECT_FALSE(submission.connected());
}

// AUTH is offered in plain text, but without STARTTLS the client has to stop with tls and not use
// it.
TEST(SenderScript, Port587WithoutStartTlsSendsNoCredentials) {
    ScriptedServer server(kEhlo + "S: 250-mail hello\nS: 250 AUTH PLAIN LOGIN\n", "none");
    EXPECT_EQ(sendCode(sender(testing::refusedAddr(), server.addr())), "tls");
    EXPECT_EQ(server.finish(), 0) << server.errors(); // nothing after EHLO arrived
}

TEST(SenderScript, LoginMechanismAnswersPrompts) {
    // The mechanism name is in lower case and must still match. Each prompt is answered by what it
    // asks for, user name or password. No extensions are announced here, so MAIL FROM carries no
    // parameters.
    ScriptedServer server(kEhlo + "S: 250-mail hello\nS: 250 AUTH login\nC: AUTH LOGIN\nS: 334 " +
                          base64("Username:") + "\nC: " + base64("anna@gmx.de") + "\nS: 334 " +
                          base64("Password:") + "\nC: " + base64("geheim") +
                          "\nS: 235 ok\nC: MAIL FROM:<anna@gmx.de>\nS: 250 ok\n"
                          "C: RCPT TO:<anna@gmx.de>\nS: 250 ok\nC: DATA\nS: 354 go\nDATA\nS: 250 queued\n");
    EXPECT_EQ(sendCode(sender(server.addr(), "")), "ok");
    EXPECT_EQ(server.finish(), 0) << server.errors();
}

TEST(SenderScript, RefusalsAndBrokenServersBecomeCodes) {
    const std::string hello = kEhlo + "S: 250-mail hello\nS: 250 AUTH PLAIN\n";
    // At AUTH, 535 means wrong credentials and gives smtp_auth, while the temporary 454 gives
    // smtp_send. A server that knows only HELO, or offers only CRAM-MD5, leaves no usable
    // mechanism, which is smtp_auth too. An unknown prompt such as "Token:" must get no answer,
    // and endless or unreadable replies are protocol.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {hello + kPlain + "S: 535 5.7.8 bad credentials\n", "smtp_auth"},
        {hello + kPlain + "S: 454 4.7.0 try later\n", "smtp_send"},
        {hello + kPlain + "S: 235 ok\nC: MAIL FROM:<anna@gmx.de>\nS: 550 no\n", "smtp_send"},
        {hello + kPlain +
             "S: 235 ok\nC: MAIL FROM:<anna@gmx.de>\nS: 250 ok\nC: RCPT TO:<anna@gmx.de>\nS: 250 ok\n"
             "C: DATA\nS: 354 go\nDATA\nS: 554 rejected\n",
         "smtp_send"},
        {"S: 554 go away\n", "smtp_send"},
        {kEhlo + "S: 502 no\nC: HELO localhost\nS: 250 hi\n", "smtp_auth"},
        {kEhlo + "S: 250-mail hello\nS: 250 AUTH CRAM-MD5\n", "smtp_auth"},
        {kEhlo + "S: 250-mail hello\nS: 250 AUTH LOGIN\nC: AUTH LOGIN\nS: 334 " + base64("Token:") + "\n",
         "protocol"},
        {kEhlo + "REPEAT 100000: 250-flood\n", "protocol"},
        {"FILL 5000: 220 \n", "protocol"},
        {"S: hello\n", "protocol"},
        {kEhlo + "CLOSE\n", "network"},
    };
    for (const auto& [script, want] : cases) {
        ScriptedServer server(script);
        EXPECT_EQ(sendCode(sender(server.addr(), "")), want) << script.substr(0, 300);
        // In the flood cases the client may hang up while the server is still writing, so the
        // server's exit status proves nothing there.
        if (script.find("REPEAT") == std::string::npos && script.find("FILL") == std::string::npos) {
            EXPECT_EQ(server.finish(), 0) << script.substr(0, 300) << server.errors();
        }
    }
}

TEST(SenderScript, HostileUpgradesOn587SendNoCredentials) {
    // Each server speaks plain SMTP on 587; every script ends where the client
    // must stop, so a credential or a TLS hello sent after it fails the script.
    const std::string offer = kEhlo + "S: 250-mail hello\nS: 250-STARTTLS\nS: 250 AUTH PLAIN\nC: STARTTLS\n";
    // `cert` is what the server shows and `serverName` what the client expects; the pair decides
    // whether the upgrade can succeed.
    struct Case {
        const char* name;
        std::string script;
        std::string cert;
        std::string serverName;
        std::string want;
    };
    // A refused or tampered upgrade gives network, a certificate that does not fit gives tls. In
    // the last case AUTH PLAIN was offered only before the upgrade; that offer must be forgotten,
    // which leaves smtp_auth.
    const std::vector<Case> cases{
        {"STARTTLS refused for now", offer + "S: 454 4.7.0 TLS not available\n", "good", "localhost",
         "network"},
        // Bytes behind the 220 in the same segment would count as protected.
        {"bytes behind the 220", offer + "SEGMENT: 220 go || 250 AUTH PLAIN\n", "good", "localhost",
         "network"},
        {"certificate for another host", offer + "S: 220 go\nSTARTTLS\n", "other", "localhost", "tls"},
        {"partial wildcard", offer + "S: 220 go\nSTARTTLS\n", "wildcards", "imap.partial.test", "tls"},
        {"no AUTH after the upgrade",
         offer + "S: 220 go\nSTARTTLS\nC: EHLO localhost\nS: 250-mail hello\nS: 250 8BITMIME\n", "good",
         "localhost", "smtp_auth"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script, "none", c.cert);
        // The refused address for 465 pushes each case on to the STARTTLS server.
        EXPECT_EQ(sendCode(sender(testing::refusedAddr(), server.addr(), {}, c.serverName)), c.want)
            << c.name;
        EXPECT_EQ(server.finish(), 0) << c.name << server.errors();
    }
}

// The same certificate and name as in the 587 case, but here there would be a second server to
// turn to, and it must stay unused.
TEST(SenderScript, PartialWildcardOn465IsFinal) {
    ScriptedServer server("", "implicit", "wildcards");
    Untouched submission;
    EXPECT_EQ(sendCode(sender(server.addr(), submission.addr, {}, "imap.partial.test")), "tls");
    EXPECT_FALSE(submission.connected());
}

} // namespace
} // namespace qh
