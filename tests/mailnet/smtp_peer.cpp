/*
 * Runs the Python SMTP server as a child process and turns its standard output into ports and
 * messages. The constructor blocks until the first line names both ports; each call of
 * nextDelivery then consumes one further line and opens the file it names.
 */
#include "smtp_peer.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "peers.hpp"

namespace qh::testing {

SmtpPeer::SmtpPeer(bool loginOnly, const std::string& tlsPort, const std::string& startTlsPort)
    : SmtpPeer(SmtpPeerOptions{loginOnly, tlsPort, startTlsPort, {}, {}}) {}

SmtpPeer::SmtpPeer(const SmtpPeerOptions& options) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (scriptDir() / "smtp_server.py").string(),
                                     "--pki",
                                     TestPki::get().dir().string(),
                                     "--out",
                                     dir_.path().string()};
    // tlsPort alone decides whether ports are passed on.
    if (!options.tlsPort.empty()) argv.insert(argv.end(), {"--ports", options.tlsPort, options.startTlsPort});
    if (options.loginOnly) argv.push_back("--login-only");
    for (const auto& [address, password] : options.users)
        argv.insert(argv.end(), {"--user", address, password});
    if (!options.maildirs.empty()) argv.insert(argv.end(), {"--maildirs", options.maildirs.string()});
    process_ = std::make_unique<ChildProcess>(argv);
    // Without a line the word stays empty, so the check below fails and shows the child's standard
    // error.
    std::istringstream ports(process_->readLine().value_or(""));
    std::string word;
    ports >> word >> tlsPort_ >> startTlsPort_;
    EXPECT_EQ(word, "ports") << process_->standardError();
}

SmtpPeer::~SmtpPeer() {
    process_->stop();
}

std::string SmtpPeer::nextDelivery() {
    const auto line = process_->readLine();
    // The prefix is ten characters long: "delivered 3" leads to msg-3.eml.
    if (!line || !line->starts_with("delivered ")) return {};
    return readFile(dir_.path() / ("msg-" + line->substr(10) + ".eml"));
}

} // namespace qh::testing
