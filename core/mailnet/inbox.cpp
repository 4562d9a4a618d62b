/*
 * Reads recent mail from an IMAP inbox, and checks server names entered for one. Check and Read
 * each open a new connection through inbox, which logs in and opens INBOX read-only. Read then
 * searches for UIDs, narrows them in a UidWindow, fetches them in groups and decodes the messages.
 * Progress between calls lives in the cursor, a validity and UID pair that the caller passes back.
 * Commands run one after another over one ImapWire, and their handlers collect results as frames
 * arrive.
 */
#include "core/mailnet/inbox.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <arpa/inet.h>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/mailnet/internal/connection_error.hpp"
#include "core/mailnet/internal/mail_time.hpp"
#include "core/mailnet/internal/sasl.hpp"
#include "core/mailnet/internal/uid_window.hpp"
#include "core/mailnet/internal/words.hpp"
#include "core/mime/decode.hpp"

namespace qh {
namespace {

// A rejected command becomes `code`; other failures pass through.
Error rejectedAs(const Error& error, std::string_view code) {
    return isCommandRejected(error) ? Error::coded(std::string(code), error) : error;
}

// "UID SEARCH" for the window, and the UID range of a follow-up.
std::string searchCommand(Instant now, bool followUp, std::uint32_t after) {
    std::string text = "UID SEARCH UNDELETED SINCE " + imapSearchDate(now, kSearchWindowDays) +
                       " NOT HEADER " + std::string(kVerificationHeader) + " \"1\"";
    // A follow-up after UID 41 asks for "UID 42:*"; the 64-bit sum keeps the largest UID from
    // wrapping to 0. In IMAP such a range matches the highest UID present even when that is below
    // 42, so searchInbox filters the answers again.
    if (followUp) text += " UID " + std::to_string(static_cast<std::uint64_t>(after) + 1) + ":*";
    return text;
}

std::string fetchCommand(const std::vector<std::uint32_t>& group) {
    std::string text = "UID FETCH ";
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(group[i]);
    }
    // BODY.PEEK fetches without setting the Seen flag, and the range caps the literal. RFC822.SIZE
    // gives the full size, which lets decodeFetched notice a cut message.
    text += " (UID INTERNALDATE RFC822.SIZE BODY.PEEK[]<0." + std::to_string(kFetchByteLimit) + ">)";
    return text;
}

bool isIpAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

// Returns 0 for empty text or any non-digit, which callers treat as no number, and caps larger
// values at 4294967295. Holding the running value at 2^33 keeps the next step within 64 bits
// however many digits follow.
std::uint32_t uint32Number(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c)) return 0;
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), 1ULL << 33);
    }
    return value > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(value);
}

GMX::GMX(std::shared_ptr<const MailnetPatterns> patterns, MailEndpoint imap, MailEndpoint smtpTLS,
         MailEndpoint smtpAuth, std::shared_ptr<const TrustRoots> roots, ConnectionLimits limits)
    : patterns_(std::move(patterns)), imap_(std::move(imap)), smtpTLS_(std::move(smtpTLS)),
      smtpAuth_(std::move(smtpAuth)), roots_(std::move(roots)), limits_(limits) {}

GMX gmxProvider(std::shared_ptr<const MailnetPatterns> patterns) {
    return GMX(std::move(patterns), {"imap.gmx.net", "imap.gmx.net:993"},
               {"mail.gmx.net", "mail.gmx.net:465"}, {"mail.gmx.net", "mail.gmx.net:587"});
}

GMX directIMAP(std::shared_ptr<const MailnetPatterns> patterns, std::string name, std::string addr) {
    return GMX(std::move(patterns), {std::move(name), std::move(addr)}, {}, {});
}

Result<std::unique_ptr<Connection>> GMX::open(const CancelToken& token, std::string_view name,
                                              std::string_view addr, bool tls) const {
    auto conn = Connection::open(token, name, addr, tls, roots_.get(), limits_);
    if (!conn) return std::unexpected(connectionError(conn.error()));
    return conn;
}

