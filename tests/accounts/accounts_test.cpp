// Accounts and synchronisation through the real core, inside a private network
// namespace (tests/mailnet/scripts/in_namespace.sh): the provider's fixed host
// names, the WEB.DE preset's host and imap.example.test all lead to loopback,
// where a real Dovecot serves IMAP on 993 and aiosmtpd serves SMTP on 465 and
// 587, delivering every mail into Dovecot's Maildirs. The test plays the shell,
// keychain included, and checks at the end of every flow that no password
// leaked.

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/base/time.hpp"
#include "played_shell.hpp"
#include "tests/mailnet/dovecot.hpp"
#include "tests/mailnet/peers.hpp"
#include "tests/mailnet/smtp_peer.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Dovecot;
using testing::PlayedShell;
using testing::SmtpPeer;

struct Mailbox {
    std::string address;
    std::string user; // the Dovecot user: the address's local part
    std::string password;
};

const Mailbox kAnna{"anna@gmx.de", "anna", "Anna-Kennwort-7351"};
// IMAP accepts Bert's password, the SMTP server wants another one.
const Mailbox kBert{"bert@gmx.de", "bert", "Bert-Kennwort-2846"};
const std::string kBertSmtpPassword = "Bert-Smtp-Kennwort-9930";
const Mailbox kCarla{"carla@web.de", "carla", "Carla-Kennwort-5172"};
const Mailbox kDora{"dora@example.test", "dora", "Dora-Kennwort-6603"};
const std::string kWrongPassword = "Falsches-Kennwort-0815";

const std::string kCodeSubject = "Dein Quellhafen-Anmeldecode";

// Two messages in every inbox, received an hour ago.
std::vector<std::string> seededSubjects(const Mailbox& m) {
    return {"Rechnung für " + m.user, "Treffen mit " + m.user + " am Freitag"};
}

void seed(Dovecot& dovecot, const Mailbox& m) {
    const auto subjects = seededSubjects(m);
    const std::int64_t received = Instant::now().unixSeconds - 3600;
    dovecot.addMessage("From: Stadtwerke <rechnung@stadtwerke.example>\r\nTo: " + m.address +
                           "\r\nSubject: " + subjects[0] + "\r\nMessage-ID: <r-" + m.user +
                           "@stadtwerke.example>\r\nDate: Mon, 1 Dec 2025 09:00:00 +0100\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                           "Bitte überweisen Sie 84,20 EUR bis zum 15.01.2026.\r\n",
                       received, "", m.user);
    dovecot.addMessage("From: Tom <tom@freunde.example>\r\nTo: " + m.address + "\r\nSubject: " + subjects[1] +
                           "\r\nMessage-ID: <t-" + m.user +
                           "@freunde.example>\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\n\r\n"
                           "Hast du Zeit für einen Kaffee?\r\n",
                       received, "S", m.user);
}

// The account with `id` in a `state` reply, or null.
json findAccount(const json& state, const std::string& id) {
    for (const auto& a : state["accounts"])
        if (a["id"] == id) return a;
    return nullptr;
}

std::set<std::string> subjectsOf(const json& state, const std::string& accountId) {
    std::set<std::string> subjects;
    for (const auto& r : state["records"])
        if (r["account"] == accountId) subjects.insert(r["subject"].get<std::string>());
    return subjects;
}

// `text` has `length` bytes, each one of `allowed`.
bool onlyOf(const std::string& text, std::string_view allowed, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [&](char c) {
               return allowed.find(c) != std::string_view::npos;
           });
}

