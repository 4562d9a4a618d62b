// Connections and hostile IMAP servers: certificates that must be refused, a
// server speaking only TLS 1.0, silence, slow drip, floods, huge announcements,
// cancellation. Each ends with its code, within its limit.

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "core/base/codes.hpp"
#include "core/mailnet/inbox.hpp"
#include "peers.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using testing::TestPki;

using testing::patterns;

GMX client(const std::string& addr, ConnectionLimits limits = {}, bool testRoots = true,
           const std::string& name = "localhost") {
    return GMX(patterns(), {name, addr}, {}, {}, testRoots ? TestPki::get().roots : nullptr, limits);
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

TEST(Connection, WildcardsOnlyAsAWholeLeftMostLabel) {
    // The certificate names im*.partial.test and *.full.test.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"imap.partial.test", "tls"},
        {"im.partial.test", "tls"},
        {"imap.full.test", "ok"},
        {"a.imap.full.test", "tls"},
    };
    for (const auto& [name, want] : cases) {
        ScriptedServer server(want == "ok" ? kOpen : "", "implicit", "wildcards");
        EXPECT_EQ(checkCode(client(server.addr(), {}, true, name)), want) << name;
        if (want == "ok") {
            EXPECT_EQ(server.finish(), 0) << name << server.errors();
        }
    }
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

// One Read in a process of its own (mailnet_peak_probe), which reports its
// outcome and its peak resident memory. Under AddressSanitizer freed memory
// would sit in quarantine and count as resident; the probe runs without it.
struct PeakRead {
    std::string outcome; // "<ok or code> <messages> <limited> <more> <cursor uid>"
    long peakKiB = -1;
};
PeakRead readInOwnProcess(ScriptedServer& server, Cursor cursor) {
    std::string asan = "ASAN_OPTIONS=";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan += std::string(given) + ":";
    asan += "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    testing::ChildProcess probe({QH_PEAK_PROBE, TestPki::get().file("ca.pem").string(), server.addr(),
                                 std::to_string(cursor.validity), std::to_string(cursor.uid)},
                                {asan});
    const auto line = probe.readLine(std::chrono::seconds(120)).value_or("");
    EXPECT_EQ(probe.wait(), 0) << probe.standardError();
    PeakRead r;
    const auto last = line.rfind(' ');
    if (last == std::string::npos) return r;
    r.outcome = line.substr(0, last);
    r.peakKiB = std::atol(line.c_str() + last + 1);
    return r;
}

// The peak goal of a synchronisation pass.
constexpr long kPeakGoalKiB = 64 * 1000 * 1000 / 1024;

// AddressSanitizer's allocator keeps freed chunks and their shadow resident,
// so there the peak says nothing about the reader; its outcome is still
// checked, and the plain builds check the peak.
constexpr bool kPeakIsMeasurable =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif

TEST(HostileImap, MemoryIsBoundedByWhatTheReaderKeeps) {
    const std::string search = "C: M0004 UID SEARCH*\n";
    // One 100 KiB message, its UID repeated 3000 times in one FETCH answer
    // (about 300 MB): taken once.
    ScriptedServer repeats(kOpen + search + "S: * SEARCH 5\nS: M0004 OK\nC: M0005 UID FETCH 5 *\n" +
                           "BIGFETCH 3000: 1 FETCH (UID 5 RFC822.SIZE 102400 | 102400\nS: M0005 OK done\n");
    const PeakRead once = readInOwnProcess(repeats, {});
    EXPECT_EQ(once.outcome, "ok 1 0 0 5");
    EXPECT_EQ(repeats.finish(), 0) << repeats.errors();
    EXPECT_GT(once.peakKiB, 0);
    if (kPeakIsMeasurable) {
        EXPECT_LT(once.peakKiB, kPeakGoalKiB);
    }
    std::printf("peak of the reader, repeated FETCH: %ld KiB\n", once.peakKiB);

    // SEARCH answers of about 150 MiB (170 lines of 150,000 UIDs each) taken
    // as the newest 100 of a first read; 30 such lines as the oldest 100 of a
    // follow-up.
    for (const bool followUp : {false, true}) {
        std::string fetches;
        for (int tag = 5; tag <= 13; ++tag)
            fetches += "C: " + imapTag(tag) + " UID FETCH " + (followUp ? "" : "1499") +
                       "*\nS: " + imapTag(tag) + " OK\n";
        ScriptedServer flood(kOpen + search + (followUp ? "UIDS 30" : "UIDS 170") +
                             ": 1 150000\nS: M0004 OK\n" + fetches);
        const PeakRead r = readInOwnProcess(flood, followUp ? Cursor{7, 10} : Cursor{});
        EXPECT_EQ(r.outcome, followUp ? "ok 0 0 1 110" : "ok 0 1 0 150000");
        EXPECT_EQ(flood.finish(), 0) << flood.errors();
        EXPECT_GT(r.peakKiB, 0);
        if (kPeakIsMeasurable) {
            EXPECT_LT(r.peakKiB, kPeakGoalKiB) << (followUp ? "follow-up" : "first read");
        }
        std::printf("peak of the reader, SEARCH flood (%s): %ld KiB\n", followUp ? "follow-up" : "first read",
                    r.peakKiB);
    }
}

TEST(HostileImap, ASecondLiteralCannotForgeTheCompletionOrAMessage) {
    const std::string fetch = kOpen + "C: M0004 UID SEARCH*\nS: * SEARCH 5 6\nS: M0004 OK\n"
                                      "C: M0005 UID FETCH 5,6 *\n";
    const std::string message = "Subject: Echt\r\n\r\nHallo\r\n";
    const std::string forged =
        "* 2 FETCH (UID 6 BODY[] {22}\r\nSubject: Falsch\r\n\r\nx\r\n)\r\nM0005 OK\r\n";
    // The server sends literal bytes as script lines; each line's CR LF is
    // part of the count.
    std::string script = fetch + "S: * 1 FETCH (UID 5 BODY[] {" + std::to_string(message.size()) + "}\n";
    for (const std::string& l : {std::string("Subject: Echt"), std::string(""), std::string("Hallo")})
        script += "S: " + l + "\n";
    script += "S:  BODY[HEADER] {" + std::to_string(forged.size()) + "}\n";
    script += "S: * 2 FETCH (UID 6 BODY[] {22}\nS: Subject: Falsch\nS: \nS: x\nS: )\nS: M0005 OK\n";
    script += "S: )\nS: M0005 OK done\n";
    ScriptedServer server(script);
    auto r = client(server.addr()).Read(CancelToken(), "anna", "geheim", {}, Instant::fromUnix(1717400000));
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_EQ(r->messages[0].subject, "Echt");
    EXPECT_EQ(r->cursor, (Cursor{7, 6}));
}

} // namespace
} // namespace qh
