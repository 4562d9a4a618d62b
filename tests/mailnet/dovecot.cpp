/*
 * Builds a mail server for one test: the constructor lays out homes, password file and
 * configuration under one temporary folder, starts the server on them and returns once its port
 * accepts or the wait gives up. After that messages go in as plain files in a user's cur/, with no
 * IMAP traffic, and curNames reads that folder back. What the test process creates under the homes
 * is handed to the mail user, because the server works on the mail under that account.
 */
#include "dovecot.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "peers.hpp"

namespace qh::testing {
namespace {

// A bare TCP connect, closed again without a TLS handshake: it shows that the listener is up, not
// that logins work.
bool accepting(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

Dovecot::Dovecot(bool plainMechanism, int port, const std::vector<DovecotUser>& users)
    : port_(port != 0 ? port : freeLoopbackPort()) {
    const auto& pki = TestPki::get();
    const auto d = dir_.path();
    ::chmod(d.c_str(), 0755); // the login processes run as dovenull
    std::string passwd;
    for (const auto& user : users) {
        for (const char* sub : {"cur", "new", "tmp"})
            std::filesystem::create_directories(maildir(user.name) / sub);
        passwd += user.name + ":{PLAIN}" + user.password + "\n";
    }
    writeFile(d / "passwd", passwd);
    // The home template and mail_location together must give the path that maildir() returns, for
    // instance <dir>/home/anna/Maildir; otherwise messages land where the server does not look.
    // Port 0 turns the cleartext listener off, so only imaps on port_ remains.
    const std::string conf =
        "base_dir = " + (d / "run").string() + "\nstate_dir = " + (d / "state").string() +
        "\nlog_path = " + (d / "dovecot.log").string() +
        "\nprotocols = imap\nlisten = 127.0.0.1\nssl = required\n"
        "ssl_cert = <" +
        pki.file("good.pem").string() + "\nssl_key = <" + pki.file("good.key").string() +
        "\nssl_min_protocol = TLSv1.2\nauth_mechanisms = " + (plainMechanism ? "plain login" : "login") +
        "\nauth_failure_delay = 0"
        "\nfirst_valid_uid = 100\ndefault_internal_user = dovecot\ndefault_login_user = dovenull\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%n " +
        (d / "passwd").string() +
        "\n}\nuserdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" + (d / "home").string() +
        "/%n\n}\nmail_location = maildir:~/Maildir\n"
        "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
        "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
        "  inet_listener imaps {\n    port = " +
        std::to_string(port_) + "\n    ssl = yes\n  }\n}\n";
    writeFile(d / "dovecot.conf", conf);
    // Comes before the start, so that the server can write its UID list and indexes into the
    // folders from the first login on.
    owned();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", (d / "dovecot.conf").string()});
    // Ready when its listener accepts; Dovecot says nothing on its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepting(port_) && process_->running() && std::chrono::steady_clock::now() < until)
        ::poll(nullptr, 0, 20);
    EXPECT_TRUE(accepting(port_)) << readFile(d / "dovecot.log");
}

Dovecot::~Dovecot() {
    process_->stop();
}

void Dovecot::owned() {
    // The iterator yields what lies below homes() but not homes() itself, hence the separate call
    // after the loop.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(homes()))
        owned(entry.path());
    owned(homes());
}

void Dovecot::owned(const std::filesystem::path& path) {
    const passwd* pw = ::getpwnam("dovecot");
    if (pw != nullptr) ::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

void Dovecot::addMessage(const std::string& raw, std::int64_t receivedUnix, const std::string& flags,
                         const std::string& user) {
    // The counter keeps names apart when two messages share a receive time: the first one, with
    // flag S, becomes "<receivedUnix>.M1.test:2,S".
    const std::string name =
        std::to_string(receivedUnix) + ".M" + std::to_string(++counter_) + ".test:2," + flags;
    const auto path = maildir(user) / "cur" / name;
    writeFile(path, raw);
    // Access time, then modification time; set after the write, which would otherwise leave the
    // current time on the file.
    const timeval times[2] = {{static_cast<time_t>(receivedUnix), 0}, {static_cast<time_t>(receivedUnix), 0}};
    ::utimes(path.c_str(), times);
    owned(path);
}

void Dovecot::resetUids() {
    for (const auto& entry : std::filesystem::directory_iterator(maildir())) {
        const std::string name = entry.path().filename().string();
        // The uidvalidity file stays: it makes the next value a new one.
        if (name.starts_with("dovecot") && !name.starts_with("dovecot-uidvalidity"))
            std::filesystem::remove_all(entry.path());
    }
}

std::vector<std::string> Dovecot::curNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(maildir() / "cur"))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare two listings with ==.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace qh::testing