std::set<std::string> asSet(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

class AccountsProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("QH_MAILNET_NAMESPACE") == nullptr)
            GTEST_SKIP() << "runs only inside in_namespace.sh";
        // The core trusts the test CA through the standard variable, as the
        // provider's servers are checked against the system store.
        ::setenv("SSL_CERT_FILE", testing::TestPki::get().file("ca.pem").c_str(), 1);
        std::vector<testing::DovecotUser> users;
        for (const Mailbox* m : {&kAnna, &kBert, &kCarla, &kDora})
            users.push_back({m->user, m->password});
        dovecot_ = std::make_unique<Dovecot>(true, 993, users);
        for (const Mailbox* m : {&kAnna, &kBert, &kCarla, &kDora})
            seed(*dovecot_, *m);
        testing::SmtpPeerOptions smtp;
        smtp.tlsPort = "465";
        smtp.startTlsPort = "587";
        smtp.users = {{kAnna.address, kAnna.password}, {kBert.address, kBertSmtpPassword}};
        smtp.maildirs = dovecot_->homes();
        smtp_ = std::make_unique<SmtpPeer>(smtp);
    }

    fs::path stateFile() const { return dir_ / "Quellhafen" / "state.json"; }

    // The six-digit code of the next code mail, read as a user would: the
    // body is base64 German text.
    std::string nextCode() {
        const std::string mail = smtp_->nextDelivery();
        const auto split = mail.find("\r\n\r\n");
        if (split == std::string::npos) {
            ADD_FAILURE() << "no code mail: " << mail;
            return {};
        }
        const std::string header = mail.substr(0, split);
        EXPECT_NE(header.find("X-Quellhafen-Verification: 1\r\n"), std::string::npos) << header;
        EXPECT_NE(header.find("Content-Transfer-Encoding: base64"), std::string::npos) << header;
        std::string text;
        EXPECT_TRUE(base64Decode(mail.substr(split + 4), text)) << mail;
        const std::string lead = "Dein Code f\xC3\xBCr Quellhafen lautet ";
        const auto at = text.find(lead);
        const std::string code = at == std::string::npos ? "" : text.substr(at + lead.size(), 6);
        EXPECT_TRUE(onlyOf(code, "0123456789", 6)) << text;
        return code;
    }

    // code_start, the code from the mail, code_confirm; returns the account
    // (null on failure) and leaves the position before the confirmation in
    // `beforeConfirm`, from which the first pass can be awaited.
    json signInGmx(PlayedShell& shell, const std::string& address, const std::string& password,
                   std::size_t& beforeConfirm) {
        const json started = shell.request("code_start", {{"email", address}, {"password", password}});
        EXPECT_EQ(started["ok"], true) << started;
        if (started["ok"] != true) return nullptr;
        const std::string code = nextCode();
        beforeConfirm = shell.mark();
        const json confirmed = shell.request(
            "code_confirm", {{"email", address}, {"token", started["data"]["token"]}, {"code", code}});
        EXPECT_EQ(confirmed["ok"], true) << confirmed;
        return confirmed["ok"] == true ? confirmed["data"] : json();
    }

    // imap_connect; returns the account (null on failure).
    static json connectImap(PlayedShell& shell, const json& options) {
        const json reply = shell.request("imap_connect", options);
        EXPECT_EQ(reply["ok"], true) << reply;
        return reply["ok"] == true ? reply["data"] : json();
    }

    static json state(PlayedShell& shell) { return shell.request("state")["data"]; }

    testing::TempDir dir_;
    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<SmtpPeer> smtp_;
};

