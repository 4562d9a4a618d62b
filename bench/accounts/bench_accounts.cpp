// One synchronisation pass over 16 IMAP accounts with 100 new messages each,
// through the real core against a loopback Dovecot, inside the mail test
// namespace (it re-runs itself through tests/mailnet/scripts/in_namespace.sh,
// since accounts need a host name and the namespace maps imap.example.test to
// loopback). Prints the pass time (from "syncing" true to false), its split
// into reading and intake, the core's peak memory and the time of the "state"
// reply with 1600 records.
//
// The core reports no split of its own, so the intake part (analysis and
// state file writes) is measured in this process with the library: the same
// 1600 raw messages decoded as the reader decodes them, then inserted as the
// pass inserts them, one store change of 100 messages per account. Reading
// (network, IMAP and decoding) is the pass time less that.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/support/everyday_text.hpp"
#include "core/analysis/analyzer.hpp"
#include "core/mime/decode.hpp"
#include "core/store/intake.hpp"
#include "core/store/store.hpp"
#include "tests/mailnet/dovecot.hpp"
#include "tests/mailnet/peers.hpp"
#include "tests/support/core_process.hpp"

namespace {

using namespace qh;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kAccounts = 16;
constexpr int kMessages = 100;
constexpr int kStateRounds = 9;
constexpr int kIntakeRounds = 3;
constexpr auto kWait = std::chrono::seconds(120);

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_accounts: %s\n", why.c_str());
    std::exit(1);
}

std::string user(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "nutzer%02d", i + 1);
    return name;
}

// Everyday mail of varied size: German text as plain and HTML alternatives;
// every fourth message carries a base64 attachment as well.
std::string everydayMessage(int account, int n, std::mt19937& rng) {
    const auto& kSentences = bench::kEverydaySentences;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kSentences) - 1);
    std::uniform_int_distribution<int> sentences(8, 120);
    std::string text;
    for (int i = sentences(rng); i > 0; --i)
        text += std::string(kSentences[pick(rng)]) + (i % 6 == 0 ? "\r\n\r\n" : " ");
    const std::string id = std::to_string(account) + "-" + std::to_string(n);
    std::string m =
        "From: Absender " + std::to_string(n % 23) + " <absender" + std::to_string(n % 23) +
        "@example.org>\r\nTo: " + user(account) + "@example.test\r\nSubject: Nachricht " + id + ": " +
        std::string(kSentences[n % std::size(kSentences)]) + "\r\nDate: Mon, 2 Mar 2026 " +
        std::to_string(10 + n % 10) + ":00:00 +0100\r\nMessage-ID: <m" + id +
        "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
        "--b2\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
        text + "\r\n--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + text +
        "</p></body></html>\r\n--b2--\r\n";
    if (n % 4 == 0) {
        m +=
            "--b1\r\nContent-Type: application/pdf; name=\"beleg.pdf\"\r\nContent-Disposition: attachment\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n";
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::uniform_int_distribution<int> b(0, 63);
        for (int line = 0; line < 500; ++line) {
            for (int i = 0; i < 76; ++i)
                m += kB64[b(rng)];
            m += "\r\n";
        }
    }
    return m + "--b1--\r\n";
}

// The core started by CoreProcess is this process's only child of that name.
pid_t corePid() {
    DIR* proc = ::opendir("/proc");
    pid_t found = -1;
    while (dirent* e = ::readdir(proc)) {
        const std::string stat = testing::readFile(std::string("/proc/") + e->d_name + "/stat");
        const auto close = stat.rfind(')');
        if (stat.find("(QuellhafenCore)") == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == ::getpid())
            found = std::atoi(e->d_name);
    }
    ::closedir(proc);
    return found;
}

long peakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

// The next line of the core, parsed; dies when none comes in time.
Json nextLine(testing::CoreProcess& core) {
    auto line = core.readLine(kWait);
    if (!line) die("the core went silent");
    return Json::parse(*line);
}

