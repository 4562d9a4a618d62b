/*
 * Builds a Message from raw bytes. decodeMIME drops the envelope line, has the rest split into
 * header and body, and passes both to the body decoder, while the other text fields come from
 * single headers. Rejections that need only the header come before any body work; the test for an
 * empty message has to wait until the fields are filled.
 */
#include "core/mime/decode.hpp"

#include <cstring>

#include "core/mime/internal/encoded_words.hpp"
#include "core/mime/internal/header_block.hpp"
#include "core/mime/internal/mail_date.hpp"
#include "core/mime/internal/mime_body.hpp"

namespace qh {

namespace {

constexpr std::string_view kVerificationHeader = "X-Quellhafen-Verification";

// An mbox envelope line ("From sender date") left at the top of a message.
std::string_view dropEnvelopeLine(std::string_view raw) {
    if (!raw.starts_with("From ")) return raw;
    const void* lf = std::memchr(raw.data(), '\n', raw.size());
    // An envelope line without a line feed is the whole input, so nothing remains.
    return lf ? raw.substr(static_cast<std::size_t>(static_cast<const char*>(lf) - raw.data()) + 1)
              : std::string_view();
}

std::string_view trimMessageId(std::string_view id) {
    // "<a@b>" becomes "a@b"; the characters are trimmed at the ends only.
    constexpr std::string_view kTrim = "<> \t";
    const std::size_t start = id.find_first_not_of(kTrim);
    if (start == std::string_view::npos) return {};
    return id.substr(start, id.find_last_not_of(kTrim) - start + 1);
}

} // namespace

std::optional<Message> decodeMIME(std::string_view raw, Instant receivedAt) {
    const std::optional<mime::ParsedHeader> parsed = mime::parseHeaderBlock(dropEnvelopeLine(raw));
    if (!parsed) return std::nullopt;
    const mime::HeaderBlock& header = parsed->header;
    if (header.get(kVerificationHeader) == "1") return std::nullopt;

    const std::optional<mime::MailDate> sent = mime::parseMailDate(header.get("Date"));

    mime::PartBudget budget;
    Message message;
    message.body = mime::mimeBody(header, parsed->body, 0, budget);
    message.subject = mime::decodeHeaderText(header.get("Subject"));
    message.sender = mime::decodeHeaderText(header.get("From"));
    message.messageId = std::string(trimMessageId(header.get("Message-ID")));
    // Measured on the input as passed in, before the envelope line is dropped, because the
    // caller's cut applies to that length.
    message.partial = raw.size() == kMaxRawMessageBytes;
    if (!receivedAt.isZero()) {
        message.date = mime::formatMailDate({receivedAt, 0});
    } else if (sent) {
        message.date = mime::formatMailDate(*sent);
    }
    if (sent) message.sentDate = mime::formatMailDate(*sent);
    if (message.subject.empty() && message.sender.empty() && message.body.empty()) return std::nullopt;
    return message;
}

} // namespace qh
