// The code mail sender against a real aiosmtpd on loopback, and the delivered
// mail as the server received it.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/mailnet/inbox.hpp"
#include "peers.hpp"
#include "smtp_peer.hpp"

namespace qh {
namespace {

using testing::SmtpPeer;
using testing::TestPki;

using testing::patterns;

// Takes one address for implicit TLS and one for STARTTLS, so that a test can point either at the
// server, at a refusing port or at nothing. The certificates are checked against the test's own
// root.
GMX sender(const std::string& tlsAddr, const std::string& startTlsAddr) {
    return GMX(patterns(), {}, {"localhost", tlsAddr}, {"localhost", startTlsAddr}, TestPki::get().roots);
}

// Turns the outcome into one string, "ok" or the reply code, so a failed comparison shows the
// reason.
std::string sendCode(const GMX& gmx, const std::string& password = "geheim",
                     const std::string& code = "004217") {
    auto r = gmx.SendCode(CancelToken(), "anna@gmx.de", password, code);
    return r ? "ok" : r.error().replyCode();
}

// Splits at CRLF and keeps empty lines inside the text: "a\r\n\r\nb" gives "a", "" and "b". A CRLF
// at the very end adds no further line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// Checks the delivered code mail: header order, base64 lines, the code.
void expectCodeMail(const std::string& mail, const std::string& code) {
    const auto all = lines(mail);
    const std::vector<std::string> order = {"From: ",
                                            "To: ",
                                            "Date: ",
                                            "Message-ID: <",
                                            "Subject: ",
                                            "Auto-Submitted: ",
                                            "X-Quellhafen-Verification: 1",
                                            "MIME-Version: 1.0",
                                            "Content-Type: text/plain; charset=UTF-8",
                                            "Content-Transfer-Encoding: base64"};
    // Ensures ten header lines, the empty line and at least one line of body, so the indexing
    // below stays in range.
    ASSERT_GT(all.size(), order.size() + 1);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_TRUE(all[i].starts_with(order[i])) << all[i];
    EXPECT_EQ(all[order.size()], "");
    std::string joined;
    for (std::size_t i = order.size() + 1; i < all.size(); ++i) {
        // MIME allows at most 76 characters in a line of base64.
        EXPECT_LE(all[i].size(), 76u);
        joined += all[i];
    }
    // Decoding turns four characters into three bytes, so the buffer is large enough.
    // EVP_DecodeBlock counts padding as zero bytes, which can leave one or two at the end; the
    // check therefore searches the body instead of comparing all of it.
    std::string body(joined.size(), '\0');
    body.resize(static_cast<std::size_t>(EVP_DecodeBlock(
        reinterpret_cast<unsigned char*>(body.data()), reinterpret_cast<const unsigned char*>(joined.data()),
        static_cast<int>(joined.size()))));
    EXPECT_NE(body.find("lautet " + code + ".\r\n"), std::string::npos) << body;
}

TEST(Aiosmtpd, ImplicitTls) {
    SmtpPeer peer;
    // The leading zeros show that the code travels as text and not as a number.
    EXPECT_EQ(sendCode(sender(peer.tlsAddr(), peer.startTlsAddr()), "geheim", "000042"), "ok");
    expectCodeMail(peer.nextDelivery(), "000042");
}

TEST(Aiosmtpd, StartTlsWithAuthAfterARefusedPort465) {
    SmtpPeer peer;
    // The first address refuses the connection, so the mail can only arrive through the STARTTLS
    // address.
    EXPECT_EQ(sendCode(sender(testing::refusedAddr(), peer.startTlsAddr())), "ok");
    expectCodeMail(peer.nextDelivery(), "004217");
}

TEST(Aiosmtpd, LoginMechanismAndWrongPassword) {
    SmtpPeer peer(true);
    // With no STARTTLS address, success must come from the implicit TLS connection.
    EXPECT_EQ(sendCode(sender(peer.tlsAddr(), "")), "ok");
    expectCodeMail(peer.nextDelivery(), "004217");
    // The wrong password is tried over STARTTLS, where the refused login must be reported as
    // smtp_auth and not as a connection failure.
    EXPECT_EQ(sendCode(sender(testing::refusedAddr(), peer.startTlsAddr()), "falsch"), "smtp_auth");
}

} // namespace
} // namespace qh
