// The core's own costs: start-up to "ready" with a full state file, one store
// change, the "state" reply, and a maximal mail-file import, the last three
// both in-process and through the real core process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/posix_calls.hpp"
#include "core/engine/engine.hpp"
#include "core/mailnet/patterns.hpp"
#include "core/model/text.hpp"
#include "core/store/intake.hpp"

namespace fs = std::filesystem;
using namespace qh;

namespace {

// Times the same work at two levels, by calling the library in this process and by driving the
// real core binary over pipes. One model of 1600 records is built on first use, and its encoded
// text is the state file that most of the benchmarks load. Those that use the core wait for its
// ready event, send one JSON line and read until the line with their own id arrives. Each works in
// its own temporary directory, so no state passes between them except the shared model and rule
// tables.
constexpr int kAccounts = 16;

// A realistic full model: 16 accounts and 1600 analysed records made by the
// real intake from varied German and English messages.
Model fullModel(const RuleTables& rules) {
    Model m;
    for (int i = 0; i < kAccounts; ++i) {
        Account a;
        a.id = digest("imap:" + std::to_string(i));
        // Odd accounts are "imap" with a server and port, even ones "gmx" with an empty server and
        // port 0, so the model holds both shapes in equal number.
        a.provider = i % 2 ? "imap" : "gmx";
        a.email = "nutzer" + std::to_string(i) + "@example.org";
        a.label = "Postfach " + std::to_string(i);
        a.imapServer = i % 2 ? "imap.example.org" : "";
        a.imapPort = i % 2 ? 993 : 0;
        a.active = true;
        a.last = Instant::fromUnix(1760000000 + i);
        a.revision = 3;
        // The first number is also the prefix of every localId below; keep the two equal when
        // changing either.
        a.cursor = {1700000000u, static_cast<std::uint32_t>(5000 + i)};
        m.accounts.push_back(a);
    }
    // Message i takes body i % 5, so each text occurs 320 times in the model and 20 times in each
    // batch of 100.
    static const char* kBodies[] = {
        "Sehr geehrte Frau Beispiel,\nanbei erhalten Sie Ihre Rechnung Nr. 2025-0342 über 84,20 EUR. Bitte "
        "überweisen "
        "Sie den Betrag bis zum 15.03.2025 auf das Konto DE89 3704 0044 0532 0130 00.\nMit freundlichen "
        "Grüßen\nIhre "
        "Stadtwerke",
        "Hallo Anna,\nwir haben uns lange nicht gesehen. Hast du am Wochenende Zeit für einen Kaffee? Sag "
        "mir bis "
        "Freitag Bescheid.\nLiebe Grüße\nTom",
        "Dear customer,\nyour parcel 00340434161094042557 is on its way and will arrive tomorrow between "
        "10:00 and "
        "14:00. Track it at https://tracking.example.com/00340434161094042557\nKind regards",
        "Liebe Studierende,\ndie Rückmeldung für das Sommersemester ist bis zum 31.01.2026 möglich. Bitte "
        "denken Sie "
        "an den Semesterbeitrag.\nIhr Studierendensekretariat",
        "Newsletter: Die besten Angebote der Woche. Jetzt entdecken und sparen! Abmelden können Sie sich "
        "jederzeit "
        "hier.",
    };
    std::vector<Message> messages;
    for (int i = 0; i < 1600; ++i) {
        Message msg;
        // The index makes messageId, localId and subject distinct for all 1600 messages, although
        // the bodies and the 37 senders repeat.
        msg.messageId = "<msg-" + std::to_string(i) + "@example.org>";
        msg.localId = "1700000000:" + std::to_string(i);
        msg.subject = "Betreff Nummer " + std::to_string(i) + ": Ihre Nachricht zum Vorgang";
        msg.sender =
            "Absender " + std::to_string(i % 37) + " <absender" + std::to_string(i % 37) + "@example.org>";
        // One message per hour from the start of 2025 (UTC); the last, i = 1599, lies 5,756,400
        // seconds later, still well within int.
        msg.date = formatRfc3339Seconds(1735689600 + i * 3600);
        msg.sentDate = msg.date;
        msg.body = kBodies[i % 5];
        messages.push_back(std::move(msg));
    }
    // Spread the records over the accounts in batches, as synchronisation does.
    for (int a = 0; a < kAccounts; ++a) {
        // Account 3, for example, gets messages 300 to 399. The 16 batches of 100 use up the 1600
        // messages exactly, so kAccounts, the batch size and the message count must change
        // together or the iterators run past the end.
        std::vector<Message> batch(messages.begin() + a * 100, messages.begin() + (a + 1) * 100);
        insertRecords(m, m.accounts[a].id, std::move(batch), rules);
    }
    return m;
}

// Compiled on the first call and kept until the process ends, so the returned reference stays
// valid and later calls cost next to nothing.
const RuleTables& rules() {
    static const auto tables = compileRuleTables();
    return **tables;
}

// A directory of its own for each object, removed with all its contents at the end of scope.
// Declare it before the Core or Store that works in it: destruction runs in reverse, so the user
// is gone before its files are.
struct TempDir {
    TempDir() {
        // mkdtemp writes the final name over the six X characters, so it needs this writable
        // string rather than a literal.
        std::string t = (fs::temp_directory_path() / "qh-bench-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// The stream is a temporary that is flushed and closed at the end of the statement, so a core
// started next finds the whole file.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Reports success for every call and reads back an empty string, which lets an Engine be built in
// this process without a real password store.
class NullVault final : public Vault {
  public:
    Status remove(const CancelToken&, std::string_view) override { return {}; }
    Result<std::string> read(const CancelToken&, std::string_view) override { return std::string(); }
    Status save(const CancelToken&, std::string_view, std::string_view) override { return {}; }
};

// The core as a child process with pipes.
class Core {
  public:
    explicit Core(const fs::path& state) {
        int in[2], out[2];
        if (qh::posix::openPipe(in, false) != 0 || qh::posix::openPipe(out, false) != 0) std::abort();
        pid_ = ::fork();
        // In the child, the pipe ends become standard input and output before execv. If execv
        // fails, _exit leaves without flushing stdio buffers copied from the parent, and the
        // parent sees end of file, so readUntil returns an empty string.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // Standard error is discarded to keep the core's messages out of the benchmark's
            // report.
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            // argv points into this string, so it has to live until execv has taken over.
            std::string s = state.string();
            const char* argv[] = {QH_CORE_BINARY,        "--state", s.c_str(), "--apple",
                                  "/none/apple-mail.js", nullptr};
            ::execv(QH_CORE_BINARY, const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Only the parent's ends are kept. Had the core's output end stayed open here, its exit
        // would never show as end of file and readUntil would block for good.
        in_ = in[1];
        out_ = out[0];
    }
    // The order matters: closing the input tells the core to finish, and waiting before that would
    // block. The output stays open until the core has exited, so a last line from it does not hit
    // a closed pipe.
    ~Core() {
        ::close(in_);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    // Takes the line without its line feed. The whole line must go out in one write; a short or
    // failed one aborts the run.
    void send(const std::string& line) {
        const std::string l = line + "\n";
        if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::abort();
    }
    // Reads lines until one starts with `prefix`; returns it.
    std::string readUntil(const std::string& prefix) {
        // Everything before this offset is known to hold no line feed. A reply spread over many
        // reads is thus searched once: after a first chunk of 65,536 bytes without one, the next
        // search starts at 65,536.
        std::size_t scanned = 0;
        for (;;) {
            const auto lf = buffer_.find('\n', scanned);
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                // Bytes after the line feed stay in the buffer for the next call. Lines that do
                // not match are dropped for good, so a caller cannot ask later for an event that
                // came before its reply.
                buffer_.erase(0, lf + 1);
                scanned = 0;
                if (line.starts_with(prefix)) return line;
                continue;
            }
            scanned = buffer_.size();
            char buf[1 << 16];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // End of file and a read error both give an empty string, which callers can tell from
            // a match because a match holds at least the prefix.
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// Analysing 1600 messages is costly, so the benchmarks share one model; it is const, and changes
// are made only to stores loaded from its text.
const Model& fullModelOnce() {
    static const Model model = fullModel(rules());
    return model;
}

// Encodes once but returns a copy of the large text on each call, so the benchmarks call it
// outside their timed loops.
std::string fullStateText() {
    static const std::string text = encodeModel(fullModelOnce()) + "\n";
    return text;
}

// Each iteration starts a core and also ends it, since the Core goes out of scope inside the loop;
// the wait for its exit is part of the measured time.
void BM_StartupToReady(benchmark::State& state) {
    TempDir dir;
    writeText(dir.path / "state.json", fullStateText());
    for (auto _ : state) {
        Core core(dir.path / "state.json");
        if (core.readUntil(R"({"event":"ready")").empty()) state.SkipWithError("no ready");
    }
    state.counters["stateFileBytes"] = static_cast<double>(fullStateText().size());
}
// Real time, because the work happens in another process and this one's CPU time would miss it.
BENCHMARK(BM_StartupToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where start-up spends its time, part by part, in this process: reading the
// full state file, and compiling the analysis and mail patterns (the core does
// the two compilations on a second thread while the file loads).
void BM_StartupReadStateFile(benchmark::State& state) {
    TempDir dir;
    writeText(dir.path / "state.json", fullStateText());
    for (auto _ : state) {
        auto store = Store::open(dir.path / "state.json");
        if (!store) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(BM_StartupReadStateFile)->Unit(benchmark::kMillisecond);

// Calls compileRuleTables directly, as rules() would compile once and then only return its stored
// result.
void BM_StartupCompileRuleTables(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(compileRuleTables());
}
BENCHMARK(BM_StartupCompileRuleTables)->Unit(benchmark::kMillisecond);

void BM_StartupCompileMailPatterns(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(compileMailnetPatterns());
}
BENCHMARK(BM_StartupCompileMailPatterns)->Unit(benchmark::kMillisecond);

void BM_StateReplyThroughCore(benchmark::State& state) {
    TempDir dir;
    writeText(dir.path / "state.json", fullStateText());
    Core core(dir.path / "state.json");
    core.readUntil(R"({"event":"ready")");
    std::uint64_t id = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Serves both as the opening of the request and as the mark of its reply. The comma ends
        // the number, so the prefix for id 1 does not match a reply to id 10.
        const std::string prefix = R"({"id":)" + std::to_string(++id) + ",";
        core.send(prefix + R"("action":"state"})");
        bytes = core.readUntil(prefix).size();
    }
    state.counters["replyBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateReplyThroughCore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StateReplyInProcess(benchmark::State& state) {
    TempDir dir;
    writeText(dir.path / "state.json", fullStateText());
    auto store = std::move(*Store::open(dir.path / "state.json"));
    NullVault vault;
    // The engine works on the store and vault declared above it, so they must outlive it; the
    // empty callback discards its events.
    Engine engine(
        *store, vault, systemNow, [](std::string_view, std::string_view) {}, *compileRuleTables());
    // Argument 1: after one change, the reply copies the records as the store
    // wrote them; 0: freshly loaded, every record is encoded.
    if (state.range(0) == 1) {
        // Done before the loop, so the change and its file write are not timed, only the replies
        // that follow.
        const std::string id = store->snapshot()->records.front().id;
        if (!engine.updateRecord(CancelToken(), id, "mark", "", true)) state.SkipWithError("change failed");
    }
    for (auto _ : state) {
        JsonWriter w;
        writeJson(w, engine.snapshot());
        benchmark::DoNotOptimize(w.text());
    }
}
BENCHMARK(BM_StateReplyInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One change of a 1600-record model, and the bare atomic write of the same
// file for comparison: the change should cost little more than the flush.
void BM_StoreChange(benchmark::State& state) {
    TempDir dir;
    writeText(dir.path / "state.json", fullStateText());
    auto store = std::move(*Store::open(dir.path / "state.json"));
    bool flag = false;
    for (auto _ : state) {
        // Alternating true and false gives each iteration a value different from the one before,
        // rather than storing the same state again.
        flag = !flag;
        auto st = store->change([&](Model& m) {
            m.records[7].done = flag;
            return Status{};
        });
        if (!st) state.SkipWithError("change failed");
    }
}
BENCHMARK(BM_StoreChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AtomicWriteOnly(benchmark::State& state) {
    TempDir dir;
    const std::string text = fullStateText();
    for (auto _ : state) {
        // Cuts off the line feed that fullStateText appends, passing just the encoded model;
        // BM_MarkThroughCore does the same for its floor.
        if (!writeFileAtomically(dir.path / "state.json", std::string_view(text).substr(0, text.size() - 1))
                 .status)
            state.SkipWithError("write failed");
    }
}
// Real time, because waiting for the disk uses hardly any CPU time.
BENCHMARK(BM_AtomicWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole round trip of a "mark" through the core with 1600 records (request
// line in, store change with its atomic write, reply line out), and in the same
// run, alternating with it, the floor: the bare atomic write of the same file
// in the same directory. `floor_ms` is the floor's mean, `ratio` the quotient.
void BM_MarkThroughCore(benchmark::State& state) {
    TempDir dir;
    writeText(dir.path / "state.json", fullStateText());
    Core core(dir.path / "state.json");
    core.readUntil(R"({"event":"ready")");
    // The core loaded its file from this same model, so the id is known to it too.
    const std::string recordId = fullModelOnce().records[7].id;
    const std::string text = fullStateText();
    using Steady = std::chrono::steady_clock;
    std::uint64_t id = 0;
    double markSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        ++id;
        const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
        // Odd ids mark and even ids unmark, so successive requests never repeat a value.
        const std::string value = id % 2 ? "true" : "false";
        const auto start = Steady::now();
        std::string request = prefix;
        request.append(R"("action":"mark","args":{"id":")")
            .append(recordId)
            .append(R"(","value":)")
            .append(value);
        // The first brace closes "args", the second the request.
        request += "}}";
        core.send(request);
        const std::string reply = core.readUntil(prefix);
        const auto replied = Steady::now();
        if (reply.find(R"("ok":true)") == std::string::npos) {
            state.SkipWithError(reply.c_str());
            // Leaves before the sums are touched, so a failed request adds nothing to them.
            break;
        }
        if (!writeFileAtomically(dir.path / "floor.json", std::string_view(text).substr(0, text.size() - 1))
                 .status)
            state.SkipWithError("write failed");
        const auto written = Steady::now();
        const double mark = std::chrono::duration<double>(replied - start).count();
        markSeconds += mark;
        floorSeconds += std::chrono::duration<double>(written - replied).count();
        // Only the round trip is reported as the iteration's time; the floor write goes into its
        // own sum and stays out of the result because of UseManualTime.
        state.SetIterationTime(mark);
    }
    if (id > 0 && floorSeconds > 0) {
        // With 100 iterations, 1.2 s of marks and 1.0 s of floor writes, floor_ms is 10 and ratio
        // 1.2. The check above avoids dividing by zero.
        state.counters["floor_ms"] = floorSeconds * 1000 / static_cast<double>(id);
        state.counters["ratio"] = markSeconds / floorSeconds;
    }
}
BENCHMARK(BM_MarkThroughCore)->Unit(benchmark::kMillisecond)->UseManualTime();

// A maximal import: 301 messages in one .mbox and 99 .eml files (100 paths), through the
// core until its reply (decoding, analysis and the store write included).
void BM_MaximalImportThroughCore(benchmark::State& state) {
    TempDir files;
    std::string mbox;
    auto body = [](int i) {
        return "Sehr geehrte Kundin,\nIhre Bestellung " + std::to_string(i) +
               " wurde versandt. Die Rechnung über 49,90 EUR ist bis zum 20.04.2025 zu bezahlen.\nMit "
               "freundlichen "
               "Grüßen\nIhr Shop\n";
    };
    for (int i = 0; i < 301; ++i) {
        // In an mbox file, a line beginning with "From " opens each message. The extra line feed
        // after the body leaves the blank line that sets it off from the next one.
        mbox += "From shop@example.org Mon Mar  3 10:00:00 2025\n";
        mbox += "From: Shop <shop@example.org>\nSubject: Bestellung " + std::to_string(i) +
                "\nMessage-ID: <m" + std::to_string(i) +
                "@shop.example>\nDate: Mon, 3 Mar 2025 10:00:00 +0100\n"
                "Content-Type: text/plain; charset=utf-8\n\n" +
                body(i) + "\n";
    }
    writeText(files.path / "archiv.mbox", mbox);
    // The JSON array is put together by hand without escaping, so the temporary path must hold no
    // quotes or backslashes.
    std::string paths = "[\"" + (files.path / "archiv.mbox").string() + "\"";
    for (int i = 0; i < 99; ++i) {
        const fs::path p = files.path / ("nachricht" + std::to_string(i) + ".eml");
        // These ids start with "e" and those in the mbox with "m", so all 400 messages have
        // distinct ids.
        writeText(p, "From: Bank <info@bank.example>\r\nSubject: Kontoauszug " + std::to_string(i) +
                         "\r\nMessage-ID: <e" + std::to_string(i) +
                         "@bank.example>\r\nDate: Tue, 4 Mar 2025 09:00:00 +0100\r\nContent-Type: text/html; "
                         "charset=utf-8\r\n\r\n<html><body><p>" +
                         body(i) + "</p></body></html>\r\n");
        paths += ",\"" + p.string() + "\"";
    }
    paths += "]";
    std::uint64_t id = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory without a state file for each iteration, so every import starts from an
        // empty store and none meets the messages of the one before.
        TempDir dir;
        auto core = std::make_unique<Core>(dir.path / "state.json");
        core->readUntil(R"({"event":"ready")");
        const std::string prefix = R"({"id":)" + std::to_string(++id) + ",";
        state.ResumeTiming();
        std::string request = prefix;
        request += R"("action":"file_import","args":{"paths":)";
        request += paths;
        request += "}}";
        core->send(request);
        const std::string reply = core->readUntil(prefix);
        state.PauseTiming();
        // The pointer lets the core be ended here, while timing is paused and before its directory
        // is removed.
        core.reset();
        state.ResumeTiming();
        // 301 messages from the mbox and 99 single files make 400; a lower count means some were
        // not taken in, and the reply becomes the error text.
        if (reply.find(R"("added":400)") == std::string::npos) {
            state.SkipWithError(reply.c_str());
            break;
        }
    }
}
// The count is fixed because each iteration also needs an untimed core start, which the library
// would not weigh when choosing a number itself.
BENCHMARK(BM_MaximalImportThroughCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

// `bench_core --write-state=PATH` writes the full state file used here, for
// profiling the core by hand; anything else runs the benchmarks.
int main(int argc, char** argv) {
    const std::string_view flag = "--write-state=";
    // Handled before the benchmark library sees the arguments. The path is what follows the 14
    // characters of the flag.
    if (argc == 2 && std::string_view(argv[1]).starts_with(flag)) {
        writeText(std::string(argv[1] + flag.size()), fullStateText());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