TEST_F(AccountsProcess, GmxCodeSignInReadsTheInboxButNeverTheCodeMail) {
    PlayedShell shell(stateFile());
    const json started =
        shell.request("code_start", {{"email", "  Anna@GMX.de "}, {"password", kAnna.password}});
    ASSERT_EQ(started["ok"], true) << started;
    EXPECT_EQ(started["data"]["address"], kAnna.address);
    EXPECT_TRUE(onlyOf(started["data"]["token"], "0123456789abcdef", 48)) << started;
    const std::string code = nextCode();
    ASSERT_EQ(code.size(), 6u);

    const std::size_t beforeConfirm = shell.mark();
    const json confirmed = shell.request(
        "code_confirm",
        {{"email", kAnna.address}, {"token", started["data"]["token"]}, {"code", " " + code + " "}});
    ASSERT_EQ(confirmed["ok"], true) << confirmed;
    const json& account = confirmed["data"];
    EXPECT_EQ(account["provider"], "gmx");
    EXPECT_EQ(account["label"], "GMX");
    EXPECT_EQ(account["email"], kAnna.address);
    EXPECT_EQ(account["active"], true);
    EXPECT_EQ(account["sessionOnly"], true);
    EXPECT_FALSE(account.contains("retainKeychainEntry"));
    shell.waitPass(beforeConfirm);

    const json st = state(shell);
    const json stored = findAccount(st, account["id"]);
    ASSERT_FALSE(stored.is_null()) << st;
    EXPECT_FALSE(stored.contains("error")) << stored;
    EXPECT_NE(stored["last"], "0001-01-01T00:00:00Z");
    // The code mail lay in the inbox when it was read, and made no record.
    const auto files = [](const fs::path& p) { return std::distance(fs::directory_iterator(p), {}); };
    EXPECT_EQ(files(dovecot_->maildir(kAnna.user) / "new") + files(dovecot_->maildir(kAnna.user) / "cur"), 3);
    EXPECT_EQ(subjectsOf(st, account["id"]), asSet(seededSubjects(kAnna)));
    EXPECT_EQ(testing::readFile(stateFile()).find(kCodeSubject), std::string::npos);
    // The session-only password was never offered to the keychain.
    EXPECT_TRUE(shell.vaultRequests().empty());
    testing::expectNoPasswordLeak(shell, stateFile());
}

TEST_F(AccountsProcess, ImapAccountsByPresetAndByServerAndPortAreReadAtOnce) {
    // A second server on a port of its own, reached under the test host name.
    Dovecot other(true, 0, {{kDora.user, kDora.password}});
    seed(other, kDora);
    PlayedShell shell(stateFile());

    std::size_t from = shell.mark();
    const json byPreset = connectImap(shell, {{"preset", "webde"},
                                              {"server", "ignored.example"},
                                              {"port", 1},
                                              {"email", kCarla.address},
                                              {"password", kCarla.password}});
    ASSERT_FALSE(byPreset.is_null());
    EXPECT_EQ(byPreset["provider"], "imap");
    EXPECT_EQ(byPreset["label"], "WEB.DE");
    EXPECT_EQ(byPreset["imapServer"], "imap.web.de");
    EXPECT_EQ(byPreset["imapPort"], 993);
    EXPECT_EQ(byPreset["imapPreset"], "webde");
    EXPECT_EQ(byPreset["imapUsername"], kCarla.address);
    EXPECT_EQ(byPreset["sessionOnly"], true);
    shell.waitPass(from);

    from = shell.mark();
    const json byServer = connectImap(shell, {{"server", " IMAP.Example.Test. "},
                                              {"port", other.port()},
                                              {"email", kDora.address},
                                              {"username", kDora.user},
                                              {"password", kDora.password}});
    ASSERT_FALSE(byServer.is_null());
    EXPECT_EQ(byServer["label"], "IMAP");
    EXPECT_EQ(byServer["imapServer"], "imap.example.test");
    EXPECT_EQ(byServer["imapPort"], other.port());
    EXPECT_EQ(byServer["imapUsername"], kDora.user);
    EXPECT_FALSE(byServer.contains("imapPreset"));
    shell.waitPass(from);

    json st = state(shell);
    EXPECT_EQ(subjectsOf(st, byPreset["id"]), asSet(seededSubjects(kCarla)));
    EXPECT_EQ(subjectsOf(st, byServer["id"]), asSet(seededSubjects(kDora)));
    for (const json& a : {findAccount(st, byPreset["id"]), findAccount(st, byServer["id"])}) {
        ASSERT_FALSE(a.is_null());
        EXPECT_FALSE(a.contains("error")) << a;
        EXPECT_EQ(a["cursor"]["uid"], 2) << a;
    }

    // New mail and a pass on request: only the new message is added.
    dovecot_->addMessage(
        "From: Bank <info@bank.example>\r\nSubject: Kontoauszug\r\nMessage-ID: <k@bank.example>\r\n"
        "Date: Tue, 2 Dec 2025 08:00:00 +0100\r\n\r\nIhr Kontoauszug liegt bereit.\r\n",
        Instant::now().unixSeconds - 60, "", kCarla.user);
    from = shell.mark();
    EXPECT_EQ(shell.request("sync")["data"], nullptr);
    shell.waitPass(from);
    st = state(shell);
    auto expected = seededSubjects(kCarla);
    expected.push_back("Kontoauszug");
    EXPECT_EQ(subjectsOf(st, byPreset["id"]), asSet(expected));
    EXPECT_EQ(st["records"].size(), 5u);
    EXPECT_EQ(findAccount(st, byPreset["id"])["cursor"]["uid"], 3);

    // The new message's original, fetched read-only from the server by UID.
    std::string kontoauszug;
    for (const json& r : st["records"])
        if (r["subject"] == "Kontoauszug") kontoauszug = r["id"];
    const json original = shell.request("message_original", {{"id", kontoauszug}});
    ASSERT_TRUE(original["data"].contains("text")) << original;
    EXPECT_EQ(original["data"]["text"],
              "Von: Bank <info@bank.example>\nBetreff: Kontoauszug\n"
              "Datum: Tue, 2 Dec 2025 08:00:00 +0100\n\nIhr Kontoauszug liegt bereit.")
        << original;
    testing::expectNoPasswordLeak(shell, stateFile());
}

