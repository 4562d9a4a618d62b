#pragma once
// A real Dovecot IMAP server for the tests, on a loopback port with implicit
// TLS (the test PKI's certificate), a generated configuration in a temporary
// folder, one passwd-file user "anna" with password "geheim", and a Maildir
// that the test fills. Runs in the foreground as a child of the test.

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

class Dovecot {
  public:
    // `plainMechanism` false switches AUTHENTICATE PLAIN off (LOGIN stays).
    // `port` 0: a free one.
    explicit Dovecot(bool plainMechanism = true, int port = 0);
    ~Dovecot();

    std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path maildir() const { return dir_.path() / "home/anna/Maildir"; }

    // Puts a message into cur/ with receive time `receivedUnix` (the file's
    // mtime, Dovecot's INTERNALDATE) and the given flags ("S" for \Seen).
    void addMessage(const std::string& raw, std::int64_t receivedUnix, const std::string& flags = "");
    // Drops the UID list and indexes: the next session gets a new UIDVALIDITY.
    void resetUids();
    // The file names in cur/, sorted (they carry the flags).
    std::vector<std::string> curNames() const;

  private:
    void owned(); // hands the mail home to the mail user
    TempDir dir_;
    int port_ = 0;
    int counter_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace qh::testing
