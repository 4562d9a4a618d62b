#pragma once
// A real aiosmtpd submission server (scripts/smtp_server.py) on loopback:
// implicit TLS on one port, STARTTLS with required AUTH on the other.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

struct SmtpPeerOptions {
    bool loginOnly = false;   // AUTH offers LOGIN alone
    std::string tlsPort;      // empty: a free port
    std::string startTlsPort; // empty: a free port
    // Accepted (address, password) pairs; empty: anna@gmx.de with "geheim".
    std::vector<std::pair<std::string, std::string>> users;
    // Non-empty: every message is also delivered into the Maildir of each
    // recipient's local part below this folder (Dovecot::homes()).
    std::filesystem::path maildirs;
};

class SmtpPeer {
  public:
    // `ports` empty: two free ports; `loginOnly`: AUTH offers LOGIN alone.
    explicit SmtpPeer(bool loginOnly = false, const std::string& tlsPort = "",
                      const std::string& startTlsPort = "");
    explicit SmtpPeer(const SmtpPeerOptions& options);
    ~SmtpPeer();
    std::string tlsAddr() const { return "127.0.0.1:" + tlsPort_; }
    std::string startTlsAddr() const { return "127.0.0.1:" + startTlsPort_; }
    // Waits for the next delivery and returns the message as received.
    std::string nextDelivery();

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    std::string tlsPort_, startTlsPort_;
};

} // namespace qh::testing
