#pragma once
// A real Dovecot IMAP server for the tests, on a loopback port with implicit
// TLS (the test PKI's certificate), a generated configuration in a temporary
// folder, passwd-file users (by default one, "anna" with password "geheim"),
// and a Maildir per user that the test fills. Runs in the foreground as a
// child of the test. User names are the local parts of logins: "anna@gmx.de"
// logs in as "anna". A refused login is answered at once (no failure delay,
// no growing penalty for the address), so that tests of wrong passwords stay
// quick.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

struct DovecotUser {
    std::string name;
    std::string password;
};

class Dovecot {
  public:
    // `plainMechanism` false switches AUTHENTICATE PLAIN off (LOGIN stays).
    // `port` 0: a free one.
    explicit Dovecot(bool plainMechanism = true, int port = 0,
                     const std::vector<DovecotUser>& users = {{"anna", "geheim"}});
    ~Dovecot();

    std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The folder that holds every user's home (<homes>/<user>/Maildir).
    std::filesystem::path homes() const { return dir_.path() / "home"; }
    std::filesystem::path maildir(const std::string& user = "anna") const {
        return homes() / user / "Maildir";
    }

    // Puts a message into the user's cur/ with receive time `receivedUnix`
    // (the file's mtime, Dovecot's INTERNALDATE) and the given flags ("S"
    // for \Seen).
    void addMessage(const std::string& raw, std::int64_t receivedUnix, const std::string& flags = "",
                    const std::string& user = "anna");
    // Drops the UID list and indexes: the next session gets a new UIDVALIDITY.
    void resetUids();
    // The file names in cur/, sorted (they carry the flags).
    std::vector<std::string> curNames() const;

  private:
    void owned(); // hands the mail homes to the mail user
    void owned(const std::filesystem::path& path);
    TempDir dir_;
    int port_ = 0;
    int counter_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace qh::testing
