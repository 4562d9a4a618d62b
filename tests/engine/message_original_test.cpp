// Reading a record's original again: which source each kind of record uses,
// the codes when the way back is gone, and real mail files on disk (moved,
// replaced, shifted, too large).
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/mime/decode.hpp"
#include "tests/engine/engine_fixture.hpp"

namespace qh {

using testing::EngineFixture;

namespace {

// The encoded sender name, the HTML markup and the script element each leave a trace in the
// expected text of the first test, so a change here has to be matched there.
const char* const kHtmlMail = "From: =?utf-8?q?J=C3=B6rg_Beispiel?= <joerg@example.org>\r\n"
                              "To: anna@example.org\r\n"
                              "Subject: Rechnung 42\r\n"
                              "Date: Mon, 03 Mar 2025 10:00:00 +0100\r\n"
                              "Content-Type: text/html; charset=utf-8\r\n\r\n"
                              "<p>Bitte zahlen Sie <b>bis 15.03.2025</b>.</p><script>alert(1)</script>\r\n";

// Accounts built here share one address and one IMAP login and differ by id, provider and active
// flag. The first test stores the GMX password under this address and the IMAP password under
// "imap:" plus the account id.
Account account(const char* id, const char* provider, bool active = true) {
    Account a;
    a.id = id;
    a.provider = provider;
    a.active = active;
    a.email = "anna@gmx.de";
    a.imapServer = "mail.example.org";
    a.imapPort = 993;
    a.imapUsername = "anna";
    return a;
}

// No source path is set, so a record owned by "import" built here has nothing to lead back to a
// file.
Record record(const char* id, const char* owner, const char* localId = "", const char* messageId = "") {
    Record r;
    r.id = id;
    r.account = owner;
    r.message.localId = localId;
    r.message.messageId = messageId;
    r.brief.category = "privat";
    return r;
}

Model mailboxModel() {
    Model m;
    m.accounts = {account("imap-on", "imap"), account("gmx-on", "gmx"), account("apple-on", "apple"),
                  account("imap-off", "imap", false)};
    // Apart from the three records that can be read, each one breaks a single link: no local id, a
    // second half that is not a number ("7:x"), no message id for Apple Mail, no path, an inactive
    // account, or an owner that is not in the account list.
    m.records = {record("r-imap", "imap-on", "7:42"),
                 record("r-gmx", "gmx-on", "9:5"),
                 record("r-imap-noid", "imap-on"),
                 record("r-imap-bad", "imap-on", "7:x"),
                 record("r-apple", "apple-on", "apple-17", "abc@example.org"),
                 record("r-apple-noid", "apple-on", "apple-18"),
                 record("r-import-old", "import"),
                 record("r-off", "imap-off", "7:43"),
                 record("r-gone", "gone", "7:44")};
    return m;
}

// The id goes into both the subject and the Message-ID, so tests can find the record by subject
// while two messages never count as the same one. Lines end in a bare line feed, and the result
// ends in exactly one.
std::string mailMessage(const std::string& id, const std::string& body) {
    return "From: Anna <anna@example.org>\nTo: bob@example.org\nSubject: Nachricht " + id +
           "\nMessage-ID: <" + id + "@example.org>\nDate: Mon, 03 Mar 2025 10:00:00 +0100\n\n" + body + "\n";
}

// The id of the stored record whose subject is `subject`.
std::string recordWithSubject(EngineFixture& f, const std::string& subject) {
    const auto model = f.store->snapshot();
    const auto it = std::find_if(model->records.begin(), model->records.end(),
                                 [&](const Record& r) { return r.message.subject == subject; });
    // An empty string stands for "not found"; callers assert on it before they use the id.
    return it == model->records.end() ? std::string() : it->id;
}

// Expects at least one new record rather than exactly one, because a mailbox file can bring
// several. EXPECT is used since ASSERT cannot return from a function with a result.
std::string importOne(EngineFixture& f, const std::filesystem::path& path, const std::string& subject) {
    auto imported = f.engine->importPaths(f.token, {path.string()});
    EXPECT_TRUE(imported && imported->added >= 1) << path;
    return recordWithSubject(f, subject);
}

// Folds success and failure into one string, so a test can compare with "error original_missing"
// or search the text, and a failed read shows its code in the output.
std::string textOf(const Result<OriginalMessage>& original) {
    return original ? original->text : "error " + original.error().replyCode();
}

} // namespace

TEST(MessageOriginal, EachKindOfRecordGoesToItsSource) {
    EngineFixture f(mailboxModel());
    f.vault.entries["imap:imap-on"] = "geheim";
    f.vault.entries["anna@gmx.de"] = "geheim";
    f.imap->original = kHtmlMail;
    f.gmx->original = kHtmlMail;
    struct Case {
        const char* id;
        const char* code;      // "" for success
        const char* messageId; // of an Apple Mail answer
        std::vector<std::string> imapCalls;
        std::vector<std::string> gmxCalls;
    };
    // An empty call list is part of the expectation: "7:x" has to be refused before any IMAP
    // client is made, and an inactive or unknown account must not reach a mailbox. For "7:42" the
    // fake sees the connection first and then the fetch with the local id unchanged.
    const std::vector<Case> cases = {
        {"r-imap", "", "", {"client mail.example.org mail.example.org:993", "original anna 7:42"}, {}},
        {"r-gmx", "", "", {}, {"original anna@gmx.de 9:5"}},
        {"r-apple", "", "abc@example.org", {}, {}},
        {"nope", "record_missing", "", {}, {}},
        {"r-imap-noid", "original_unavailable", "", {}, {}},
        {"r-imap-bad", "original_unavailable", "", {}, {}},
        {"r-apple-noid", "original_unavailable", "", {}, {}},
        {"r-import-old", "original_unavailable", "", {}, {}}, // imported before paths were kept
        {"r-off", "original_unavailable", "", {}, {}},
        {"r-gone", "original_unavailable", "", {}, {}},
    };
    const std::string stateBefore = testing::readFile(f.dir / "state.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto original = f.engine->messageOriginal(f.token, c.id);
        EXPECT_EQ(testing::codeOf(original), c.code);
        // Taking the calls also empties the list, so the next case sees just its own. This has to
        // come before the early continue, or failing cases would go unchecked.
        EXPECT_EQ(f.imap->takeCalls(), c.imapCalls);
        EXPECT_EQ(f.gmx->takeCalls(), c.gmxCalls);
        if (!original) continue;
        EXPECT_EQ(original->messageId, c.messageId);
        // For Apple Mail the answer carries the message id in place of text.
        if (*c.messageId != '\0') {
            EXPECT_EQ(original->text, "");
            continue;
        }
        // The encoded name is decoded, tags and script content are gone, and the space before the
        // full stop is where the b element closed.
        EXPECT_EQ(original->text, "Von: Jörg Beispiel <joerg@example.org>\n"
                                  "An: anna@example.org\n"
                                  "Betreff: Rechnung 42\n"
                                  "Datum: Mon, 03 Mar 2025 10:00:00 +0100\n\n"
                                  "Bitte zahlen Sie bis 15.03.2025 .");
    }
    // Nothing is stored or announced.
    EXPECT_EQ(testing::readFile(f.dir / "state.json"), stateBefore);
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(MessageOriginal, MailboxFailuresPassThrough) {
    EngineFixture f(mailboxModel());
    f.vault.entries["imap:imap-on"] = "geheim";
    for (const char* code : {"original_changed", "original_missing", "original_too_large", "network", "tls",
                             "timeout", "imap_login"}) {
        f.imap->originalFailure = code;
        EXPECT_EQ(testing::codeOf(f.engine->messageOriginal(f.token, "r-imap")), code);
    }
    // No password anywhere: the code a pass would give.
    f.vault.entries.clear();
    // The fake client is still set to fail with "imap_login" from the loop's last round, so
    // getting "imap_password" also shows that the password is looked up before the fetch.
    EXPECT_EQ(testing::codeOf(f.engine->messageOriginal(f.token, "r-imap")), "imap_password");
    EXPECT_EQ(testing::codeOf(f.engine->messageOriginal(f.token, "r-gmx")), "app_password");
}

TEST(MessageOriginal, ImportedEmlMovedReplacedAndBack) {
    EngineFixture f;
    const auto path = f.dir / "Rechnung.eml";
    testing::writeFile(path, mailMessage("eins", "Bitte zahlen Sie bis Freitag."));
    const std::string id = importOne(f, path, "Nachricht eins");
    ASSERT_FALSE(id.empty());
    const std::string state = testing::readFile(f.dir / "state.json");
    EXPECT_NE(state.find(R"("sourcePath":")" + path.string() + "\""), std::string::npos);
    EXPECT_EQ(state.find("sourceOffset"), std::string::npos); // 0 is left out

    // Reads once while the file is in place, so the failures below can be put down to the move.
    EXPECT_NE(textOf(f.engine->messageOriginal(f.token, id)).find("Bitte zahlen Sie bis Freitag."),
              std::string::npos);

    const auto moved = f.dir / "Ablage.eml";
    std::filesystem::rename(path, moved);
    EXPECT_EQ(textOf(f.engine->messageOriginal(f.token, id)), "error original_missing");
    // Another message under the old name is not the original.
    testing::writeFile(path, mailMessage("zwei", "Etwas ganz anderes."));
    EXPECT_EQ(textOf(f.engine->messageOriginal(f.token, id)), "error original_missing");
    // The rename replaces the other message now at the old path. The earlier failures must not
    // stick: the same record is readable again.
    std::filesystem::rename(moved, path);
    EXPECT_NE(textOf(f.engine->messageOriginal(f.token, id)).find("Bitte zahlen Sie bis Freitag."),
              std::string::npos);
    std::filesystem::remove(path);
    EXPECT_EQ(textOf(f.engine->messageOriginal(f.token, id)), "error original_missing");
}

TEST(MessageOriginal, ImportedMboxByOffset) {
    EngineFixture f;
    const auto path = f.dir / "Archiv.mbox";
    const std::string separator = "From anna@example.org Mon Mar  3 10:00:00 2025\n";
    // The preamble takes 22 bytes, so even the first message has a stored offset other than 0. The
    // quoted ">From" line in the second must not be taken for a separator.
    const std::string mbox = "Vorspann ohne Trenner\n" + separator + mailMessage("eins", "Erster Text.") +
                             separator + mailMessage("zwei", "Zweiter Text.\n>From Berlin mit Gruss") +
                             separator + mailMessage("drei", "Dritter Text.");
    testing::writeFile(path, mbox);
    auto imported = f.engine->importPaths(f.token, {path.string()});
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->added, 3);

