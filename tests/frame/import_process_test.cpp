// Mail files imported through the real core and read back as briefs.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/core_process.hpp"

namespace qh {

namespace fs = std::filesystem;
using testing::CoreProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

namespace {

// Exercises both encodings of a mail. In the subject, "_" stands for a space and "=C3=BC" for the
// two UTF-8 bytes of "ü", so it reads "Ihre Rechnung für März". The body uses quoted-printable and
// holds the deadline.
const char* kInvoice =
    "From: Stadtwerke <rechnung@stadtwerke.example>\r\n"
    "To: anna@example.org\r\n"
    "Subject: =?UTF-8?Q?Ihre_Rechnung_f=C3=BCr_M=C3=A4rz?=\r\n"
    "Date: Mon, 03 Mar 2025 10:00:00 +0100\r\n"
    "Message-ID: <rechnung-1@stadtwerke.example>\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Sehr geehrte Frau Beispiel,\r\n"
    "anbei Ihre Rechnung f=C3=BCr M=C3=A4rz. Bitte =C3=BCberweisen Sie den Betrag bis zum 15.03.2025.\r\n";

// Three messages in one mailbox. The line starting with "From " and no colon separates messages,
// and the blank line before it belongs to the format. The dates run from 1 to 3 April, so "Sendung
// 3" is the newest.
std::string mbox() {
    std::string text;
    // The counter is put behind a fixed "0" in the times and dates, so the loop can go up to 9
    // before these become malformed.
    for (int i = 1; i <= 3; ++i) {
        text += "From sender@example.org Mon Mar  3 10:00:0" + std::to_string(i) + " 2025\n";
        text += "From: Paketdienst <info@paket.example>\nSubject: Sendung " + std::to_string(i) +
                "\nMessage-ID: <paket-" + std::to_string(i) + "@paket.example>\nDate: Tue, 0" +
                std::to_string(i) + " Apr 2025 08:00:00 +0000\n\nIhre Sendung wird heute zugestellt.\n\n";
    }
    return text;
}

} // namespace

// Mixes two good files with three bad paths in one request. The bad ones are reported singly and
// do not stop the good ones. Importing the invoice again must not create a second record.
TEST(CoreImport, FilesBecomeBriefsAndReimportAddsNothing) {
    TempDir dir;
    // The extension is in capitals, so the kind of a file has to be recognised regardless of case.
    writeFile(dir / "rechnung.EML", kInvoice);
    writeFile(dir / "pakete.mbox", mbox());
    writeFile(dir / "notes.txt", "nothing");
    auto core = CoreProcess::withState(dir / "state" / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");

    const nlohmann::json paths{(dir / "rechnung.EML").string(), (dir / "pakete.mbox").string(),
                               (dir / "notes.txt").string(), (dir / "missing.eml").string(),
                               dir.path().string()};
    auto reply = core.request(1, "file_import", nlohmann::json{{"paths", paths}});
    // `read` and `added` count messages, 1 from the invoice and 3 from the mailbox; `files` and
    // `skipped` count paths, 5 given and 3 failed. Failures keep the order of the request and name
    // the last part of the path. The folder exists but is not a mailbox, hence "unreadable" and
    // not "missing".
    EXPECT_EQ(reply["data"],
              (nlohmann::json{{"read", 4},
                              {"added", 4},
                              {"skipped", 3},
                              {"files", 5},
                              {"failed",
                               {{{"name", "notes.txt"}, {"reason", "unknown_kind"}},
                                {{"name", "missing.eml"}, {"reason", "missing"}},
                                {{"name", dir.path().filename().string()}, {"reason", "unreadable"}}}},
                              {"limited", false}}));
    // One event for the whole import, not one per message or file.
    EXPECT_EQ(core.skipped, std::vector<std::string>{R"({"event":"changed","data":null})"});

    auto state = core.request(2, "state");
    const auto& records = state["data"]["records"];
    ASSERT_EQ(records.size(), 4u);
    // Newest first: the parcels (April) before the invoice (March).
    EXPECT_EQ(records[0]["subject"], "Sendung 3");
    // The oldest of the four, so it comes last.
    const auto& invoice = records[3];
    EXPECT_EQ(invoice["account"], "import");
    EXPECT_EQ(invoice["subject"], "Ihre Rechnung für März");
    EXPECT_EQ(invoice["messageId"], "rechnung-1@stadtwerke.example");
    // Given in UTC: 10:00 at +0100 is 09:00.
    EXPECT_EQ(invoice["date"], "2025-03-03T09:00:00Z");
    EXPECT_EQ(invoice["category"], "finanzen");
    EXPECT_EQ(invoice["deadline"], "2025-03-15");
    EXPECT_EQ(invoice["status"], "open");
    // The state reply leaves the text out; `message_original` is the request that returns it.
    EXPECT_FALSE(invoice.contains("body"));

    core.skipped.clear();
    reply = core.request(3, "file_import", nlohmann::json{{"paths", {(dir / "rechnung.EML").string()}}});
    // A known message counts as read but not as added, and not as skipped either, because that
    // number is about files that could not be used.
    EXPECT_EQ(reply["data"], (nlohmann::json{{"read", 1},
                                             {"added", 0},
                                             {"skipped", 0},
                                             {"files", 1},
                                             {"failed", nlohmann::json::array()},
                                             {"limited", false}}));
    // The event is sent even though no record was added: reading a message is enough.
    EXPECT_EQ(core.skipped, std::vector<std::string>{R"({"event":"changed","data":null})"});

    // Edits of imported records need no account.
    EXPECT_EQ(core.request(4, "mark", nlohmann::json{{"id", invoice["id"]}, {"value", true}})["ok"], true);
}

// The limit is on the number of paths in a request, and going over it refuses the request as a
// whole.
TEST(CoreImport, LimitsAndEmptyImports) {
    TempDir dir;
    auto core = CoreProcess::withState(dir / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    nlohmann::json tooMany = nlohmann::json::array();
    // The files do not exist. The count is checked before they matter: 101 paths give "file_limit"
    // and no list of missing files.
    for (int i = 0; i < 101; ++i)
        tooMany.push_back((dir / ("m" + std::to_string(i) + ".eml")).string());
    EXPECT_EQ(core.request(1, "file_import", nlohmann::json{{"paths", tooMany}})["code"], "file_limit");
    // Now exactly 100 paths, the highest number allowed.
    tooMany.erase(tooMany.end() - 1);
    auto data = core.request(2, "file_import", nlohmann::json{{"paths", tooMany}})["data"];
    EXPECT_EQ(data["files"], 100);
    ASSERT_EQ(data["failed"].size(), 100u);
    EXPECT_EQ(data["failed"][99], (nlohmann::json{{"name", "m99.eml"}, {"reason", "missing"}}));
    EXPECT_EQ(data["limited"], false);
    // These three were checked above. Without them the remaining counters can be compared as a
    // whole.
    for (const char* added : {"files", "failed", "limited"})
        data.erase(added);
    EXPECT_EQ(data, (nlohmann::json{{"read", 0}, {"added", 0}, {"skipped", 100}}));
    EXPECT_EQ(core.request(3, "file_import")["data"], (nlohmann::json{{"read", 0},
                                                                      {"added", 0},
                                                                      {"skipped", 0},
                                                                      {"files", 0},
                                                                      {"failed", nlohmann::json::array()},
                                                                      {"limited", false}}));
    // A single path as plain text is not accepted in place of a list.
    EXPECT_EQ(core.request(4, "file_import", nlohmann::json{{"paths", "x"}})["code"], "bad_request");
    EXPECT_TRUE(core.skipped.empty()); // no "changed" without messages
    // An import that reads nothing must not create the state file.
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

} // namespace qh

namespace qh {

// After the removal neither the records nor their account name may remain in memory or in the
// file. A second removal is allowed and does nothing.
TEST(CoreImport, RemovingImportedMessagesLeavesNothingOfTheImport) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Export.mbox");
    writeFile(dir / "Export.mbox" / "mbox", mbox());
    auto core = CoreProcess::withState(dir / "state" / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");

    // A mailbox folder as Mail exports it is read through its inner file.
    auto reply = core.request(1, "file_import", nlohmann::json{{"paths", {(dir / "Export.mbox").string()}}});
    EXPECT_EQ(reply["data"]["read"], 3);
    EXPECT_EQ(reply["data"]["added"], 3);
    ASSERT_EQ(core.request(2, "state")["data"]["records"].size(), 3u);

    // Clears the event of the import, so the next check sees the one from the removal alone.
    core.skipped.clear();
    reply = core.request(3, "import_remove");
    EXPECT_EQ(reply, (nlohmann::json{{"id", 3}, {"ok", true}, {"data", {{"removed", 3}}}}));
    EXPECT_EQ(core.skipped, std::vector<std::string>{R"({"event":"changed","data":null})"});
    EXPECT_TRUE(core.request(4, "state")["data"]["records"].empty());
    // Searches the whole file for the word, which would still be there as the `account` of a
    // record left behind.
    EXPECT_EQ(readFile(dir / "state" / "state.json").find("import"), std::string::npos);

    // Nothing left: zero, and no event.
    core.skipped.clear();
    reply = core.request(5, "import_remove");
    EXPECT_EQ(reply, (nlohmann::json{{"id", 5}, {"ok", true}, {"data", {{"removed", 0}}}}));
    EXPECT_TRUE(core.skipped.empty());
    // Capitals are refused: action names have to match exactly.
    EXPECT_EQ(core.request(6, "IMPORT_REMOVE")["code"], "bad_request");
}

} // namespace qh
