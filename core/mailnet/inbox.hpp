#pragma once
// The inbox reader and the mail-server interface of the engine.
//
// `GMX` is one immutable set of mail servers (the provider's, or one IMAP
// server the user named): each Check, Read and SendCode opens its own
// connection, uses it once and closes it on every way out. The reader never
// changes a mailbox: it opens the inbox with EXAMINE, fetches with BODY.PEEK,
// and sends no STORE, EXPUNGE or LOGOUT. What a read keeps is bounded by what
// it takes, whatever the server sends: SEARCH answers are deduplicated and
// trimmed to the read's window as they arrive, and a FETCH answer yields each
// UID of its group at most once.
//
// Every failure of Check and Read is coded: "tls", "timeout", "network",
// "protocol" (greeting not OK, CAPABILITY/SEARCH/FETCH rejected, UIDVALIDITY
// missing or 0, a wire limit broken), "imap_login" (LOGIN or AUTHENTICATE
// refused; also, before connecting, a user or password holding CR, LF or NUL),
// "imap_inbox" (EXAMINE refused). A failed Read returns no batch.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/mailnet/connection.hpp"
#include "core/mailnet/imap_wire.hpp"
#include "core/mailnet/patterns.hpp"
#include "core/model/model.hpp"

namespace qh {

// Messages taken by one read, the size of a FETCH group, the bytes fetched of
// one message, and the search window.
inline constexpr std::size_t kReadMessageLimit = 100;
inline constexpr std::size_t kFetchGroupSize = 12;
inline constexpr std::size_t kFetchByteLimit = 131072;
inline constexpr int kSearchWindowDays = 90;

// The marker header of the core's own sign-in code mails.
inline constexpr std::string_view kVerificationHeader = "X-Quellhafen-Verification";

// One server: its host name (certificates are checked against it) and its
// dial address "host:port". An empty `addr` means no such server.
struct MailEndpoint {
    std::string name;
    std::string addr;
};

// The result of one Read.
struct InboxBatch {
    std::vector<Message> messages; // in the order the server sent them; localId "validity:uid"
    Cursor cursor;                 // to be stored after this batch
    bool limited = false;          // a first read found more than 100 and took the newest 100
    bool more = false;             // a follow-up found more than 100 and took the oldest 100
};

// What the engine uses to reach a mail server.
class DirectMail {
  public:
    virtual ~DirectMail() = default;
    // Logs in and opens the inbox read-only: proves the credentials.
    virtual Status Check(const CancelToken& token, std::string_view user,
                         std::string_view password) const = 0;
    // Reads the messages after `cursor` within the last 90 days before `now`.
    virtual Result<InboxBatch> Read(const CancelToken& token, std::string_view user,
                                    std::string_view password, Cursor cursor, Instant now) const = 0;
    // Fetches the whole message `at.uid` read-only, after checking that the
    // inbox's UIDVALIDITY is still `at.validity`: "original_changed" when it
    // differs, "original_missing" when the inbox no longer holds the UID,
    // "original_too_large" when it is larger than kMaxOriginalBytes; the
    // other failures as Read gives them.
    virtual Result<std::string> Original(const CancelToken& token, std::string_view user,
                                         std::string_view password, Cursor at) const = 0;
    // Mails `code` from `address` to itself (code_mail.hpp).
    virtual Status SendCode(const CancelToken& token, std::string_view address, std::string_view password,
                            std::string_view code) const = 0;
};

// An open connection with its wire, logged in, the inbox selected read-only.
struct InboxSession {
    std::unique_ptr<Connection> conn; // closed when the session goes
    std::unique_ptr<ImapWire> wire;
    std::uint32_t validity = 0;
};

class GMX final : public DirectMail {
  public:
    GMX(std::shared_ptr<const MailnetPatterns> patterns, MailEndpoint imap, MailEndpoint smtpTLS,
        MailEndpoint smtpAuth, std::shared_ptr<const TrustRoots> roots = nullptr,
        ConnectionLimits limits = {});

    Status Check(const CancelToken& token, std::string_view user, std::string_view password) const override;
    Result<InboxBatch> Read(const CancelToken& token, std::string_view user, std::string_view password,
                            Cursor cursor, Instant now) const override;
    Result<std::string> Original(const CancelToken& token, std::string_view user, std::string_view password,
                                 Cursor at) const override;
    Status SendCode(const CancelToken& token, std::string_view address, std::string_view password,
                    std::string_view code) const override;

    // A connection to `addr`, TLS from the first byte or plain; failures are
    // coded by connectionError.
    Result<std::unique_ptr<Connection>> open(const CancelToken& token, std::string_view name,
                                             std::string_view addr, bool tls) const;
    // Connects to the IMAP server, logs in and examines the inbox.
    Result<InboxSession> inbox(const CancelToken& token, std::string_view user,
                               std::string_view password) const;

    const MailEndpoint& imap() const { return imap_; }
    const MailEndpoint& smtpTLS() const { return smtpTLS_; }
    const MailEndpoint& smtpAuth() const { return smtpAuth_; }
    const TrustRoots* roots() const { return roots_.get(); }

  private:
    std::shared_ptr<const MailnetPatterns> patterns_;
    MailEndpoint imap_, smtpTLS_, smtpAuth_;
    std::shared_ptr<const TrustRoots> roots_;
    ConnectionLimits limits_;
};

// The provider's servers: IMAP imap.gmx.net:993, SMTP mail.gmx.net:465 (TLS)
// and :587 (STARTTLS), with the system trust store.
GMX gmxProvider(std::shared_ptr<const MailnetPatterns> patterns);

// Any other IMAP server: a GMX value with only the IMAP endpoint (SendCode is
// not used on it) and the system trust store.
GMX directIMAP(std::shared_ptr<const MailnetPatterns> patterns, std::string name, std::string addr);

// The host and dial address of a server the user named: blanks trimmed, lower
// case, one trailing dot dropped; refused with "imap_server" when longer than
// 253 bytes, without a dot, an IP address, with a bad label, or with a port
// outside 1..65535.
struct ImapAddress {
    std::string host;
    std::string addr;
};
Result<ImapAddress> imapAddress(const MailnetPatterns& patterns, std::string_view server, std::int64_t port);

// Unsigned decimal: not a number gives 0, too large gives 4294967295.
std::uint32_t uint32Number(std::string_view text);

} // namespace qh
