// The built core as a child process, driven as the shell drives it.
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/store/store.hpp"
#include "tests/support/core_process.hpp"

namespace qh {

namespace fs = std::filesystem;
using testing::CoreProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

namespace {

// The mask drops the file type bits and keeps the permission bits. If `stat` fails, the zeroed
// struct makes the result 0, and EXPECT is used because gtest's ASSERT macros need a function
// returning void.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Four records for the visibility rules: r1 belongs to an active account, r2 to an inactive one,
// r3 to the import, and r4 to an account that does not exist. The state reply shows r1 and r3. The
// markup in the subject of r1 serves the escape check.
Model sampleModel() {
    Model m;
    Account active;
    active.id = "acc-active";
    active.provider = "apple"; // read without keychain or network: fails at once
    active.email = "a@example.org";
    active.label = "Example";
    active.active = true;
    // A copy, so the two accounts differ in id and `active` alone and a difference in visibility
    // can come from nothing else.
    Account inactive = active;
    inactive.id = "acc-inactive";
    inactive.active = false;
    m.accounts = {active, inactive};
    auto record = [](std::string id, std::string account, std::string subject) {
        Record r;
        r.id = std::move(id);
        r.account = std::move(account);
        r.message.subject = std::move(subject);
        // Filled by position, so a change to the order of these members has to be followed here.
        r.brief = {"privat", "s", "", "", "", "", "info"};
        return r;
    };
    m.records = {record("r1", "acc-active", "<b>Angebot</b> & mehr"), record("r2", "acc-inactive", "hidden"),
                 record("r3", "import", "imported"), record("r4", "gone", "orphan")};
    return m;
}

// The first pass starts on its own after "ready"; without a bridge script the
// Apple Mail account gets "apple_unavailable".
void finishFirstPass(CoreProcess& core) {
    // Call this right after reading "ready". The three lines must be consumed before a test
    // compares `skipped`, or they would turn up there beside the event under test.
    EXPECT_EQ(core.readLine(), R"({"event":"syncing","data":true})");
    EXPECT_EQ(core.readLine(), R"({"event":"changed","data":null})");
    EXPECT_EQ(core.readLine(), R"({"event":"syncing","data":false})");
}

} // namespace

// Covers what happens before the core touches a state: wrong or incomplete arguments end with
// status 2 and a text on standard error, while a request for help ends with 0.
TEST(CoreStartup, LauncherChecks) {
    // A relative state path and a missing `--apple` are refused like a start with no arguments at
    // all. An unknown option, or an option without its value, brings up the usage text instead,
    // the same text that `-h` prints.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stderrPart;
    } cases[] = {
        {{}, 2, "Quellhafen Core requires the native launcher\n"},
        {{"--state", "relative/state.json", "--apple", "/a.js"},
         2,
         "Quellhafen Core requires the native launcher"},
        {{"--state", "/tmp/x/state.json"}, 2, "Quellhafen Core requires the native launcher"},
        {{"--bogus"}, 2, "Private local state path"},
        {{"--state"}, 2, "Bundled Apple Mail integration"},
        {{"-h"}, 0, "Private local state path"},
    };
    for (const auto& c : cases) {
        CoreProcess core(c.args);
        // Standard output belongs to the line protocol, so a refused start must leave it empty;
        // messages go to standard error.
        EXPECT_EQ(core.readLine(std::chrono::seconds(5)), std::nullopt);
        EXPECT_EQ(core.wait(), c.status);
        EXPECT_NE(core.standardError().find(c.stderrPart), std::string::npos);
    }
}