    struct Case {
        const char* subject;
        const char* body;
    };
    // The second body is expected with its ">" removed, so the quoting is undone on reading.
    const std::vector<Case> cases = {{"Nachricht eins", "Erster Text."},
                                     {"Nachricht zwei", "Zweiter Text.\nFrom Berlin mit Gruss"},
                                     {"Nachricht drei", "Dritter Text."}};
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        ids.push_back(recordWithSubject(f, c.subject));
        const auto model = f.store->snapshot();
        const auto rec = std::find_if(model->records.begin(), model->records.end(),
                                      [&](const Record& r) { return r.id == ids.back(); });
        ASSERT_NE(rec, model->records.end());
        // The stored offset points at the "From " separator line, not at the first header after
        // it.
        EXPECT_EQ(mbox.compare(rec->sourceOffset, separator.size(), separator), 0) << rec->sourceOffset;
        const std::string text = textOf(f.engine->messageOriginal(f.token, ids.back()));
        EXPECT_NE(text.find(c.body), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Betreff: ") + c.subject), std::string::npos) << text;
        // Finding a neighbour's body would mean the read ran past the next separator or began too
        // early.
        for (const Case& other : cases) {
            if (&other != &c) {
                EXPECT_EQ(text.find(other.body), std::string::npos) << text;
            }
        }
    }

