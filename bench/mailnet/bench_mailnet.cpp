// One Read of 100 realistic messages (20-120 KiB each) from a loopback
// Dovecot, against mbsync fetching the same 100 into a Maildir, in the same
// run and alternating, each five times. Prints the median times, their ratio
// and the peak memory of this process (the reader; Dovecot and mbsync are
// children and not counted).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "core/mailnet/inbox.hpp"
#include "tests/mailnet/child_process.hpp"
#include "tests/mailnet/dovecot.hpp"
#include "tests/mailnet/peers.hpp"

namespace {

using namespace qh;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kMessages = 100;
// The loop in main runs one round more than this, because round 0 is discarded. An odd count gives
// median() a true middle value.
constexpr int kRounds = 5;

// A message of about `bytes`: German text, an HTML alternative, and a base64
// attachment for the rest.
std::string realisticMessage(int n, std::size_t bytes, std::mt19937& rng) {
    static const char* kWords[] = {"Rechnung",   "bitte", "Termin",   "bis",   "zum",     "Vertrag", "Ihre",
                                   "Bestellung", "wurde", "versandt", "Frist", "Zahlung", "danke",   "Grüße"};
    std::string text;
    std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
    // Whole lines of twelve words are added until 4000 bytes are reached. The text then goes in
    // twice, plain and inside the HTML, so more than 8000 bytes are used before the attachment
    // starts, and `bytes` must lie well above that to be met.
    while (text.size() < 4000) {
        for (int i = 0; i < 12; ++i)
            text += std::string(kWords[word(rng)]) + " ";
        text += "\r\n";
    }
    std::string m =
        "From: Versand <versand@shop.example>\r\nTo: anna@example.org\r\nSubject: Bestellung " +
        std::to_string(n) + "\r\nDate: Mon, 04 Mar 2024 10:00:00 +0100\r\nMessage-ID: <b" +
        std::to_string(n) +
        "@shop.example>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
        "--mix\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
        text + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + text +
        "</p></body></html>\r\n--alt--\r\n"
        "--mix\r\nContent-Type: application/pdf; name=\"rechnung.pdf\"\r\n"
        "Content-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uniform_int_distribution<int> b(0, 63);
    // Each pass adds 78 bytes: 76 characters, which are 19 complete base64 groups needing no
    // padding, and a CRLF. With the 9 bytes of the closing boundary the message ends between 71
    // bytes below and 6 bytes above `bytes`.
    while (m.size() + 80 < bytes) {
        for (int i = 0; i < 76; ++i)
            m += kB64[b(rng)];
        m += "\r\n";
    }
    return m + "--mix--\r\n";
}

// The value is the high-water mark of the process, in KiB on Linux. It never falls, so a later
// reading can only show growth beyond an earlier one.
long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; five
// values give index 2, and an even count would give the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    testing::Dovecot dovecot;
    // The fixed seed makes sizes and contents repeat from run to run with the same standard
    // library.
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> size(20 * 1024, 120 * 1024);
    const std::int64_t now = Instant::now().unixSeconds;
    std::size_t total = 0;
    for (int i = 0; i < kMessages; ++i) {
        const std::string m = realisticMessage(i, size(rng), rng);
        total += m.size();
        // The times rise by one second per message, from 3600 seconds before `now` for message 0
        // to 3501 seconds before it for message 99.
        dovecot.addMessage(m, now - 3600 + i);
    }

    testing::TempDir work;
    const auto& pki = testing::TestPki::get();
    // The mbsync configuration wants host and port apart, while the reader below is given the
    // whole address. The last colon is the one that precedes the port.
    const auto port = dovecot.addr().substr(dovecot.addr().rfind(':') + 1);
    testing::writeFile(
        work / "mbsyncrc",
        // The reader writes no files; mbsync is spared its flush per message.
        "FSync no\n\nIMAPAccount bench\nHost localhost\nPort " + port +
            "\nUser anna\nPass geheim\nSSLType IMAPS\nAuthMechs LOGIN\nCertificateFile " +
            pki.file("ca.pem").string() + "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " +
            (work / "mail").string() + "/\nInbox " + (work / "mail/inbox").string() +
            "\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\nCreate Near\n"
            "SyncState *\n");

    const GMX gmx(*compileMailnetPatterns(), {"localhost", dovecot.addr()}, {}, {}, pki.roots);
    // Taken after the mailbox was generated and the reader set up, so the memory those steps
    // needed is already in this figure.
    const long baseline = peakKiB();
    std::vector<double> ours, theirs;
    std::size_t fetched = 0;
    for (int round = 0; round <= kRounds; ++round) {
        // `SyncState *` keeps mbsync's state inside the Maildir, so deleting the tree also makes
        // it forget what it has fetched. Without this, later rounds would find nothing new and
        // measure almost no work.
        std::filesystem::remove_all(work / "mail");
        std::filesystem::create_directories(work / "mail");
        // The clock starts before the child process does, so mbsync's start-up, login and exit all
        // count towards its time.
        auto start = std::chrono::steady_clock::now();
        testing::ChildProcess mbsync({"/usr/bin/mbsync", "-q", "-c", (work / "mbsyncrc").string(), "bench"});
        const int status = mbsync.wait(std::chrono::seconds(120));
        const double mbsyncMs = Ms(std::chrono::steady_clock::now() - start).count();
        if (status != 0) {
            std::fprintf(stderr, "mbsync failed (%d): %s\n", status, mbsync.standardError().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        auto batch = gmx.Read(CancelToken(), "anna", "geheim", {}, Instant::now());
        const double readMs = Ms(std::chrono::steady_clock::now() - start).count();
        if (!batch) {
            std::fprintf(stderr, "Read failed: %s\n", batch.error().describe().c_str());
            return 1;
        }
        // Overwritten in each round; the report prints the last count beside kMessages, so a short
        // read shows up there.
        fetched = batch->messages.size();
        if (round == 0) continue; // warm-up: Dovecot builds its indexes and caches
        ours.push_back(readMs);
        theirs.push_back(mbsyncMs);
    }
    std::printf("messages: %zu of %d, %.1f MiB in the mailbox\n", fetched, kMessages,
                static_cast<double>(total) / 1048576.0);
    std::printf("Read (decoding included): median %.1f ms\n", median(ours));
    std::printf("mbsync into a Maildir:    median %.1f ms\n", median(theirs));
    // This is the ratio of the two medians, not the median of the ratios per round: 80 ms against
    // 100 ms gives 0.80, and a value below 1 means Read was faster.
    std::printf("ratio Read/mbsync: %.2f (goal: at most 1)\n", median(ours) / median(theirs));
    std::printf(
        "peak memory of the reader process: %.1f MiB (%.1f MiB before the timed reads; goal: under 64 MB)\n",
        static_cast<double>(peakKiB()) / 1024.0, static_cast<double>(baseline) / 1024.0);
    return 0;
}
