/*
 * Starts the processes the protocol tests talk to and finds loopback ports for them. The
 * certificates are made on the first call of TestPki::get(), and each scripted server gets their
 * folder on its command line. A server's port is read from the first line its process prints, and
 * the tests dial that port.
 */
#include "peers.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qh::testing {

const TestPki& TestPki::get() {
    static const TestPki pki = [] {
        TestPki p;
        ChildProcess make({"/usr/bin/python3", (scriptDir() / "make_certs.py").string(), p.dir().string()});
        EXPECT_EQ(make.wait(), 0) << make.standardError();
        auto roots = TrustRoots::fromPemFile(p.file("ca.pem").string());
        EXPECT_TRUE(roots);
        // When the CA file can't be loaded, the expectation above records the failure and roots
        // stays null.
        if (roots) p.roots = *roots;
        return p;
    }();
    return pki;
}

ScriptedServer::ScriptedServer(const std::string& script, const std::string& tls, const std::string& cert,
                               const std::string& host)
    : host_(host) {
    writeFile(dir_ / "script", script);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", (scriptDir() / "scripted_server.py").string(), "--pki",
                                 TestPki::get().dir().string(), "--cert", cert, "--tls", tls, "--host", host,
                                 (dir_ / "script").string()});
    // A child that prints no line leaves the port empty, and its standard error goes into the
    // test's failure message.
    port_ = process_->readLine().value_or("");
    EXPECT_FALSE(port_.empty()) << process_->standardError();
}

int ScriptedServer::finish() {
    return process_->wait();
}

std::shared_ptr<const MailnetPatterns> patterns() {
    static const auto compiled = compileMailnetPatterns();
    return *compiled;
}

int freeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind lets the kernel choose the port and getsockname writes it back
    // here.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    static_cast<void>(::bind(s, reinterpret_cast<sockaddr*>(&a), len));
    static_cast<void>(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len));
    ::close(s);
    return ntohs(a.sin_port);
}

std::string refusedAddr() {
    // Bound once but never listening: the port refuses.
    return "127.0.0.1:" + std::to_string(freeLoopbackPort());
}

} // namespace qh::testing
