#pragma once
// The one connection type of the mail clients: a TCP connection, with TLS from
// the first byte or upgraded later (STARTTLS), bounded in time and by the
// caller's cancellation token.
//
// - Dialing (name resolution, TCP connect over IPv4 or IPv6, and with TLS the
//   handshake) must finish within `ConnectionLimits::connect` (9 s).
// - TLS: version 1.2 or later, SNI and the host name checked against the
//   endpoint's name (a wildcard only as a whole left-most label), certificates verified against `TrustRoots`
//   when given, else the system trust store (SSL_CERT_FILE and SSL_CERT_DIR apply).
// - Every later read and write ends at one deadline for the connection's
//   whole life: `ConnectionLimits::life` (45 s) after it was opened, or the
//   token's deadline if that is earlier. When the token is cancelled, a
//   blocked read or write fails at once (the socket is shut down and the wait
//   woken; the descriptor is never closed under a waiting thread).
// - Failures are coded as connectionError describes: "tls", "timeout" or
//   "network" (a cancelled token gives "network").
// - `close()` (also run by the destructor) withdraws the cancellation
//   callback first, then closes the socket.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/mailnet/byte_stream.hpp"

namespace qh {

struct ConnectionLimits {
    Clock::duration connect = std::chrono::seconds(9);
    Clock::duration life = std::chrono::seconds(45);
};

// A pool of trusted root certificates (PEM), used instead of the system's
// trust store. Immutable once loaded; shared by all connections that use it.
class TrustRoots {
  public:
    // Reads every certificate of a PEM file; fails when there is none.
    static Result<std::shared_ptr<const TrustRoots>> fromPemFile(const std::string& path);
    explicit TrustRoots(std::string pem) : pem_(std::move(pem)) {}
    const std::string& pem() const { return pem_; }

  private:
    std::string pem_;
};

class Connection final : public ByteStream {
  public:
    // Dials `addr` ("host:port", "[v6]:port"). With `tls`, the handshake
    // verifies the peer against `name` and `roots` (null: system store).
    static Result<std::unique_ptr<Connection>> open(const CancelToken& token, std::string_view name,
                                                    std::string_view addr, bool tls, const TrustRoots* roots,
                                                    const ConnectionLimits& limits = {});
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result<std::size_t> readSome(std::span<char> into) override;
    Status writeAll(std::string_view bytes) override;

    // Upgrades a plain connection to TLS (STARTTLS), with the same checks as
    // an implicit TLS dial, bounded by the connection's deadline.
    Status startTls(std::string_view name, const TrustRoots* roots);
    bool secure() const;

    // The closer: withdraws the cancellation callback, then closes.
    void close();

    struct Impl;

  private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qh
