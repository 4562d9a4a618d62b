/*
 * Opens a TCP connection under a time limit and a cancel token, secures it with TLS on request,
 * and serves it as a byte stream. open() resolves, dials and, if asked, runs the handshake, then
 * swaps the dial limit for the life deadline; startTls runs the same handshake later. Socket waits
 * go through waitFor, which heeds the limit and the token. OpenSSL reaches the non-blocking socket
 * through a small custom BIO, and sslLoop repeats its operations until they finish. Impl owns the
 * descriptor, the TLS objects and the cancel hook, and closeNow releases them in order.
 */
#include "core/mailnet/connection.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/codes.hpp"
#include "core/base/fd_wait.hpp"
#include "core/base/posix_calls.hpp"
#include "core/mailnet/internal/resolve.hpp"
#include "core/mailnet/internal/system_roots.hpp"

namespace qh {
namespace {

std::unexpected<Error> failWith(std::string_view code, std::string why) {
    return fail(Error::coded(std::string(code), Error::plain(std::move(why))));
}
std::unexpected<Error> network(std::string why) {
    return failWith(codes::kNetwork, std::move(why));
}
std::unexpected<Error> timedOut() {
    return failWith(codes::kTimeout, "deadline passed");
}

// Socket reads and writes for OpenSSL: non-blocking, and writes never raise
// SIGPIPE (the core keeps SIGPIPE fatal for its own standard output): the
// socket is made by posix::openStreamSocket and every send uses posix::sendFlags.
int bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), posix::sendFlags());
    // The retry flag makes SSL_get_error report a wanted write, on which sslLoop waits. Without it
    // a full send buffer would count as a failure.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}
int bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(length), 0);
    // A 0 from recv, the end of the stream, sets no retry flag, so OpenSSL fails the read instead
    // of waiting for more.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}