    // The file was rewritten and the messages shifted: none is at its place.
    testing::writeFile(path, "X\n" + mbox);
    // Two bytes were put in front, so the first message's stored offset 22 now falls on the last
    // letter of the preamble, while its separator sits at 24.
    for (const std::string& id : ids)
        EXPECT_EQ(textOf(f.engine->messageOriginal(f.token, id)), "error original_missing");
    // Cut short before the third message.
    testing::writeFile(path, mbox.substr(0, mbox.rfind(separator)));
    // The file now ends exactly where the third separator began, so the stored offset equals the
    // file size.
    EXPECT_EQ(textOf(f.engine->messageOriginal(f.token, ids[2])), "error original_missing");
    // Messages before the cut stay readable, so a change elsewhere in the file does not invalidate
    // them.
    EXPECT_NE(textOf(f.engine->messageOriginal(f.token, ids[0])).find("Erster Text."), std::string::npos);

    // A mailbox folder as Mail exports it is read back through its inner file.
    std::filesystem::create_directory(f.dir / "Export.mbox");
    testing::writeFile(f.dir / "Export.mbox" / "mbox", separator + mailMessage("vier", "Vierter Text.") +
                                                           separator +
                                                           mailMessage("fuenf", "Fuenfter Text."));
    // The second message is the one read back, which needs both the inner file's path and a
    // non-zero offset.
    const std::string fifth = importOne(f, f.dir / "Export.mbox", "Nachricht fuenf");
    ASSERT_FALSE(fifth.empty());
    const std::string text = textOf(f.engine->messageOriginal(f.token, fifth));
    EXPECT_NE(text.find("Fuenfter Text."), std::string::npos) << text;
    EXPECT_EQ(text.find("Vierter Text."), std::string::npos) << text;
}

