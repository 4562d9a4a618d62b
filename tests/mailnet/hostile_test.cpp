// Connections and hostile IMAP servers: certificates that must be refused, a
// server speaking only TLS 1.0, silence, slow drip, floods, huge announcements,
// cancellation. Each ends with its code, within its limit.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/codes.hpp"
#include "core/mailnet/inbox.hpp"
#include "peers.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using testing::TestPki;

using testing::patterns;

GMX client(const std::string& addr, ConnectionLimits limits = {}, bool testRoots = true) {
    return GMX(patterns(), {"localhost", addr}, {}, {}, testRoots ? TestPki::get().roots : nullptr, limits);
}

std::string checkCode(const GMX& gmx, const CancelToken& token = CancelToken()) {
    auto r = gmx.Check(token, "anna", "geheim");
    return r ? "ok" : r.error().replyCode();
}

const std::string kOpen = "S: * OK hi\nC: M0001 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: M0001 OK\n"
                          "C: M0002 LOGIN \"anna\" \"geheim\"\nS: M0002 OK\n"
                          "C: M0003 EXAMINE INBOX\nS: * OK [UIDVALIDITY 7]\nS: M0003 OK\n";

TEST(Connection, CertificatesAndVersions) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"good", "implicit", "ok"},        {"other", "implicit", "tls"}, {"expired", "implicit", "tls"},
        {"selfsigned", "implicit", "tls"}, {"good", "tls10", "network"},
    };
    for (const auto& [cert, tls, want] : cases) {
        ScriptedServer server(want == "ok" ? kOpen : "", tls, cert);
        EXPECT_EQ(checkCode(client(server.addr())), want) << cert << " " << tls;
    }
    // Without our roots the test CA is unknown; SSL_CERT_FILE makes it known.
    ScriptedServer unknown("");
    EXPECT_EQ(checkCode(client(unknown.addr(), {}, false)), "tls");
    ::setenv("SSL_CERT_FILE", TestPki::get().file("ca.pem").c_str(), 1);
    ScriptedServer known(kOpen);
    EXPECT_EQ(checkCode(client(known.addr(), {}, false)), "ok");
    ::unsetenv("SSL_CERT_FILE");
}

TEST(Connection, DialsIpv6AndReportsRefusal) {
    ScriptedServer v6(kOpen, "implicit", "good", "::1");
    EXPECT_EQ(checkCode(client(v6.addr())), "ok");
    EXPECT_EQ(v6.finish(), 0) << v6.errors();
    EXPECT_EQ(checkCode(client(testing::refusedAddr())), "network");
}

TEST(Connection, SilenceEndsAtTheLifeLimitOrTheTokenDeadline) {
    ScriptedServer silent("S: * OK hi\nC: M0001 CAPABILITY\n");
    EXPECT_EQ(checkCode(client(silent.addr(), {9s, 300ms})), "timeout");
    ScriptedServer silentToo("S: * OK hi\nC: M0001 CAPABILITY\n");
    EXPECT_EQ(checkCode(client(silentToo.addr()), CancelToken().withTimeout(300ms)), "timeout");
    // A server that never completes the handshake: the connect limit.
    ScriptedServer mute("HOLD\n", "none");
    EXPECT_EQ(checkCode(client(mute.addr(), {300ms, 45s})), "timeout");
}

TEST(Connection, OneBytePerSecondEndsAtTheLifeLimit) {
    ScriptedServer drip("S: * OK hi\nC: M0001 CAPABILITY\nDRIP: * CAPABILITY IMAP4rev1 AUTH=PLAIN\n");
    EXPECT_EQ(checkCode(client(drip.addr(), {9s, 1500ms})), "timeout");
}

TEST(Connection, CancellationWakesABlockedRead) {
    ScriptedServer server("S: * OK hi\nC: M0001 CAPABILITY\nMARK\n");
    CancelToken token;
    std::string code;
    std::thread reader([&] { code = checkCode(client(server.addr()), token); });
    EXPECT_EQ(server.process().readLine(), "mark");
    token.cancel();
    reader.join();
    EXPECT_EQ(code, "network");
}

TEST(HostileImap, FloodsAndHugeAnnouncementsEndWithProtocol) {
    const std::string fetch = kOpen + "C: M0004 UID SEARCH*\nS: * SEARCH 5\nS: M0004 OK\n"
                                      "C: M0005 UID FETCH 5 *\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fetch + "S: * 1 FETCH (UID 5 BODY[] {2147483648}\nSTREAM\n", "protocol"},
        {fetch + "S: * 1 FETCH (UID 5 BODY[] {131073}\nSTREAM\n", "protocol"},
        {"FILL 1048576: * OK \n", "protocol"},
        {"S: * OK hi\nC: M0001 CAPABILITY\nREPEAT 9000: * OK noise\nS: M0001 OK\n", "protocol"},
        {"S: * OK hi\nC: M0001 CAPABILITY\nS: + more please\n", "protocol"},
        {"S: * OK hi\nC: M0001 CAPABILITY\nS: * BYE overloaded\n", "network"},
        {"S: * PREAUTH logged in already\n", "protocol"},
    };
    for (const auto& [script, want] : cases) {
        ScriptedServer server(script);
        auto r =
            client(server.addr()).Read(CancelToken(), "anna", "geheim", {}, Instant::fromUnix(1717400000));
        ASSERT_FALSE(r) << script.substr(0, 200);
        EXPECT_EQ(r.error().replyCode(), want) << script.substr(0, 200);
    }
}

} // namespace
} // namespace qh