long bioCtrl(BIO*, int cmd, long, void*) {
    // OpenSSL flushes during the handshake and takes a failed flush for an error. bioWrite holds
    // nothing back, so reporting success is enough.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}
int bioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

Status loadRoots(SSL_CTX* ctx, const TrustRoots* roots) {
    if (roots == nullptr) return trustSystemRoots(ctx);
    BIO* mem = BIO_new_mem_buf(roots->pem().data(), static_cast<int>(roots->pem().size()));
    if (mem == nullptr) return network("out of memory");
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    // Takes one certificate per turn until a read yields none. The store keeps its own reference,
    // so this one is freed whether or not the add succeeded.
    while (X509* cert = PEM_read_bio_X509(mem, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    BIO_free(mem);
    // The read that ends the loop leaves an error in OpenSSL's queue, which a later call could
    // mistake for its own.
    ERR_clear_error();
    if (added == 0) return network("no trusted roots");
    return {};
}

} // namespace

Result<std::shared_ptr<const TrustRoots>> TrustRoots::fromPemFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Only the marker is looked for here; the certificates themselves are parsed by loadRoots at
    // the handshake.
    if (!in || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return fail(Error::plain("no certificate in " + path));
    return std::make_shared<const TrustRoots>(text.str());
}

struct Connection::Impl {
    const CancelToken token;
    int fd = -1;
    Clock::time_point limit; // the dial limit while opening, then the life deadline
    CancelToken::Registration onCancel;
    BIO_METHOD* bioMethod = nullptr;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;

    explicit Impl(CancelToken t) : token(std::move(t)) {}
    ~Impl() { closeNow(); }

    // The order matters. The hook knows only the descriptor number, so after the close it could
    // shut down an unrelated descriptor that got the same number. SSL_free also frees the BIO, so
    // bioMethod has to outlast it. The reset fields make a second call harmless, as when the
    // destructor follows close().
    void closeNow() {
        onCancel = {}; // withdraw the wake-up first
        if (ssl != nullptr) SSL_free(ssl);
        if (ctx != nullptr) SSL_CTX_free(ctx);
        if (bioMethod != nullptr) BIO_meth_free(bioMethod);
        ssl = nullptr;
        ctx = nullptr;
        bioMethod = nullptr;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // The state of the token and the limit, before any I/O.
    Status usable() const {
        if (fd < 0) return network("connection closed");
        // Cancellation is tested first, so a token that is both cancelled and past its deadline
        // reports "network", not "timeout".
        if (token.cancelled()) return network("cancelled");
        if (token.ended()) return timedOut();
        if (Clock::now() >= limit) return timedOut();
        return {};
    }

    Status waitFor(FdReady want) {
        switch (waitForFd(fd, want, limit, token)) {
        case WaitResult::ready:
            return {};
        case WaitResult::limit:
        case WaitResult::deadline:
            return timedOut();
        case WaitResult::cancelled:
            break;
        }
        return network("cancelled");
    }

    Status dial(const std::string& addr) {
        auto hostPort = splitHostPort(addr);
        if (!hostPort) return std::unexpected(hostPort.error());
        auto addresses = resolveAddress(hostPort->first, hostPort->second, limit, token);
        if (!addresses) return std::unexpected(addresses.error());
        Status last = network("no address");
        // Tries the addresses in turn under one shared limit: a refused first address leads to the
        // second, while a timeout stops the loop because no time is left for another. If all fail,
        // the last error is returned.
        for (const auto& a : *addresses) {
            last = connectTo(a);
            if (last || last.error().hasCode(codes::kTimeout) || token.ended()) return last;
        }
        return last;
    }

    Status connectTo(const SocketAddress& a) {
        // A descriptor left by the previous address is closed here, after its hook is withdrawn.
        if (fd >= 0) {
            onCancel = {};
            ::close(fd);
        }
        fd = posix::openStreamSocket(a.storage.ss_family);
        if (fd < 0) return network(std::string("socket: ") + std::strerror(errno));
        // The hook captures the number, not this object, so it does not read fd while another
        // attempt changes it. The shutdown wakes a wait on the socket.
        const int s = fd;
        onCancel = token.onCancel([s] { ::shutdown(s, SHUT_RDWR); });
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
            if (errno != EINPROGRESS) return network(std::string("connect: ") + std::strerror(errno));
            if (auto ready = waitFor(FdReady::writable); !ready) return ready;
            int err = 0;
            socklen_t len = sizeof err;
            // Writable only means that the attempt is over; SO_ERROR tells how it ended, with 0
            // for success.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0) return network(std::string("connect: ") + std::strerror(err));
        }
        // Catches a cancellation or a passed limit that coincided with the connect.
        if (auto ok = usable(); !ok) return ok;
        // Without TCP_NODELAY a short command could be held back until earlier data is
        // acknowledged. The result is ignored, as the connection works either way.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return {};
    }

    // Runs one OpenSSL operation until it completes, waiting on the socket.
    template <class Op> Result<int> sslLoop(Op op) {
        for (;;) {
            if (auto ok = usable(); !ok) return std::unexpected(ok.error());
            // SSL_get_error also consults the thread's error queue, so a leftover entry would
            // distort its answer for this operation.
            ERR_clear_error();
            const int r = op();
            if (r > 0) return r;
            switch (SSL_get_error(ssl, r)) {
            // Either direction can be wanted by either kind of operation, since a TLS read may
            // have to send protocol data first. After the wait the same operation is run again.
            case SSL_ERROR_WANT_READ:
                if (auto ready = waitFor(FdReady::readable); !ready) return std::unexpected(ready.error());
                continue;
            case SSL_ERROR_WANT_WRITE:
                if (auto ready = waitFor(FdReady::writable); !ready) return std::unexpected(ready.error());
                continue;
            case SSL_ERROR_ZERO_RETURN:
                return network("end of stream");
            default:
                // A cancellation shuts the socket down, which OpenSSL sees as a broken connection;
                // asking usable() first reports the real cause.
                if (auto ok = usable(); !ok) return std::unexpected(ok.error());
                return network("TLS failure");
            }
        }
    }

    Status handshake(std::string_view name, const TrustRoots* roots) {
        // The OpenSSL calls below need a terminated string, which a string_view does not promise.
        const std::string host(name);
        ctx = SSL_CTX_new(TLS_client_method());
        bioMethod = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "qh-socket");
        if (ctx == nullptr || bioMethod == nullptr) return network("TLS set-up failed");
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // Makes the client abort the handshake when the chain or the host name set below does not
        // verify.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (auto loaded = loadRoots(ctx, roots); !loaded) return loaded;
        BIO_meth_set_write(bioMethod, bioWrite);
        BIO_meth_set_read(bioMethod, bioRead);
        BIO_meth_set_ctrl(bioMethod, bioCtrl);
        BIO_meth_set_create(bioMethod, bioCreate);
        ssl = SSL_new(ctx);
        BIO* bio = BIO_new(bioMethod);
        if (ssl == nullptr || bio == nullptr) {
            // The BIO does not belong to ssl yet, so it is freed here; BIO_free accepts null. The
            // other objects are left to closeNow.
            BIO_free(bio);
            return network("TLS set-up failed");
        }
        // The socket descriptor travels in the BIO's data pointer.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
        // ssl takes over the one reference and uses the BIO for both directions; SSL_free releases
        // it.
        SSL_set_bio(ssl, bio, bio);
        // A wildcard counts only as a whole left-most label ("*.example.org"),
        // never as part of one ("im*.example.org").
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
            return network("TLS host name not usable");
        auto done = sslLoop([this] { return SSL_connect(ssl); });
        if (!done) {
            // An expired certificate or a wrong host name becomes "tls"; other failures keep the
            // "network" or "timeout" from sslLoop. connectSubmission depends on this difference
            // when it decides whether to try the second server.
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) return failWith(codes::kTls, X509_verify_cert_error_string(verify));
            return std::unexpected(done.error());
        }
        return {};
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(const CancelToken& token, std::string_view name,
                                                     std::string_view addr, bool tls, const TrustRoots* roots,
                                                     const ConnectionLimits& limits) {
    auto impl = std::make_unique<Impl>(token);
    // One limit covers resolving, dialling and the handshake together. On an early return impl's
    // destructor releases what was opened so far.
    impl->limit = token.boundedBy(Clock::now() + limits.connect);
    if (auto dialed = impl->dial(std::string(addr)); !dialed) return std::unexpected(dialed.error());
    if (tls)
        if (auto secured = impl->handshake(name, roots); !secured) return std::unexpected(secured.error());
    // The life deadline counts from here, not from the start of the dial, and a later startTls
    // runs under it.
    impl->limit = token.boundedBy(Clock::now() + limits.life);
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Result<std::size_t> Connection::readSome(std::span<char> into) {
    Impl& c = *impl_;
    if (c.ssl != nullptr) {
        std::size_t got = 0;
        // SSL_read_ex returns only 1 or 0, which suits sslLoop's test; the byte count arrives in
        // got.
        auto done = c.sslLoop([&] { return SSL_read_ex(c.ssl, into.data(), into.size(), &got); });
        if (!done) return std::unexpected(done.error());
        return got;
    }
    for (;;) {
        if (auto ok = c.usable(); !ok) return std::unexpected(ok.error());
        // Reads first and waits only when nothing is there, so data that has already arrived costs
        // no wait.
        const ssize_t n = ::recv(c.fd, into.data(), into.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return network("end of stream");
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return network(std::string("read: ") + std::strerror(errno));
        if (auto ready = c.waitFor(FdReady::readable); !ready) return std::unexpected(ready.error());
    }
}

Status Connection::writeAll(std::string_view bytes) {
    Impl& c = *impl_;
    // Goes on until everything is sent: if send takes 60 of 100 bytes, the next turn offers the
    // other 40. Empty input succeeds without touching the socket.
    while (!bytes.empty()) {
        if (c.ssl != nullptr) {
            std::size_t sent = 0;
            // OpenSSL expects a repeated write to offer the same data; bytes is shortened only
            // after the operation completes, so each retry does.
            auto done = c.sslLoop([&] { return SSL_write_ex(c.ssl, bytes.data(), bytes.size(), &sent); });
            if (!done) return std::unexpected(done.error());
            bytes.remove_prefix(sent);
            continue;
        }
        if (auto ok = c.usable(); !ok) return ok;
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), posix::sendFlags());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return network(std::string("write: ") + std::strerror(errno));
        if (auto ready = c.waitFor(FdReady::writable); !ready) return ready;
    }
    return {};
}

Status Connection::startTls(std::string_view name, const TrustRoots* roots) {
    // A second handshake would overwrite the pointers through which closeNow frees the first
    // session.
    if (impl_->ssl != nullptr) return network("already secured");
    return impl_->handshake(name, roots);
}

bool Connection::secure() const {
    return impl_->ssl != nullptr;
}

void Connection::close() {
    // Afterwards ssl is null, so a read or a non-empty write takes the plain path, where usable()
    // reports "connection closed".
    impl_->closeNow();
}

} // namespace qh