TEST_F(AccountsProcess, RememberedMailboxOutlivesARestartAndSignsInFromTheKeychain) {
    json anna, carla;
    std::map<std::string, std::string> keychain; // the shell's keychain outlives the core
    {
        PlayedShell shell(stateFile());
        std::size_t beforeConfirm = 0;
        anna = signInGmx(shell, kAnna.address, kAnna.password, beforeConfirm);
        ASSERT_FALSE(anna.is_null());
        shell.waitPass(beforeConfirm);
        const std::size_t from = shell.mark();
        carla = connectImap(shell,
                            {{"preset", "webde"}, {"email", kCarla.address}, {"password", kCarla.password}});
        ASSERT_FALSE(carla.is_null());
        shell.waitPass(from);

        const std::size_t beforeRemember = shell.mark();
        const json remembered = shell.request("remember", {{"id", anna["id"]}});
        EXPECT_EQ(remembered, (json{{"id", remembered["id"]}, {"ok", true}, {"data", nullptr}}));
        const auto vault = shell.vaultRequests(beforeRemember);
        ASSERT_EQ(vault.size(), 1u);
        EXPECT_EQ(vault[0]["operation"], "save");
        EXPECT_EQ(vault[0]["account"], kAnna.address);
        EXPECT_EQ(vault[0]["secret"], kAnna.password);
        shell.waitEvent("changed", nullptr, beforeRemember);
        const json stored = findAccount(state(shell), anna["id"]);
        ASSERT_FALSE(stored.is_null());
        EXPECT_FALSE(stored.contains("sessionOnly")) << stored;
        EXPECT_EQ(stored["retainKeychainEntry"], true) << stored;
        keychain = shell.keychain;
        EXPECT_EQ(keychain, (std::map<std::string, std::string>{{kAnna.address, kAnna.password}}));
        testing::expectNoPasswordLeak(shell, stateFile());
    }

    PlayedShell shell(stateFile(), keychain);
    // The keychain-backed mailbox is read by the first pass, its password
    // coming from the keychain; the session-only one stays inactive.
    shell.waitPass(0);
    json st = state(shell);
    const json storedAnna = findAccount(st, anna["id"]);
    const json storedCarla = findAccount(st, carla["id"]);
    ASSERT_FALSE(storedAnna.is_null());
    ASSERT_FALSE(storedCarla.is_null());
    EXPECT_EQ(storedAnna["active"], true);
    EXPECT_FALSE(storedAnna.contains("error")) << storedAnna;
    EXPECT_EQ(storedCarla["active"], false);
    EXPECT_EQ(subjectsOf(st, anna["id"]), asSet(seededSubjects(kAnna)));
    EXPECT_TRUE(subjectsOf(st, carla["id"]).empty()) << "records of an inactive account are hidden";
    const auto reads = shell.vaultRequests();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["operation"], "read");
    EXPECT_EQ(reads[0]["account"], kAnna.address);

    // Signing in again with an empty password takes it from the keychain.
    const std::size_t beforeStart = shell.mark();
    std::size_t beforeConfirm = 0;
    const json again = signInGmx(shell, kAnna.address, "", beforeConfirm);
    ASSERT_FALSE(again.is_null());
    const auto startReads = shell.vaultRequests(beforeStart);
    ASSERT_FALSE(startReads.empty());
    EXPECT_EQ(startReads[0]["operation"], "read");
    EXPECT_EQ(startReads[0]["account"], kAnna.address);
    EXPECT_EQ(again["id"], anna["id"]);
    EXPECT_FALSE(again.contains("sessionOnly")) << again;
    EXPECT_EQ(again["active"], true);
    testing::expectNoPasswordLeak(shell, stateFile());

    // A keychain that does not answer: the pass stores the vault's code as the
    // account's error, and the records stay.
    PlayedShell silent(stateFile(), keychain, false);
    silent.waitPass(0);
    st = state(silent);
    EXPECT_EQ(findAccount(st, anna["id"])["error"], "keychain_wait") << st;
    EXPECT_EQ(subjectsOf(st, anna["id"]), asSet(seededSubjects(kAnna)));
    testing::expectNoPasswordLeak(silent, stateFile());
}