// Starts on a path whose two parent folders do not exist yet, looks at the permissions of what the
// core creates, then at the reply for an empty state, and ends by checking that the lock is given
// back.
TEST(CoreStartup, CreatesPrivateDirectoryAndLockThenServesEmptyState) {
    TempDir dir;
    const fs::path stateDir = dir / "deep" / "Quellhafen";
    auto core = CoreProcess::withState(stateDir / "state.json");
    EXPECT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    // Both missing levels are created for the owner alone, not just the innermost one.
    EXPECT_EQ(modeOf(dir / "deep"), 0700u);
    EXPECT_EQ(modeOf(stateDir), 0700u);
    EXPECT_EQ(modeOf(stateDir / ".session"), 0600u);
    auto reply = core.request(7, "state");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["data"]["accounts"], nlohmann::json::array());
    EXPECT_EQ(reply["data"]["records"], nlohmann::json::array());
    EXPECT_EQ(reply["data"]["syncing"], false);
    ASSERT_EQ(reply["data"]["imapPresets"].size(), 5u);
    EXPECT_EQ(reply["data"]["imapPresets"][1],
              (nlohmann::json{{"id", "icloud"}, {"label", "iCloud Mail"}, {"server", "imap.mail.me.com"}}));
    // Starting and reading the state write nothing; the file first appears when there is something
    // to store.
    EXPECT_FALSE(fs::exists(stateDir / "state.json"));
    // End of input is the regular way to stop the core, and it exits with 0.
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
    // The lock is released: a new core starts at once.
    auto next = CoreProcess::withState(stateDir / "state.json");
    EXPECT_EQ(next.readLine(), R"({"event":"ready","data":null})");
}

TEST(CoreStartup, RemovesTemporaryFilesLeftByAKilledCoreAndNothingElse) {
    TempDir dir;
    // Carries the `.state-` prefix of the core's temporary files, which is what the cleanup goes
    // by; `keep.txt` must survive.
    writeFile(dir / ".state-4711", "{\"version\":1}");
    writeFile(dir / "keep.txt", "kept");
    {
        auto core = CoreProcess::withState(dir / "state.json");
        ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
        // Checked after "ready", so the cleanup is already done when the core reports for service.
        EXPECT_FALSE(fs::exists(dir / ".state-4711"));
        // As if the core were killed in the middle of a change.
        writeFile(dir / ".state-4712", "half a state file");
    } // killed here

    // This file was written after the first core had cleaned up, so it remains until the next
    // start removes it.
    EXPECT_TRUE(fs::exists(dir / ".state-4712"));
    auto next = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(next.readLine(), R"({"event":"ready","data":null})");
    EXPECT_FALSE(fs::exists(dir / ".state-4712"));
    EXPECT_EQ(readFile(dir / "keep.txt"), "kept");
}

// The line of /proc/<pid>/status or /proc/<pid>/limits that starts with `name`.
std::string procLine(int pid, const std::string& file, const std::string& name) {
    // The process has to be alive at this point, as its /proc entries vanish with it.
    std::istringstream lines(readFile(fs::path("/proc") / std::to_string(pid) / file));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name)) return line;
    // No matching line gives an empty string, which a caller has to check before parsing.
    return {};
}