TEST(MessageOriginal, LimitOfOneMebibyteInEveryKindOfFile) {
    // A body that takes the message to `total` bytes, the last a line feed.
    const auto sized = [](const std::string& id, std::size_t total) {
        std::string m = mailMessage(id, "");
        std::string line(99, 'x');
        line += '\n';
        // The strict comparison leaves at least one byte for the final line feed, so the
        // subtraction below cannot wrap. From 250 bytes to a total of 451, two lines give 450, no
        // filler is added and the line feed completes it. The total must exceed the size of the
        // bare message.
        while (m.size() + line.size() < total)
            m += line;
        m.append(total - m.size() - 1, 'y');
        return m + '\n';
    };
    const std::string separator = "From anna@example.org Mon Mar  3 10:00:00 2025\n";
    // The first line gives the message's length in bytes; the property list after it lies outside
    // that length.
    const auto emlx = [](const std::string& m) {
        return std::to_string(m.size()) + "\n" + m + "<?xml version=\"1.0\"?><plist/>\n";
    };
    struct Case {
        const char* file;
        std::size_t size;
        const char* code;
    };
    // Sizes are those of the message, not the file. The .emlx and .mbox files at the limit are
    // larger than it on disk and must still be readable, so wrapping and neighbours do not count.
    const std::vector<Case> cases = {
        {"gross.eml", kMaxOriginalBytes, ""},  {"zu-gross.eml", kMaxOriginalBytes + 1, "original_too_large"},
        {"gross.emlx", kMaxOriginalBytes, ""}, {"zu-gross.emlx", kMaxOriginalBytes + 1, "original_too_large"},
        {"gross.mbox", kMaxOriginalBytes, ""}, {"zu-gross.mbox", kMaxOriginalBytes + 1, "original_too_large"},
    };
    EngineFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = c.file;
        const std::string m = sized(name, c.size);
        const std::string content = name.ends_with(".emlx") ? emlx(m)
                                    : name.ends_with(".mbox")
                                        ? separator + m + separator + mailMessage("nach-" + name, "Danach.")
                                        : m;
        testing::writeFile(f.dir / c.file, content);
        // The import has to succeed even for messages over the limit; it is reading them back that
        // is refused.
        const std::string id = importOne(f, f.dir / c.file, "Nachricht " + name);
        ASSERT_FALSE(id.empty());
        auto original = f.engine->messageOriginal(f.token, id);
        EXPECT_EQ(testing::codeOf(original), c.code);
        if (original) {
            EXPECT_TRUE(original->text.starts_with("Von: Anna <anna@example.org>\n"))
                << original->text.substr(0, 200);
        }
    }
}

} // namespace qh