Result<InboxSession> GMX::inbox(const CancelToken& token, std::string_view user,
                                std::string_view password) const {
    // A line break or NUL inside a quoted LOGIN argument would end the command
    // early and let the rest run as a command of its own; such credentials
    // cannot be right anyway.
    for (auto text : {user, password})
        if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return fail(codes::kImapLogin);
    auto conn = open(token, imap_.name, imap_.addr, true);
    if (!conn) return std::unexpected(conn.error());
    InboxSession session;
    session.conn = std::move(*conn);
    // The wire keeps pointers to the connection and the patterns. Both are held through smart
    // pointers, so moving the session leaves them valid, but the patterns must outlive it.
    session.wire = std::make_unique<ImapWire>(*session.conn, *patterns_);
    ImapWire& wire = *session.wire;

    // The server speaks first, so its greeting is read before any command. frame() does not judge
    // it: a BYE or PREAUTH greeting ends here as a protocol failure.
    auto greeting = wire.frame();
    if (!greeting) return std::unexpected(greeting.error());
    if (!startsWithIgnoreCase(greeting->line, "* OK")) return fail(codes::kProtocol);

    bool authPlain = false;
    auto capability = wire.command("CAPABILITY", {}, [&](const ImapFrame& f) -> Status {
        if (startsWithIgnoreCase(f.line, "* CAPABILITY "))
            for (auto word : splitWords(f.line))
                if (equalsIgnoreCase(word, "AUTH=PLAIN")) authPlain = true;
        return {};
    });
    if (!capability) return std::unexpected(rejectedAs(capability.error(), codes::kProtocol));

    // Both forms carry the password: built without reallocation, wiped after use.
    std::string credentials;
    const WipeOnExit wipeCredentials(credentials);
    if (authPlain) {
        credentials = plainCredentials(user, password);
    } else {
        // "LOGIN " takes 6 bytes, each quoted argument at most twice its length plus 2, and the
        // separator 1. For lengths 3 and 4 that is 6 + 14 + 5 = 25, so appending never moves the
        // text and leaves no unwiped copy.
        credentials.reserve(6 + 2 * (user.size() + password.size()) + 5);
        credentials.append("LOGIN ");
        appendImapQuoted(credentials, user);
        credentials += ' ';
        appendImapQuoted(credentials, password);
    }
    auto login = authPlain ? wire.command("AUTHENTICATE PLAIN", credentials) : wire.command(credentials);
    wipe(credentials);
    if (!login) return std::unexpected(rejectedAs(login.error(), codes::kImapLogin));

    std::uint32_t validity = 0;
    auto examine = wire.command("EXAMINE INBOX", {}, [&](const ImapFrame& f) -> Status {
        re2::StringPiece digits;
        if (re2::RE2::PartialMatch(f.line, *patterns_->uidValidity, &digits))
            validity = uint32Number(std::string_view(digits.data(), digits.size()));
        return {};
    });
    if (!examine) return std::unexpected(rejectedAs(examine.error(), codes::kImapInbox));
    // Zero means that no usable UIDVALIDITY arrived; without one, UIDs cannot be matched to a
    // cursor.
    if (validity == 0) return fail(codes::kProtocol);
    session.validity = validity;
    return session;
}

Status GMX::Check(const CancelToken& token, std::string_view user, std::string_view password) const {
    auto session = inbox(token, user, password);
    if (!session) return std::unexpected(session.error());
    return {};
}

namespace {

// Search: the UIDs of the search window (the last days, code mails left
// out, after `after` on a follow-up), offered to `window`.
Status searchInbox(ImapWire& wire, Instant now, bool followUp, std::uint32_t after, UidWindow& window) {
    // Repeats and UIDs beyond the window are dropped while the lines arrive.
    auto search = wire.command(searchCommand(now, followUp, after), {}, [&](const ImapFrame& f) -> Status {
        // Words are judged by position: "* SEARCH 12 15" offers 12 and 15, while "* 7 EXISTS" is
        // dropped at its second word and the tagged completion at its first.
        std::size_t index = 0;
        bool searchLine = true;
        forEachWord(f.line, [&](std::string_view word) {
            if (!searchLine) return;
            if (index == 0) {
                searchLine = word == "*";
            } else if (index == 1) {
                searchLine = equalsIgnoreCase(word, "SEARCH");
            } else {
                const std::uint32_t uid = uint32Number(word);
                if (uid != 0 && (!followUp || uid > after)) window.offer(uid);
            }
            ++index;
        });
        return {};
    });
    if (!search) return std::unexpected(rejectedAs(search.error(), codes::kProtocol));
    return {};
}

// Decode: one fetched message with its arrival time, its local id
// "validity:uid", and whether the server held back part of it.
std::optional<Message> decodeFetched(const MailnetPatterns& patterns, const ImapFrame& frame,
                                     std::uint32_t validity, std::uint32_t uid) {
    re2::StringPiece date;
    Instant received;
    if (re2::RE2::PartialMatch(frame.line, *patterns.internalDate, &date))
        received = parseInternalDate(std::string_view(date.data(), date.size())).value_or(Instant{});
    auto message = decodeMIME(frame.literal, received);
    // An undecodable message is skipped without an error; Read still moves the cursor past its
    // UID, so a follow-up does not try it again.
    if (!message) return std::nullopt;
    char localId[32];
    std::snprintf(localId, sizeof localId, "%u:%u", validity, uid);
    message->localId = localId;
    re2::StringPiece size;
    // A literal of 1000 bytes against a reported size of 1500 marks the message partial. If the
    // size is missing or too large to parse, the mark is not set here.
    if (re2::RE2::PartialMatch(frame.line, *patterns.size, &size)) {
        std::int64_t total = 0;
        std::from_chars(size.data(), size.data() + size.size(), total);
        if (static_cast<std::int64_t>(frame.literal.size()) < total) message->partial = true;
    }
    return message;
}

// Fetch: one group of UIDs (ascending), each message decoded and added to
// `messages`.
Status fetchGroup(ImapWire& wire, const MailnetPatterns& patterns, std::uint32_t validity,
                  const std::vector<std::uint32_t>& group, std::vector<Message>& messages) {
    // Each UID of the group is looked at once; repeats of it are ignored.
    std::vector<bool> seen(group.size(), false);
    auto fetched = wire.command(fetchCommand(group), {}, [&](const ImapFrame& f) -> Status {
        re2::StringPiece digits;
        if (f.literal.empty() || !re2::RE2::PartialMatch(f.line, *patterns.uid, &digits)) return {};
        const std::uint32_t uid = uint32Number(std::string_view(digits.data(), digits.size()));
        // The binary search relies on the group's ascending order. In {5, 9, 12}, UID 9 gives slot
        // 1, while UID 10 lands on 12 and is ignored as not asked for.
        const auto at = std::lower_bound(group.begin(), group.end(), uid);
        if (at == group.end() || *at != uid) return {};
        const auto slot = static_cast<std::size_t>(at - group.begin());
        if (seen[slot]) return {};
        seen[slot] = true;
        if (auto message = decodeFetched(patterns, f, validity, uid)) messages.push_back(std::move(*message));
        return {};
    });
    if (!fetched) return std::unexpected(rejectedAs(fetched.error(), codes::kProtocol));
    return {};
}

} // namespace

