#pragma once
// The peers of the protocol tests: a test PKI made once per test run, and a
// scripted server on loopback playing one C:/S: script (scripts/scripted_server.py).

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.hpp"
#include "core/mailnet/connection.hpp"
#include "core/mailnet/patterns.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

// A CA and server certificates (scripts/make_certs.py), in a temporary folder.
struct TestPki {
    static const TestPki& get();
    std::filesystem::path dir() const { return folder.path(); }
    std::filesystem::path file(const std::string& name) const { return folder.path() / name; }
    TempDir folder;
    std::shared_ptr<const TrustRoots> roots; // the test CA
};

class ScriptedServer {
  public:
    // `tls`: "implicit", "none" or "tls10"; `cert`: good, other, expired,
    // selfsigned, wildcards (scripts/make_certs.py).
    explicit ScriptedServer(const std::string& script, const std::string& tls = "implicit",
                            const std::string& cert = "good", const std::string& host = "127.0.0.1");
    std::string addr() const {
        return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + port_;
    }
    // The server's exit status after the client is gone (0: the whole script
    // was played and nothing more arrived); its complaints are in errors().
    int finish();
    std::string errors() { return process_->standardError(); }
    ChildProcess& process() { return *process_; }

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    std::string port_;
    std::string host_;
};

// A loopback port with nothing listening (connections are refused).
// The mail clients' patterns, compiled once for the whole test binary.
std::shared_ptr<const MailnetPatterns> patterns();

// A loopback port that was free a moment ago (bound once, then closed).
int freeLoopbackPort();
std::string refusedAddr();

} // namespace qh::testing
