/*
 * Exercises the store on real files in temporary directories: opening, changing, and what stays on
 * disk and in memory when either fails. A typical test writes a state file, opens it, passes a
 * function to change, and then compares the snapshot with the file's text or with a second store
 * opened on the same path. Failures come from bad file contents, from objects put in the way on
 * disk, or from FailingFileSystem, which breaks one chosen system call. The encoder that reuses
 * earlier text and the removal of leftover temporaries are tested directly, without going through
 * a store.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/store/store.hpp"
#include "tests/support/core_process.hpp"

namespace qh {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

namespace {

// Looks only at the directory itself, not below it. The prefix is that of the file a write fills
// before renaming it, so an empty result after a change means the write cleaned up.
std::vector<std::string> leftoverTemporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".state-")) found.push_back(e.path().filename());
    return found;
}

Account account(const std::string& id) {
    Account a;
    a.id = id;
    a.provider = "imap";
    a.active = true;
    return a;
}

// Returns text without the final newline that the store's own files have. The encoder sets no
// limits, so this can also build files with one account or record too many for the store to open.
std::string modelWith(std::size_t accounts, std::size_t records) {
    Model m;
    for (std::size_t i = 0; i < accounts; ++i)
        m.accounts.push_back(account("a" + std::to_string(i)));
    for (std::size_t i = 0; i < records; ++i) {
        Record r;
        r.id = "r" + std::to_string(i);
        m.records.push_back(r);
    }
    return encodeModel(m);
}

// The system's calls, except that call number `failAt` (counted from 1) fails
// with EIO. Remembers the name of each call it saw.
class FailingFileSystem final : public FileSystem {
  public:
    // A failAt beyond the number of steps lets each call through, which is how the step-by-step
    // test recognises its end.
    explicit FailingFileSystem(int failAt) : failAt_(failAt) {}
    std::vector<std::string> calls;

    // O_DIRECTORY tells the two kinds of open apart, so they get separate names in calls. The
    // directory's descriptor is kept for close, which must not count it.
    int open(const char* path, int flags, mode_t mode) override {
        const bool directory = (flags & O_DIRECTORY) != 0;
        if (!step(directory ? "open directory" : "open")) return -1;
        const int fd = real().open(path, flags, mode);
        if (directory) directoryFd_ = fd;
        return fd;
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        return step("write") ? real().write(fd, data, size) : -1;
    }
    int fsync(int fd) override { return step("fsync") ? real().fsync(fd) : -1; }
    int close(int fd) override {
        // The descriptor is gone even when close reports an error. Closing the
        // directory after its flush is no step of the write.
        const int result = real().close(fd);
        if (fd == directoryFd_) return result;
        return step("close") ? result : -1;
    }
    int rename(const char* from, const char* to) override {
        return step("rename") ? real().rename(from, to) : -1;
    }
    // Neither counted nor failed: removing the temporary after a failure must work and must not
    // shift the numbers of the steps.
    int unlink(const char* path) override { return real().unlink(path); }

  private:
    static FileSystem& real() { return systemFileSystem(); }
    // The name is stored first, so the size of calls is this call's own number. With failAt 3 the
    // first two calls pass, the third sets errno and fails, and later ones pass again, so clean-up
    // after the failure meets working calls.
    bool step(const char* name) {
        calls.push_back(name);
        if (static_cast<int>(calls.size()) != failAt_) return true;
        errno = EIO;
        return false;
    }
    int failAt_;
    int directoryFd_ = -1;
};

} // namespace

TEST(Store, MissingFileGivesEmptyModelAndWritesNothing) {
    TempDir dir;
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    const Model m = *(*store)->snapshot();
    EXPECT_EQ(m.version, 1);
    EXPECT_TRUE(m.accounts.empty());
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

TEST(Store, LoadsEmptyObjectAndNullListsAsVersionOne) {
    TempDir dir;
    for (const char* text : {"{}", R"({"accounts":null,"records":null})", "{} trailing ignored"}) {
        writeFile(dir / "state.json", text);
        auto store = Store::open(dir / "state.json");
        ASSERT_TRUE(store) << text;
        EXPECT_EQ((*store)->snapshot()->version, 1);
    }
}

TEST(Store, RejectsBadFilesWithoutTouchingThem) {
    TempDir dir;
    // One case each for a wrong version, 17 accounts, 1601 records, no JSON, a number where an id
    // string belongs, and a file cut off early. Both counts are one over the limit.
    const std::string cases[] = {
        R"({"version":2})",           modelWith(17, 0),
        modelWith(0, 1601),           "not json",
        R"({"accounts":[{"id":5}]})", R"({"version":1,"records":[)",
    };
    for (const auto& text : cases) {
        writeFile(dir / "state.json", text);
        // Equal text alone would not show a rewrite with the same bytes; the time of the last
        // write does.
        const auto before = fs::last_write_time(dir / "state.json");
        EXPECT_FALSE(Store::open(dir / "state.json")) << text.substr(0, 60);
        EXPECT_EQ(readFile(dir / "state.json"), text);
        EXPECT_EQ(fs::last_write_time(dir / "state.json"), before);
    }
    // The limits themselves are accepted.
    writeFile(dir / "state.json", modelWith(16, 1600));
    EXPECT_TRUE(Store::open(dir / "state.json"));
}

TEST(Store, FileLongerThanTheReadLimitFails) {
    TempDir dir;
    // The padding alone fills the read limit, so the members around it push the file past it. The
    // JSON is well formed, which leaves its length as the reason for the refusal.
    std::string text = R"({"version":1,"accounts":[],"records":[],"pad":")";
    text += std::string(kMaxStateFileBytes, 'x');
    text += "\"}";
    writeFile(dir / "state.json", text);
    EXPECT_FALSE(Store::open(dir / "state.json"));
}

TEST(Store, SessionOnlyAccountsLoadInactiveWithoutError) {
    TempDir dir;
    Model m;
    Account a = account("s");
    // Both accounts are encoded as active and with an error. On loading, the session-only one
    // loses both and the other keeps them.
    a.sessionOnly = true;
    a.error = "timeout";
    Account b = account("k");
    b.error = "timeout";
    m.accounts = {a, b};
    writeFile(dir / "state.json", encodeModel(m));
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    const Model loaded = *(*store)->snapshot();
    EXPECT_FALSE(loaded.accounts[0].active);
    EXPECT_EQ(loaded.accounts[0].error, "");
    EXPECT_TRUE(loaded.accounts[1].active);
    EXPECT_EQ(loaded.accounts[1].error, "timeout");
}

// Files the store once opened but then could not open again after its own
// write (reopen_cases/); each must either be refused or survive the round.
TEST(Store, FileItOpensStillOpensAfterItsOwnWrite) {
    const fs::path cases = fs::path(QH_SOURCE_DIR) / "tests/store/reopen_cases";
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(cases)) {
        ++seen;
        TempDir dir;
        writeFile(dir / "state.json", readFile(entry.path()));
        auto first = Store::open(dir / "state.json");
        if (!first) continue;
        // The operation alters nothing; it is there to make the store write the file in its own
        // encoding before the second open.
        ASSERT_TRUE((*first)->change([](Model&) -> Status { return {}; })) << entry.path();
        auto again = Store::open(dir / "state.json");
        ASSERT_TRUE(again) << entry.path() << ": " << readFile(dir / "state.json");
        EXPECT_EQ((*again)->snapshot()->accounts, (*first)->snapshot()->accounts) << entry.path();
        EXPECT_EQ((*again)->snapshot()->records, (*first)->snapshot()->records) << entry.path();
    }
    // Without this an empty folder would let the test pass with no case tried.
    EXPECT_GT(seen, 0u);
}

TEST(Store, ChangeWritesOneLineFileWithMode0600) {
    TempDir dir;
    // The folder sub does not exist yet: opening succeeds without it and the first change creates
    // it, with mode 0700 as checked below.
    const fs::path path = dir / "sub" / "state.json";
    auto store = Store::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->change([](Model& m) {
        Account a = account("a");
        m.accounts.push_back(a);
        return Status{};
    }));
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // An unset imapServer is left out of the text, but an unset last is written in full as the
    // year 1.
    EXPECT_EQ(text.find("imapServer"), std::string::npos);
    EXPECT_NE(text.find(R"("last":"0001-01-01T00:00:00Z")"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(leftoverTemporaries(path.parent_path()).empty());
    // The file reads back as the model in memory.
    auto again = Store::open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->snapshot()->accounts, (*store)->snapshot()->accounts);
}

TEST(Store, FailedOperationChangesNothing) {
    TempDir dir;
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    auto st = (*store)->change([](Model& m) -> Status {
        // The account is added before the failure, so the test holds only if change works on a
        // copy and drops it when an error comes back.
        m.accounts.push_back(account("x"));
        return fail("record_missing");
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().replyCode(), "record_missing");
    EXPECT_TRUE((*store)->snapshot()->accounts.empty());
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

// A change copies the model into the storage of one the store let go of; a
// model still held by a reader is never that storage.
TEST(Store, HeldModelsStayAsTheyWereWhileChangesReuseReleasedOnes) {
    TempDir dir;
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    Store& s = **store;
    auto subject = [](int round) { return "Runde " + std::to_string(round) + std::string(70, 'y'); };
    auto change = [&](int round) {
        return s.change([&](Model& m) {
            if (m.records.empty()) {
                m.accounts.push_back(account("a"));
                for (int i = 0; i < 3; ++i) {
                    Record r;
                    r.id = "r" + std::to_string(i);
                    r.account = "a";
                    // 60 extra characters keep the text out of the small buffer inside std::string
                    // objects, so it has heap storage whose address the end of the test can
                    // compare.
                    r.message.subject = "Betreff " + std::to_string(i) + std::string(60, 'x');
                    m.records.push_back(r);
                }
            }
            m.records[0].done = round % 2 == 0;
            m.records[1].message.subject = subject(round);
            return Status{};
        });
    };
    ASSERT_TRUE(change(0));
    const std::shared_ptr<const Model> held = s.snapshot();
    // A copy taken now, to show later that the held snapshot never changed.
    const Model heldCopy = *held; // NOLINT(performance-unnecessary-copy-initialization)
    for (int round = 1; round < 6; ++round) {
        ASSERT_TRUE(change(round));
        // A failed operation's changes go nowhere.
        ASSERT_FALSE(s.change([](Model& m) -> Status {
            // Clears the working copy and gives its storage back, so the next round fails unless
            // change fills it afresh from the current model.
            m.records.clear();
            m.records.shrink_to_fit();
            return fail("record_missing");
        }));
        const auto now = s.snapshot();
        ASSERT_EQ(now->records.size(), 3u);
        EXPECT_EQ(now->records[0].done, round % 2 == 0);
        EXPECT_EQ(now->records[1].message.subject, subject(round));
        EXPECT_EQ(now->records[2].message.subject, heldCopy.records[2].message.subject);
        EXPECT_EQ(readFile(dir / "state.json"), encodeModel(*now) + "\n");
    }
    EXPECT_EQ(held->records, heldCopy.records);
    EXPECT_EQ(held->accounts, heldCopy.accounts);

    // Two changes on, the storage of a released model carries the model again.
    const char* released = s.snapshot()->records[2].message.subject.data();
    // The snapshot above was a temporary, so only the store still holds that model. Change 7 moves
    // on to other storage and releases it; change 8 copies the model into it again. Record 2 keeps
    // its subject, so string assignment finds room enough and the address stays the same.
    ASSERT_TRUE(change(7));
    ASSERT_TRUE(change(8));
    EXPECT_EQ(s.snapshot()->records[2].message.subject.data(), released);
}

TEST(Store, FailedWriteKeepsOldModelOnDiskAndInMemory) {
    TempDir dir;
    const fs::path path = dir / "state.json";
    auto store = Store::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->change([](Model& m) {
        m.accounts.push_back(account("old"));
        return Status{};
    }));
    const std::string before = readFile(path);

    // The rename fails: the state file's place is taken by a non-empty folder.
    fs::remove(path);
    fs::create_directories(path / "blocker");
    auto st = (*store)->change([](Model& m) {
        m.accounts.push_back(account("new"));
        return Status{};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().replyCode(), "storage");
    EXPECT_EQ((*store)->snapshot()->accounts.size(), 1u);
    EXPECT_TRUE(leftoverTemporaries(dir.path()).empty());
    fs::remove_all(path);
    writeFile(path, before);

    // The directory cannot be made again: a plain file took its place.
    TempDir other;
    // Opening does not create the missing folder d, which is why a plain file can take the name
    // afterwards.
    auto moved = Store::open(other / "d" / "state.json");
    ASSERT_TRUE(moved);
    writeFile(other / "d", "x");
    auto st2 = (*moved)->change([](Model& m) {
        m.accounts.push_back(account("new"));
        return Status{};
    });
    ASSERT_FALSE(st2);
    EXPECT_EQ(st2.error().replyCode(), "storage");
    EXPECT_TRUE((*moved)->snapshot()->accounts.empty());
    EXPECT_EQ(readFile(other / "d"), "x");
}

} // namespace qh

namespace qh {

TEST(Store, RecordsReadAsTheyStreamFollowTheDecodingRules) {
    testing::TempDir dir;
    // Names match in any letter case and a later list replaces an earlier one: records [a] then
    // Records [b] gives just b, and a later null empties it. A null element becomes a record with
    // an empty id. A list inside another member is ignored, and wrong types or a cut-off text
    // refuse the whole file.
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> ids;
    } cases[] = {
        {R"({"records":[{"id":"a"},null,{"ID":"c"}]})", true, {"a", "", "c"}},
        {R"({"records":[{"id":"a"}],"Records":[{"id":"b"}]})", true, {"b"}},
        {R"({"RECORDS":[{"id":"a"}],"records":null})", true, {}},
        {R"({"records":[{"id":"a"}],"x":{"records":[{"id":"nested"}]}})", true, {"a"}},
        {R"({"records":[5]})", false, {}},
        {R"({"records":[{"id":7}]})", false, {}},
        {R"({"records":{"id":"a"}})", false, {}},
        {R"({"records":[{"id":"a"},)", false, {}},
    };
    for (const auto& c : cases) {
        testing::writeFile(dir / "state.json", c.text);
        auto store = Store::open(dir / "state.json");
        ASSERT_EQ(store.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        std::vector<std::string> ids;
        for (const auto& r : (*store)->snapshot()->records)
            ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
}

TEST(Store, StaleTemporariesAreRemovedAndNothingElse) {
    TempDir dir;
    TempDir outside;
    writeFile(outside / "target", "kept");
    const fs::path state = dir / "state.json";
    writeFile(state, "{}");
    writeFile(dir / ".state-123", "old copy");
    writeFile(dir / ".state-", "empty suffix");
    fs::create_directory(dir / ".state-folder");
    // Neither the folder nor the link is removed, though both names match: only the two regular
    // files count, and the link's target must stay as well.
    fs::create_symlink(outside / "target", dir / ".state-link");
    // The first two lack the full prefix .state-, the third has it but not at the start.
    for (const char* kept : {".session", ".statex", "notes.state-1", "other.json"})
        writeFile(dir / kept, "kept");

    EXPECT_EQ(removeStaleTemporaries(state), 2u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".session", ".state-folder", ".state-link", ".statex",
                                              "notes.state-1", "other.json", "state.json"}));
    EXPECT_EQ(readFile(outside / "target"), "kept");

    // A state file whose own name has the prefix is never taken for a leftover.
    const fs::path oddState = dir / ".state-main";
    writeFile(oddState, "{}");
    EXPECT_EQ(removeStaleTemporaries(oddState), 0u);
    EXPECT_TRUE(fs::exists(oddState));
}

TEST(Store, FailureAtEveryStepOfTheWriteKeepsTheOldModelWhole) {
    TempDir dir;
    const fs::path path = dir / "state.json";
    writeFile(path, modelWith(2, 3) + "\n");
    const std::string before = readFile(path);
    std::vector<std::string> failedSteps;
    // Each round breaks the next step of a fresh write. With the 8 steps listed at the end, rounds
    // 1 to 8 fail and round 9 makes fewer than 9 calls, which ends the loop.
    for (int failAt = 1;; ++failAt) {
        FailingFileSystem files(failAt);
        auto store = Store::open(path, files);
        ASSERT_TRUE(store);
        auto st = (*store)->change([](Model& m) {
            m.accounts.push_back(account("new"));
            m.records.front().done = true;
            return Status{};
        });
        if (static_cast<int>(files.calls.size()) < failAt) {
            // Every step has had its failure; this write went through.
            ASSERT_TRUE(st);
            EXPECT_EQ((*store)->snapshot()->accounts.size(), 3u);
            EXPECT_NE(readFile(path), before);
            break;
        }
        const std::string step = files.calls[static_cast<std::size_t>(failAt) - 1];
        failedSteps.push_back(step);
        ASSERT_FALSE(st) << step;
        EXPECT_EQ(st.error().replyCode(), "storage") << step;
        const auto kept = (*store)->snapshot();
        EXPECT_EQ(kept->accounts.size(), 2u) << step;
        EXPECT_FALSE(kept->records.front().done) << step;
        // Holds for the last two steps as well, which come after a successful rename: the old text
        // must be back on the path when change returns.
        EXPECT_EQ(readFile(path), before) << step;
        EXPECT_TRUE(leftoverTemporaries(dir.path()).empty()) << step;
    }
    // The file is flushed and closed before the rename, so the name does not come to point to data
    // not yet on disk; the flush of the directory then makes the rename itself durable.
    EXPECT_EQ(failedSteps, (std::vector<std::string>{"open", "write", "write", "fsync", "close", "rename",
                                                     "open directory", "fsync"}));
}

TEST(Store, EncodingThatReusesUnchangedRecordsEqualsAFreshEncoding) {
    Model before;
    before.accounts.push_back(account("a"));
    for (int i = 0; i < 5; ++i) {
        Record r;
        r.id = "r" + std::to_string(i);
        r.account = "a";
        r.message.subject = "Betreff <" + std::to_string(i) + "> & \u2028";
        r.brief.summary = "Zusammenfassung " + std::to_string(i);
        before.records.push_back(r);
    }
    // Compared with an empty model there is nothing to reuse, so this is a full encoding; its text
    // and record positions are the base for the cases.
    const EncodedModel previous = encodeModelReusing(before, Model(), EncodedModel(), 0);
    ASSERT_EQ(previous.text, encodeModel(before));
    // The cases move, add, drop and edit records. "same id, other text" catches reuse decided by
    // id alone, which would copy the old subject.
    const struct {
        const char* name;
        std::function<void(Model&)> change;
    } cases[] = {
        {"nothing", [](Model&) {}},
        {"mark", [](Model& m) { m.records[2].done = true; }},
        {"area of the first", [](Model& m) { m.records[0].area = "finanzen"; }},
        {"new record in front",
         [](Model& m) {
             Record r;
             r.id = "new";
             m.records.insert(m.records.begin(), r);
         }},
        {"reversed", [](Model& m) { std::reverse(m.records.begin(), m.records.end()); }},
        {"last dropped", [](Model& m) { m.records.pop_back(); }},
        {"all dropped", [](Model& m) { m.records.clear(); }},
        {"same id, other text", [](Model& m) { m.records[4].message.subject = "anders"; }},
        {"account renamed", [](Model& m) { m.accounts[0].label = "Neu"; }},
    };
    for (const auto& c : cases) {
        // The model before stays as it was, because previous describes exactly that model and the
        // two are passed together.
        Model after = before;
        c.change(after);
        const EncodedModel reused = encodeModelReusing(after, before, previous, 0);
        EXPECT_EQ(reused.text, encodeModel(after)) << c.name;
        ASSERT_EQ(reused.records.size(), after.records.size()) << c.name;
        for (std::size_t i = 0; i < after.records.size(); ++i) {
            JsonWriter w;
            writeJson(w, after.records[i]);
            // Each pair is the offset and length of one record in the new text. A wrong pair could
            // leave this text right and spoil the next encoding that copies from it.
            EXPECT_EQ(reused.text.substr(reused.records[i].first, reused.records[i].second), w.text())
                << c.name;
        }
    }
}

} // namespace qh

namespace qh {

namespace {

std::string withRules(std::size_t count) {
    Model m;
    for (std::size_t i = 0; i < count; ++i)
        m.senderAreas.emplace("s" + std::to_string(i) + "@example.org", "beruf");
    return encodeModel(m);
}

} // namespace

TEST(Store, SenderRulesSurviveChangesAndFilesWithoutThemReadEmpty) {
    TempDir dir;
    // A file as an earlier version wrote it: no senderAreas member.
    const std::string older = modelWith(1, 2);
    // The encoder leaves out an empty rule map, which is what makes this text a file without the
    // member; the check guards that.
    ASSERT_EQ(older.find("senderAreas"), std::string::npos);
    writeFile(dir / "state.json", older);
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    EXPECT_TRUE((*store)->snapshot()->senderAreas.empty());
    ASSERT_TRUE((*store)->change([](Model&) -> Status { return {}; }));
    EXPECT_EQ(readFile(dir / "state.json").find("senderAreas"), std::string::npos);

    ASSERT_TRUE((*store)->change([](Model& m) -> Status {
        m.senderAreas["anna@example.org"] = "reisen";
        return {};
    }));
    auto again = Store::open(dir / "state.json");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->snapshot()->senderAreas, (SenderAreas{{"anna@example.org", "reisen"}}));
    EXPECT_EQ((*again)->snapshot()->records.size(), 2u);
}

TEST(Store, MoreSenderRulesThanTheLimitAreRefused) {
    TempDir dir;
    writeFile(dir / "state.json", withRules(kMaxSenderAreas));
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->snapshot()->senderAreas.size(), kMaxSenderAreas);
    // One rule over the limit refuses the file as a whole instead of dropping the surplus, and
    // leaves it unchanged.
    const std::string over = withRules(kMaxSenderAreas + 1);
    writeFile(dir / "state.json", over);
    EXPECT_FALSE(Store::open(dir / "state.json"));
    EXPECT_EQ(readFile(dir / "state.json"), over);
}

TEST(Store, NoticeSettingsSurviveChangesAndOlderFilesReadAsDefaults) {
    TempDir dir;
    // A file as an earlier version wrote it: neither notice member.
    const std::string older = modelWith(1, 2);
    ASSERT_EQ(older.find("notice"), std::string::npos);
    writeFile(dir / "state.json", older);
    auto store = Store::open(dir / "state.json");
    ASSERT_TRUE(store);
    // Notifications are on when the file says nothing, so a missing member must not read as false.
    EXPECT_TRUE((*store)->snapshot()->notifications);
    EXPECT_EQ((*store)->snapshot()->noticeDay, "");
    ASSERT_TRUE((*store)->change([](Model&) -> Status { return {}; }));
    EXPECT_EQ(readFile(dir / "state.json").find("notice"), std::string::npos);

    ASSERT_TRUE((*store)->change([](Model& m) -> Status {
        // Both values differ from the defaults, so the reopened store can only have them from the
        // file.
        m.notifications = false;
        m.noticeDay = "2025-03-13";
        return {};
    }));
    auto again = Store::open(dir / "state.json");
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)->snapshot()->notifications);
    EXPECT_EQ((*again)->snapshot()->noticeDay, "2025-03-13");
    EXPECT_EQ((*again)->snapshot()->records.size(), 2u);
}

} // namespace qh