Result<InboxBatch> GMX::Read(const CancelToken& token, std::string_view user, std::string_view password,
                             Cursor cursor, Instant now) const {
    auto session = inbox(token, user, password);
    if (!session) return std::unexpected(session.error());
    ImapWire& wire = *session->wire;
    const std::uint32_t validity = session->validity;
    // UIDs are comparable only under the same UIDVALIDITY. If it changed, or the cursor holds no
    // UID, this becomes a first read.
    const bool followUp = cursor.validity == validity && cursor.uid != 0;

    InboxBatch batch;
    batch.cursor = {validity, followUp ? cursor.uid : 0};
    if (followUp && cursor.uid == 0xFFFFFFFFU) return batch;

    // Window: a first read keeps the newest messages, a follow-up the oldest.
    UidWindow window(kReadMessageLimit, !followUp);
    if (auto found = searchInbox(wire, now, followUp, cursor.uid, window); !found)
        return std::unexpected(found.error());
    const UidWindow::Taken taken = window.take();
    // A follow-up keeps the oldest UIDs, so the rest lie beyond the new cursor for a later Read:
    // more. A first read keeps the newest, and the cursor passes the dropped older ones: limited.
    if (taken.overflowed) (followUp ? batch.more : batch.limited) = true;

    for (std::size_t start = 0; start < taken.uids.size(); start += kFetchGroupSize) {
        const auto first = taken.uids.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = taken.uids.begin() +
                          static_cast<std::ptrdiff_t>(std::min(taken.uids.size(), start + kFetchGroupSize));
        if (auto fetched = fetchGroup(wire, *patterns_, validity, std::vector<std::uint32_t>(first, last),
                                      batch.messages);
            !fetched)
            return std::unexpected(fetched.error());
    }
    // Moved only after every group succeeded, since a failure returns no cursor. The list is
    // ascending, so its last UID is the largest and the next follow-up starts after it.
    if (!taken.uids.empty()) batch.cursor.uid = taken.uids.back();
    return batch;
}

// Judges the server by its text alone, without a lookup. "IMAP.Example.org." with port 993 becomes
// host "imap.example.org" and address "imap.example.org:993", provided each label matches the
// pattern.
Result<ImapAddress> imapAddress(const MailnetPatterns& patterns, std::string_view server, std::int64_t port) {
    std::string host = asciiLower(trimAscii(server));
    if (host.ends_with('.')) host.pop_back();
    // A name without a dot, such as "localhost", is refused. That already stops plain IPv6 text;
    // the address test is for IPv4 and for IPv6 forms ending in a dotted IPv4 part.
    if (host.size() > 253 || host.find('.') == std::string::npos || isIpAddress(host))
        return fail(codes::kImapServer);
    if (port < 1 || port > 65535) return fail(codes::kImapServer);
    std::size_t start = 0;
    for (;;) {
        // For the last label dot is npos, and substr cuts the huge length that results to the end
        // of the text.
        const std::size_t dot = host.find('.', start);
        const std::string_view label = std::string_view(host).substr(start, dot - start);
        if (!re2::RE2::FullMatch(label, *patterns.hostLabel)) return fail(codes::kImapServer);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return ImapAddress{host, host + ":" + std::to_string(port)};
}

} // namespace qh