TEST_F(AccountsProcess, SignOutHidesRecordsAndRemovalDeletesThemWithTheKeychainEntry) {
    PlayedShell shell(stateFile());
    // Typed server and port, on the shared server's port.
    const auto doraOptions = [](const std::string& password) {
        return json{
            {"server", "imap.example.test"}, {"port", 993}, {"email", kDora.address}, {"password", password}};
    };
    std::size_t from = shell.mark();
    const json dora = connectImap(shell, doraOptions(kDora.password));
    ASSERT_FALSE(dora.is_null());
    shell.waitPass(from);
    ASSERT_EQ(shell.request("remember", {{"id", dora["id"]}})["ok"], true);
    const std::string key = "imap:" + dora["id"].get<std::string>();
    EXPECT_EQ(shell.keychain[key], kDora.password);
    from = shell.mark();
    const json carla =
        connectImap(shell, {{"preset", "webde"}, {"email", kCarla.address}, {"password", kCarla.password}});
    ASSERT_FALSE(carla.is_null());
    shell.waitPass(from);

    // Sign-out: the account stays, inactive, its records hidden; the keychain
    // is not touched.
    from = shell.mark();
    EXPECT_EQ(shell.request("sign_out", {{"id", dora["id"]}})["ok"], true);
    shell.waitEvent("changed", nullptr, from);
    json st = state(shell);
    EXPECT_EQ(findAccount(st, dora["id"])["active"], false) << st;
    EXPECT_TRUE(subjectsOf(st, dora["id"]).empty());
    EXPECT_EQ(subjectsOf(st, carla["id"]), asSet(seededSubjects(kCarla)));
    EXPECT_TRUE(shell.vaultRequests(from).empty());

    // Back with an empty password: the keychain answers, the records return.
    from = shell.mark();
    const json back = connectImap(shell, doraOptions(""));
    ASSERT_FALSE(back.is_null());
    EXPECT_EQ(back["id"], dora["id"]);
    EXPECT_FALSE(back.contains("sessionOnly")) << back;
    const auto reads = shell.vaultRequests(from);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], (json{{"vaultId", reads[0]["vaultId"]}, {"operation", "read"}, {"account", key}}));
    shell.waitPass(from);
    EXPECT_EQ(subjectsOf(state(shell), dora["id"]), asSet(seededSubjects(kDora)));

    // Removal: the keychain entry goes through a vault delete line; the
    // session-only account is removed without any vault request.
    from = shell.mark();
    EXPECT_EQ(shell.request("remove_account", {{"id", dora["id"]}})["ok"], true);
    const auto deletes = shell.vaultRequests(from);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0],
              (json{{"vaultId", deletes[0]["vaultId"]}, {"operation", "delete"}, {"account", key}}));
    EXPECT_FALSE(shell.keychain.contains(key));
    from = shell.mark();
    EXPECT_EQ(shell.request("remove_account", {{"id", carla["id"]}})["ok"], true);
    EXPECT_TRUE(shell.vaultRequests(from).empty());
    st = state(shell);
    EXPECT_TRUE(st["accounts"].empty()) << st;
    EXPECT_TRUE(st["records"].empty()) << st;
    const std::string stored = testing::readFile(stateFile());
    EXPECT_EQ(stored.find(dora["id"].get<std::string>()), std::string::npos) << stored;
    EXPECT_EQ(stored.find(carla["id"].get<std::string>()), std::string::npos) << stored;
    testing::expectNoPasswordLeak(shell, stateFile());
}