Json request(testing::CoreProcess& core, std::uint64_t id, const std::string& action,
             const Json& args = nullptr) {
    Json r = {{"id", id}, {"action", action}};
    if (!args.is_null()) r["args"] = args;
    core.send(r.dump());
    for (;;) {
        Json line = nextLine(core);
        if (line.contains("id") && line["id"] == id) return line;
    }
}

bool allRead(const Json& state) {
    for (const Json& a : state["accounts"])
        if (a.contains("error")) die("account " + a["email"].get<std::string>() + ": " + a["error"].dump());
    if (state["syncing"] == true || state["accounts"].size() != kAccounts) return false;
    return std::all_of(state["accounts"].begin(), state["accounts"].end(),
                       [](const Json& a) { return a["last"] != "0001-01-01T00:00:00Z"; });
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The 1600 raw messages decoded as the reader decodes them.
std::vector<std::vector<Message>> decodeAll(const std::vector<std::vector<std::string>>& raw) {
    std::vector<std::vector<Message>> batches;
    const Instant received = Instant::now();
    for (const auto& inbox : raw) {
        std::vector<Message> batch;
        for (std::size_t i = 0; i < inbox.size(); ++i) {
            auto m = decodeMIME(inbox[i], received);
            if (!m) die("decode");
            m->localId = "1:" + std::to_string(i + 1);
            batch.push_back(std::move(*m));
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

Model emptyAccounts(const std::vector<std::string>& accountIds) {
    Model m;
    for (const auto& id : accountIds) {
        Account a;
        a.id = id;
        a.provider = "imap";
        a.email = id + "@example.test";
        a.active = true;
        m.accounts.push_back(a);
    }
    return m;
}

struct IntakeCost {
    double total = 0;    // analysis and state file writes, as in the pass
    double analysis = 0; // the same intake on a model in memory
};

// One store change of 100 messages per account, as the pass makes them.
IntakeCost intakeCost(const std::vector<std::vector<Message>>& batches,
                      const std::vector<std::string>& accountIds, const RuleTables& rules) {
    IntakeCost cost;
    Model inMemory = emptyAccounts(accountIds);
    auto copies = batches; // intake takes its messages
    auto start = Clock::now();
    for (std::size_t a = 0; a < copies.size(); ++a)
        insertRecords(inMemory, accountIds[a], std::move(copies[a]), rules);
    cost.analysis = Ms(Clock::now() - start).count();

    testing::TempDir dir;
    auto store = Store::open(dir / "state.json");
    if (!store || !(*store)->change([&](Model& m) {
            m = emptyAccounts(accountIds);
            return Status{};
        }))
        die("store");
    copies = batches;
    start = Clock::now();
    for (std::size_t a = 0; a < copies.size(); ++a)
        if (!(*store)->change([&](Model& m) {
                insertRecords(m, accountIds[a], std::move(copies[a]), rules);
                return Status{};
            }))
            die("intake change");
    cost.total = Ms(Clock::now() - start).count();
    return cost;
}

int run(char* program) {
    if (std::getenv("QH_MAILNET_NAMESPACE") == nullptr) {
        const std::string script = (testing::scriptDir() / "in_namespace.sh").string();
        std::vector<char*> args = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str()), program};
        args.push_back(nullptr);
        ::execv("/bin/sh", args.data());
        die("cannot run in_namespace.sh");
    }
    ::setenv("SSL_CERT_FILE", testing::TestPki::get().file("ca.pem").c_str(), 1);
    std::vector<testing::DovecotUser> users;
    users.reserve(kAccounts);
    for (int i = 0; i < kAccounts; ++i)
        users.push_back({user(i), "Kennwort-" + user(i)});
    testing::Dovecot dovecot(true, 993, users);

    testing::TempDir dir;
    auto core = testing::CoreProcess::withState(dir / "Quellhafen" / "state.json");
    if (nextLine(core)["event"] != "ready") die("no ready");
    const pid_t pid = corePid();
    std::uint64_t id = 0;

    // Connect the 16 accounts while their inboxes are empty, and let the
    // passes that the connections start run out.
    std::vector<std::string> accountIds;
    for (const auto& u : users) {
        Json reply = request(core, ++id, "imap_connect",
                             {{"server", "imap.example.test"},
                              {"port", 993},
                              {"email", u.name + "@example.test"},
                              {"password", u.password}});
        if (reply["ok"] != true) die("imap_connect: " + reply.dump());
        accountIds.push_back(reply["data"]["id"]);
    }
    while (!allRead(request(core, ++id, "state")["data"]))
        while (nextLine(core) != Json{{"event", "syncing"}, {"data", false}}) {
        }

    // 100 new messages in every inbox, then one pass on request.
    std::mt19937 rng(7);
    std::vector<std::vector<std::string>> raw(kAccounts);
    std::size_t bytes = 0;
    const std::int64_t received = Instant::now().unixSeconds - 60;
    for (int a = 0; a < kAccounts; ++a)
        for (int n = 0; n < kMessages; ++n) {
            raw[a].push_back(everydayMessage(a, n, rng));
            bytes += raw[a].back().size();
            dovecot.addMessage(raw[a].back(), received, "", users[a].name);
        }
    core.send(Json{{"id", ++id}, {"action", "sync"}}.dump());
    while (nextLine(core) != Json{{"event", "syncing"}, {"data", true}}) {
    }
    const auto passStart = Clock::now();
    int changed = 0;
    for (Json line = nextLine(core); line != Json{{"event", "syncing"}, {"data", false}};
         line = nextLine(core))
        changed += line == Json{{"event", "changed"}, {"data", nullptr}} ? 1 : 0;
    const double passMs = Ms(Clock::now() - passStart).count();
    const long peak = peakKiB(pid);

    std::vector<double> stateMs;
    std::size_t records = 0, replyBytes = 0;
    for (int i = 0; i < kStateRounds; ++i) {
        const std::uint64_t n = ++id;
        const auto start = Clock::now();
        core.send(Json{{"id", n}, {"action", "state"}}.dump());
        std::string line;
        do {
            auto l = core.readLine(kWait);
            if (!l) die("no state reply");
            line = std::move(*l);
        } while (!line.starts_with("{\"id\":" + std::to_string(n) + ","));
        stateMs.push_back(Ms(Clock::now() - start).count());
        replyBytes = line.size();
        records = Json::parse(line)["data"]["records"].size();
    }
    core.closeInput();
    core.wait();

    const auto batches = decodeAll(raw);
    auto rules = compileRuleTables();
    if (!rules) die("rules");
    std::vector<double> totals, analyses;
    for (int i = 0; i < kIntakeRounds; ++i) {
        const IntakeCost cost = intakeCost(batches, accountIds, **rules);
        totals.push_back(cost.total);
        analyses.push_back(cost.analysis);
    }
    const double intake = median(totals);
    std::printf("accounts %d, messages %d (%.1f MiB), records after the pass %zu, changed events %d\n",
                kAccounts, kAccounts * kMessages, static_cast<double>(bytes) / (1 << 20), records, changed);
    std::printf("pass                %8.1f ms\n", passMs);
    std::printf("  intake and writes %8.1f ms (%.0f%% of the pass; goal at most 25%%), median of %d\n",
                intake, 100 * intake / passMs, kIntakeRounds);
    std::printf("    of it analysis  %8.1f ms (the same intake in memory)\n", median(analyses));
    std::printf("  reading           %8.1f ms (the pass less intake and writes)\n", passMs - intake);
    std::printf("core peak memory    %8.1f MB (VmHWM; goal under 64 MB)\n", static_cast<double>(peak) / 1024);
    std::printf("state reply         %8.2f ms median of %d, %zu bytes (goal within 10 ms)\n", median(stateMs),
                kStateRounds, replyBytes);
    return records == static_cast<std::size_t>(kAccounts) * static_cast<std::size_t>(kMessages) ? 0 : 1;
}

} // namespace

int main(int /*argc*/, char** argv) {
    try {
        return run(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_accounts: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "bench_accounts: failed\n");
    }
    return 1;
}
