// The provider's fixed servers (imap.gmx.net:993, mail.gmx.net:465 and :587),
// reached inside a private network namespace whose hosts file points them at
// loopback (scripts/in_namespace.sh). The test CA is trusted through the
// standard SSL_CERT_FILE variable, as the provider value uses the system store.

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/mailnet/inbox.hpp"
#include "dovecot.hpp"
#include "peers.hpp"
#include "smtp_peer.hpp"

namespace qh {
namespace {

TEST(Provider, CheckReadAndSendCodeUnderTheFixedNames) {
    if (std::getenv("QH_MAILNET_NAMESPACE") == nullptr) GTEST_SKIP() << "runs only inside in_namespace.sh";
    ::setenv("SSL_CERT_FILE", testing::TestPki::get().file("ca.pem").c_str(), 1);
    testing::Dovecot dovecot(true, 993);
    dovecot.addMessage("From: a@example.org\r\nSubject: Willkommen\r\n\r\nHallo\r\n",
                       Instant::now().unixSeconds - 60);
    testing::SmtpPeer smtp(false, "465", "587");
    const GMX gmx = gmxProvider(*compileMailnetPatterns());

    auto checked = gmx.Check(CancelToken(), "anna", "geheim");
    EXPECT_TRUE(checked) << checked.error().describe();
    auto batch = gmx.Read(CancelToken(), "anna", "geheim", {}, Instant::now());
    ASSERT_TRUE(batch) << batch.error().describe();
    ASSERT_EQ(batch->messages.size(), 1u);
    EXPECT_EQ(batch->messages[0].subject, "Willkommen");

    auto sent = gmx.SendCode(CancelToken(), "anna@gmx.de", "geheim", "123456");
    EXPECT_TRUE(sent) << sent.error().describe();
    EXPECT_NE(smtp.nextDelivery().find("X-Quellhafen-Verification: 1"), std::string::npos);
}

} // namespace
} // namespace qh
