// One whole message fetched by UID for display: the inbox opened read-only
// as for a read, its UIDVALIDITY checked, the size asked first, then the
// message fetched with BODY.PEEK so that no flag changes.
#include <algorithm>

#include "core/base/codes.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mime/decode.hpp"

namespace qh {

namespace {

// The UID of a FETCH response line, or 0.
std::uint32_t fetchedUid(const MailnetPatterns& patterns, const std::string& line) {
    re2::StringPiece digits;
    if (!re2::RE2::PartialMatch(line, *patterns.uid, &digits)) return 0;
    return uint32Number(std::string_view(digits.data(), digits.size()));
}

} // namespace

Result<std::string> GMX::Original(const CancelToken& token, std::string_view user, std::string_view password,
                                  Cursor at) const {
    if (at.uid == 0) return fail(codes::kOriginalMissing);
    auto session = inbox(token, user, password);
    if (!session) return std::unexpected(session.error());
    if (session->validity != at.validity) return fail(codes::kOriginalChanged);
    ImapWire& wire = *session->wire;
    const std::string uid = std::to_string(at.uid);

    // Size first: a message over the limit is refused without reading it.
    bool found = false;
    std::uint64_t size = 0;
    auto sized =
        wire.command("UID FETCH " + uid + " (UID RFC822.SIZE)", {}, [&](const ImapFrame& f) -> Status {
            if (fetchedUid(*patterns_, f.line) != at.uid) return {};
            re2::StringPiece digits;
            if (!re2::RE2::PartialMatch(f.line, *patterns_->size, &digits)) return {};
            found = true;
            size =
                std::max<std::uint64_t>(size, uint32Number(std::string_view(digits.data(), digits.size())));
            return {};
        });
    if (!sized)
        return fail(isCommandRejected(sized.error()) ? Error::coded(std::string(codes::kProtocol))
                                                     : sized.error());
    if (!found) return fail(codes::kOriginalMissing);
    if (size > kMaxOriginalBytes) return fail(codes::kOriginalTooLarge);

    wire.setLiteralLimit(kMaxOriginalBytes);
    std::optional<std::string> raw;
    auto fetched =
        wire.command("UID FETCH " + uid + " (UID BODY.PEEK[])", {}, [&](const ImapFrame& f) -> Status {
            if (raw || f.literal.empty() || fetchedUid(*patterns_, f.line) != at.uid) return {};
            raw = f.literal;
            return {};
        });
    if (!fetched)
        return fail(isCommandRejected(fetched.error()) ? Error::coded(std::string(codes::kProtocol))
                                                       : fetched.error());
    if (!raw) return fail(codes::kOriginalMissing);
    return std::move(*raw);
}

} // namespace qh