TEST_F(AccountsProcess, UnansweredKeychainSaveLeavesTheEntryToBeDeletedOnRemoval) {
    PlayedShell shell(stateFile());
    const std::size_t from = shell.mark();
    const json carla =
        connectImap(shell, {{"preset", "webde"}, {"email", kCarla.address}, {"password", kCarla.password}});
    ASSERT_FALSE(carla.is_null());
    shell.waitPass(from);

    shell.answerVault = false;
    const json remembered = shell.request("remember", {{"id", carla["id"]}});
    EXPECT_EQ(remembered["code"], "keychain_wait") << remembered;
    shell.answerVault = true;
    const json stored = findAccount(state(shell), carla["id"]);
    ASSERT_FALSE(stored.is_null());
    // The save may still have happened in the shell: the entry is kept in mind.
    EXPECT_EQ(stored["sessionOnly"], true) << stored;
    EXPECT_EQ(stored["retainKeychainEntry"], true) << stored;

    const std::size_t beforeRemove = shell.mark();
    EXPECT_EQ(shell.request("remove_account", {{"id", carla["id"]}})["ok"], true);
    const auto deletes = shell.vaultRequests(beforeRemove);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["operation"], "delete");
    EXPECT_EQ(deletes[0]["account"], "imap:" + carla["id"].get<std::string>());
    testing::expectNoPasswordLeak(shell, stateFile());
}

TEST_F(AccountsProcess, WrongPasswordsAreRefusedAndCountTowardsTheSendLimit) {
    PlayedShell shell(stateFile());
    const json imap = shell.request(
        "imap_connect", {{"preset", "webde"}, {"email", kCarla.address}, {"password", kWrongPassword}});
    EXPECT_EQ(imap["code"], "imap_login") << imap;

    // Eight attempts in ten minutes, whatever their outcome; the ninth is refused
    // before any server is asked, even with the right password.
    struct Attempt {
        const Mailbox& mailbox;
        std::string password;
        std::string code;
    };
    std::vector<Attempt> attempts = {{kAnna, kWrongPassword, "imap_login"},
                                     {kBert, kBert.password, "smtp_auth"}};
    for (int i = 0; i < 6; ++i)
        attempts.push_back({kAnna, kWrongPassword + std::to_string(i), "imap_login"});
    attempts.push_back({kAnna, kAnna.password, "send_limit"});
    for (const Attempt& a : attempts) {
        const json reply =
            shell.request("code_start", {{"email", a.mailbox.address}, {"password", a.password}});
        EXPECT_EQ(reply["code"], a.code) << a.mailbox.address << " " << reply;
    }
    const json st = state(shell);
    EXPECT_TRUE(st["accounts"].empty()) << st;
    EXPECT_TRUE(shell.events("changed").empty());
    testing::expectNoPasswordLeak(shell, stateFile());
}

} // namespace
} // namespace qh