TEST(CoreStartup, NoCoreDumpsAndTheDefaultChildSignal) {
    TempDir dir;
    // A launcher that ignores SIGCHLD hands that on to its children.
    const auto previous = std::signal(SIGCHLD, SIG_IGN);
    auto core = CoreProcess::withState(dir / "state.json");
    // Put back at once: the child has already inherited the ignored signal, and a test process
    // that kept ignoring SIGCHLD could no longer collect the exit status of its children.
    std::signal(SIGCHLD, previous);
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");

    // The label "Max core file size" is four words long. The loop reads past them, and the next
    // two words are the soft and the hard limit. With the hard limit at 0 too, an unprivileged
    // process cannot raise the soft one again.
    std::istringstream limit(procLine(core.pid(), "limits", "Max core file size"));
    std::string word, soft, hard;
    for (int i = 0; i < 4; ++i)
        limit >> word;
    limit >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");

    const std::string ignored = procLine(core.pid(), "status", "SigIgn:");
    ASSERT_FALSE(ignored.empty());
    // "SigIgn:" has 7 characters, so the search for the value starts at index 7 and skips the tab.
    // The value is a hexadecimal bit mask.
    const unsigned long long mask =
        std::stoull(ignored.substr(ignored.find_first_not_of(" \t", 7)), nullptr, 16);
    // Signal n is bit n - 1 of the mask. Where SIGCHLD is 17, that is bit 16, or 0x10000. A set
    // bit would mean the core kept the launcher's setting and could not wait for its own children.
    EXPECT_EQ(mask & (1ULL << (SIGCHLD - 1)), 0u) << ignored;
    // Not dumpable: the process's files in /proc belong to root (which tells
    // only when the test itself does not run as root).
    if (::getuid() != 0) {
        struct stat st {};
        ASSERT_EQ(::stat((fs::path("/proc") / std::to_string(core.pid())).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// The lock admits one core per state directory. The second one reports "instance" and leaves the
// first working.
TEST(CoreStartup, SecondCoreOnTheSameDirectoryGetsInstance) {
    TempDir dir;
    auto first = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(first.readLine(), R"({"event":"ready","data":null})");
    auto second = CoreProcess::withState(dir / "state.json");
    EXPECT_EQ(second.readLine(), R"({"event":"fatal","data":"instance"})");
    EXPECT_EQ(second.readLine(std::chrono::seconds(2)), std::nullopt);
    // The exit status is 0 even here. The launcher learns of the failure from the fatal line, not
    // from the status.
    EXPECT_EQ(second.wait(), 0);
    // The refused start must not disturb the holder of the lock, so the first core still has to
    // answer.
    EXPECT_EQ(first.request(1, "state")["ok"], true);
}

// Each case sets up a directory the core cannot use and expects a single "storage" line, no
// "ready", and an unchanged state file where there was one.
TEST(CoreStartup, StorageFailuresEndWithOneFatalLineAndTouchNothing) {
    TempDir dir;
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> prepare; // returns the state path
    } cases[] = {
        {"version 2",
         [](const fs::path& d) {
             // Well-formed JSON with a version the core does not accept. It must be refused and
             // kept, not replaced by an empty state.
             writeFile(d / "state.json", R"({"version":2,"accounts":[],"records":[]})");
             return d / "state.json";
         }},
        {"not json",
         [](const fs::path& d) {
             // Cut off after the first key, so parsing fails. The content has to stay as it was.
             writeFile(d / "state.json", "{\"version\":1,");
             return d / "state.json";
         }},
        {"directory blocked by a file",
         [](const fs::path& d) {
             // A regular file stands where the state directory should be, so the directory cannot
             // be created.
             writeFile(d / "file", "x");
             return d / "file" / "state.json";
         }},
        {"lock file is a folder",
         [](const fs::path& d) {
             // A folder takes the place of the lock file, so the lock cannot be taken although the
             // state path itself is free.
             fs::create_directories(d / ".session");
             return d / "state.json";
         }},
        // Nothing but a regular file is opened: a pipe would block the open,
        // a device would be read without end, a link leads elsewhere.
        {"state file is a pipe",
         [](const fs::path& d) {
             EXPECT_EQ(::mkfifo((d / "state.json").c_str(), 0600), 0);
             return d / "state.json";
         }},
        {"state file is a link to a valid file",
         [](const fs::path& d) {
             // The target lies in the same directory and could be read, so the refusal comes from
             // the link itself.
             writeFile(d / "elsewhere.json", R"({"version":1})");
             fs::create_symlink(d / "elsewhere.json", d / "state.json");
             return d / "state.json";
         }},
        {"state file is a link to a device",
         [](const fs::path& d) {
             fs::create_symlink("/dev/zero", d / "state.json");
             return d / "state.json";
         }},
        {"state file is a dangling link",
         [](const fs::path& d) {
             // A dangling link must not pass for a missing file, which would count as a first
             // start with an empty state.
             fs::create_symlink(d / "nowhere.json", d / "state.json");
             return d / "state.json";
         }},
        {"lock file is a pipe",
         [](const fs::path& d) {
             EXPECT_EQ(::mkfifo((d / ".session").c_str(), 0600), 0);
             return d / "state.json";
         }},
        {"lock file is a link",
         [](const fs::path& d) {
             // The same rule holds for the lock: a link is refused even if its target is an
             // ordinary empty file.
             writeFile(d / "elsewhere", "");
             fs::create_symlink(d / "elsewhere", d / ".session");
             return d / "state.json";
         }},
    };
    for (const auto& c : cases) {
        // A directory of its own for each case, so that leftovers of one setup cannot decide the
        // next.
        TempDir caseDir;
        const fs::path state = c.prepare(caseDir.path());
        // `symlink_status` looks at the link and not at its target. Links and pipes therefore give
        // an empty `before` and are not read; opening a pipe without a writer would block the
        // test, and /dev/zero has no end.
        const std::string before = fs::is_regular_file(fs::symlink_status(state)) ? readFile(state) : "";
        auto core = CoreProcess::withState(state);
        EXPECT_EQ(core.readLine(), R"({"event":"fatal","data":"storage"})") << c.name;
        EXPECT_EQ(core.readLine(std::chrono::seconds(2)), std::nullopt) << c.name;
        EXPECT_EQ(core.wait(), 0) << c.name;
        // Applies to the cases with a regular state file, "version 2" and "not json". The others
        // have no content to compare.
        if (!before.empty()) {
            EXPECT_EQ(readFile(state), before) << c.name;
        }
    }
}

TEST(CoreStartup, StateFileOnACharacterDeviceEndsWithStorage) {
    TempDir dir;
    // Making a device node needs privileges the test may not have.
    if (::mknod((dir / "state.json").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    // Here the device node is itself the state file, with no link in between, so refusing links is
    // not enough to pass.
    auto core = CoreProcess::withState(dir / "state.json");
    EXPECT_EQ(core.readLine(), R"({"event":"fatal","data":"storage"})");
    EXPECT_EQ(core.wait(), 0);
}

TEST(CoreBridge, StateOfALoadedStoreShowsVisibleRecordsWithEscapes) {
    TempDir dir;
    // Written with the core's own encoder, so the test follows changes of the stored format
    // without a hand-written file.
    writeFile(dir / "state.json", encodeModel(sampleModel()) + "\n");
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    finishFirstPass(core);
    // Sent raw because the spelling matters: the keys of a request are accepted in other letter
    // case, and `null` arguments count as none.
    core.send(R"({"ID":3,"Action":"state","ARGS":null})");
    auto line = core.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("subject":"\u003cb\u003eAngebot\u003c/b\u003e \u0026 mehr")"), std::string::npos);
    auto reply = nlohmann::json::parse(*line);
    EXPECT_EQ(reply["id"], 3);
    // Accounts are listed whether active or not; being inactive hides the records of an account,
    // not the account.
    EXPECT_EQ(reply["data"]["accounts"].size(), 2u);
    std::vector<std::string> ids;
    for (const auto& r : reply["data"]["records"])
        ids.push_back(r["id"]);
    // r2 is hidden by its inactive account and r4 by its missing one. r3 is shown without an
    // account entry, since imports need none.
    EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r3"}));
    // The error was left on the active account by the first pass, which `finishFirstPass` waited
    // for.
    EXPECT_EQ(reply["data"]["accounts"][0]["error"], "apple_unavailable");
}

// Separates two kinds of bad input. A line without a usable numeric id gets no reply, as there is
// nothing to address it to; a line with an id gets an error code.
TEST(CoreBridge, InvalidLinesAreDroppedAndBadArgumentsRejected) {
    TempDir dir;
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    core.send("not json");
    core.send(R"({"action":"state"})");
    core.send(R"({"id":"1","action":"state"})");
    core.send("");
    // A carriage return before the line feed is tolerated.
    core.sendRaw("{\"id\":2,\"action\":\"state\"}\r\n");
    // The first reply carries id 2, which shows that the four lines before it were dropped in
    // silence and did not stop the core.
    auto ok = core.readJson();
    EXPECT_EQ(ok["id"], 2);
    EXPECT_EQ(ok["ok"], true);
    // Action names are compared exactly, so "STATE" is unknown although keys may vary in case.
    // Argument types are checked even where the action has no use for them: `state` with a text as
    // `value` is refused.
    struct Case {
        std::string line;
        std::string code;
    } cases[] = {
        {R"({"id":10,"action":"STATE"})", "bad_request"},
        {R"({"id":11,"action":"state","args":5})", "bad_request"},
        {R"({"id":12,"action":"state","args":[1]})", "bad_request"},
        {R"({"id":13,"action":"state","args":{"value":"x"}})", "bad_request"},
        {R"({"id":14,"action":"no_such_action"})", "bad_request"},
        {R"({"id":15,"action":"imap_connect"})", "bad_request"},
        {R"({"id":16,"action":"imap_connect","args":{"port":"993"}})", "bad_request"},
        {R"({"id":17,"action":"code_start","args":{"email":7}})", "bad_request"},
        {R"({"id":18,"action":"code_start","args":{"email":"anna@example.org"}})", "address"},
        {R"({"id":19,"action":"code_confirm","args":{"email":"anna@gmx.de","token":"x","code":"1"}})",
         "code_expired"},
        {R"({"id":20,"action":"imap_connect","args":{"email":"Anna <a@example.org>","password":"p"}})",
         "imap_address"},
        {R"({"id":21,"action":"sign_out","args":{"id":"none"}})", "account_missing"},
        {R"({"id":22,"action":"remove_account","args":{"id":"none"}})", "account_missing"},
        {R"({"id":23,"action":"remember","args":{"id":"none"}})", "account_missing"},
        {R"({"id":24,"action":"apple_accounts"})", "apple_unavailable"},
        {R"({"id":25,"action":"apple_attach","args":{"id":"A-1"}})", "apple_unavailable"},
    };
    for (const auto& c : cases) {
        core.send(c.line);
        auto reply = core.readJson();
        // The id is taken from the reply, so the comparison is about the rest: `ok` is false, the
        // code fits, and there is no further key such as `data`.
        EXPECT_EQ(reply, (nlohmann::json{{"id", reply["id"]}, {"ok", false}, {"code", c.code}})) << c.line;
    }
    EXPECT_TRUE(core.skipped.empty());
    // `sync` answers at once; without an active account no pass is reported.
    EXPECT_EQ(core.request(30, "sync"), (nlohmann::json{{"id", 30}, {"ok", true}, {"data", nullptr}}));
    // Without an active account the sync request must not leave the state marked as syncing.
    EXPECT_EQ(core.request(31, "state")["data"]["syncing"], false);
    EXPECT_TRUE(core.skipped.empty());
}

// An overlong line is not skipped like an invalid one: the core stops reading, sends nothing and
// ends with status 0.
TEST(CoreBridge, OverlongLineEndsTheCoreWithoutReply) {
    TempDir dir;
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    // Valid JSON apart from its length of more than 2,000,000 characters, so length is the sole
    // reason to refuse it.
    core.sendRaw(R"({"id":1,"action":"state","args":{"id":")" + std::string(2000000, 'x') + "\"}}\n");
    EXPECT_EQ(core.readLine(std::chrono::seconds(5)), std::nullopt);
    EXPECT_EQ(core.wait(), 0);
}

TEST(CoreBridge, ClosedStandardOutputEndsTheProcess) {
    TempDir dir;
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    core.closeOutput();
    // The core notices the closed pipe when it writes, so a request is needed to make it answer.
    core.send(R"({"id":1,"action":"state"})");
    // The usual form for an end by signal: SIGPIPE is 13, so the expected status is 141. It tells
    // a lost reader apart from a regular end with 0.
    EXPECT_EQ(core.wait(), 128 + SIGPIPE);
}

} // namespace qh

namespace qh {

// First edits that succeed and are found in the file, then one whose write fails. After the
// failure, neither the state in memory nor the directory may show a trace of it.
TEST(CoreBridge, EditsAreStoredAndAFailedWriteKeepsTheOldData) {
    TempDir dir;
    writeFile(dir / "state.json", encodeModel(sampleModel()) + "\n");
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    finishFirstPass(core);

    EXPECT_EQ(core.request(1, "mark", nlohmann::json{{"id", "r3"}, {"value", true}}),
              (nlohmann::json{{"id", 1}, {"ok", true}, {"data", nullptr}}));
    // One event for one edit. This exact comparison works because the lines of the first pass were
    // consumed before.
    EXPECT_EQ(core.skipped, std::vector<std::string>{R"({"event":"changed","data":null})"});
    core.skipped.clear();
    EXPECT_EQ(core.request(2, "area", nlohmann::json{{"id", "r1"}, {"area", "beruf"}})["ok"], true);
    EXPECT_EQ(core.request(3, "area", nlohmann::json{{"id", "r1"}, {"area", "Beruf"}})["code"],
              "bad_request");
    // r2 exists, but its account is inactive. A hidden record is answered like an unknown id and
    // cannot be edited.
    EXPECT_EQ(core.request(4, "mark", nlohmann::json{{"id", "r2"}, {"value", true}})["code"],
              "record_missing");
    // `value` is left out here, and the reply still speaks of the missing record, not of a bad
    // request.
    EXPECT_EQ(core.request(5, "mark", nlohmann::json{{"id", "nope"}})["code"], "record_missing");
    const std::string stored = readFile(dir / "state.json");
    // A plain text search, so it depends on `account` being written directly after `id`.
    EXPECT_NE(stored.find(R"("id":"r3","account":"import")"), std::string::npos);
    EXPECT_NE(stored.find(R"("done":true)"), std::string::npos);
    EXPECT_NE(stored.find(R"("area":"beruf")"), std::string::npos);

    // The state file's place is taken by a non-empty folder: the write fails.
    fs::rename(dir / "state.json", dir / "saved.json");
    // A file cannot be renamed over a non-empty directory, so replacing the state file fails at
    // its last step, when the temporary file has already been written.
    fs::create_directories(dir / "state.json" / "blocker");
    core.skipped.clear();
    EXPECT_EQ(core.request(6, "mark", nlohmann::json{{"id", "r1"}, {"value", true}})["code"], "storage");
    EXPECT_TRUE(core.skipped.empty()); // no "changed"
    auto state = core.request(7, "state");
    // The edit must be undone in memory too, or the core would show a mark that is lost at the
    // next start. An unmarked record has no `done` key.
    for (const auto& r : state["data"]["records"]) {
        if (r["id"] == "r1") {
            EXPECT_FALSE(r.contains("done"));
        }
    }
    // The temporary file of the failed write has to be removed at once and not left for the next
    // start.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".state-")) << e.path();
}

// An imported message read back through the bridge: its text with the header
// block, and the codes for a record without a way back and for a file gone.
TEST(CoreBridge, OriginalOfAnImportedMessage) {
    TempDir dir;
    writeFile(dir / "state.json", encodeModel(sampleModel()) + "\n");
    const fs::path mail = dir / "Brief.eml";
    writeFile(mail, "From: Amt <amt@example.org>\r\nTo: anna@example.org\r\nSubject: Bescheid\r\n"
                    "Message-ID: <bescheid@example.org>\r\n\r\nBitte antworten Sie bis Montag.\r\n");
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    finishFirstPass(core);

    const auto imported = core.request(1, "file_import", nlohmann::json{{"paths", {mail.string()}}});
    ASSERT_EQ(imported["data"]["added"], 1) << imported;
    std::string id;
    const auto state = core.request(2, "state");
    // The import assigns the record id, so the record is looked up by its subject.
    for (const auto& r : state["data"]["records"])
        if (r["subject"] == "Bescheid") {
            id = r["id"];
            EXPECT_EQ(r["sourcePath"], mail.string());
        }
    ASSERT_FALSE(id.empty()) << state;
    // The text is rebuilt, not copied: German labels for sender, recipient and subject, a blank
    // line, then the body. Line ends become plain line feeds, the one at the end is dropped, and
    // the Message-ID is not shown.
    EXPECT_EQ(
        core.request(3, "message_original", nlohmann::json{{"id", id}}),
        (nlohmann::json{{"id", 3},
                        {"ok", true},
                        {"data",
                         {{"text", "Von: Amt <amt@example.org>\nAn: anna@example.org\nBetreff: Bescheid\n\n"
                                   "Bitte antworten Sie bis Montag."}}}}));
    // r3 counts as imported, but the sample model gives it no source path, so there is no file to
    // go back to.
    EXPECT_EQ(core.request(4, "message_original", nlohmann::json{{"id", "r3"}})["code"],
              "original_unavailable");
    EXPECT_EQ(core.request(5, "message_original", nlohmann::json{{"id", "nope"}})["code"], "record_missing");
    // The original is read from the file on request. With the file gone the record remains, and
    // the code differs from that of a record without a path.
    fs::remove(mail);
    EXPECT_EQ(core.request(6, "message_original", nlohmann::json{{"id", id}})["code"], "original_missing");
}

} // namespace qh
