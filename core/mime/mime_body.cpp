/*
 * Extracts readable text from a MIME part and the parts nested in it. mimeBody chooses by media
 * type: a multipart goes to multipartText, which calls mimeBody again for its children one level
 * deeper, and a text part goes to partText, which undoes the transfer encoding, converts the
 * charset and then reduces HTML or clips plain text. One PartBudget is shared by reference through
 * the whole recursion, so it bounds the parts of the message as a whole, not those of one
 * container. A part that gives no text returns an empty string, which multipartText skips.
 */
#include "core/mime/internal/mime_body.hpp"

#include <unicode/uchar.h>

#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/mime/internal/charset.hpp"
#include "core/mime/internal/html_text.hpp"
#include "core/mime/internal/media_type.hpp"
#include "core/mime/internal/multipart.hpp"
#include "core/mime/internal/transfer_encoding.hpp"
#include "core/model/text.hpp"

namespace qh::mime {

namespace {

bool isBlankText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(text, i, cp);
        // A zero length counts as not blank; going on would leave `i` in place and loop forever.
        if (len == 0) return false;
        if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) return false;
        i += len;
    }
    return true;
}

// Transfer-decodes `content` into `storage` when needed; returns the bytes.
std::string_view transferDecode(std::string_view encoding, std::string_view content, std::string& storage) {
    if (encoding == "base64") {
        base64Decode(content, storage);
        return storage;
    }
    if (encoding == "quoted-printable") {
        decodeQuotedPrintable(content, storage);
        return storage;
    }
    return content;
}

std::string partText(const HeaderBlock& header, std::string_view content, const MediaType& type) {
    const std::string encoding = asciiLower(trimAscii(header.get("Content-Transfer-Encoding")));
    std::string decodedStorage;
    const std::string_view bytes = transferDecode(encoding, content, decodedStorage);
    const std::string charset = type.parameter("charset");
    std::string text;
    std::optional<std::string> converted;
    if (!charset.empty()) converted = decodeLabelToUtf8(charset, bytes, kMaxDecodedPartBytes);
    if (converted) {
        text = std::move(*converted);
    } else {
        // Without a charset, or when its conversion fails, the bytes are taken as they are, under
        // the same size limit.
        text.assign(bytes.substr(0, std::min(bytes.size(), kMaxDecodedPartBytes)));
    }
    if (type.type == "text/html") return htmlText(text);
    return clipText(text, kMaxTextBytes);
}

} // namespace

std::string mimeBody(const HeaderBlock& header, std::string_view content, int depth, PartBudget& budget) {
    // Charged before the checks, so attachments and parts nested too deep use up budget too.
    --budget.remaining;
    if (budget.remaining < 0 || depth > kMaxPartDepth) return {};
    // A prefix test, because parameters such as a file name may follow the word.
    if (startsWithIgnoreCase(trimAscii(header.get("Content-Disposition")), "attachment")) return {};
    std::optional<MediaType> type;
    if (const HeaderField* field = header.find("Content-Type"))
        type = parseMediaType(unfoldHeaderValue(field->rawValue));
    // A missing Content-Type and one that does not parse are treated alike.
    if (!type) type = MediaType{"text/plain", {}};
    if (type->type.starts_with("multipart/"))
        return multipartText(content, type->type, type->parameter("boundary"), depth, budget);
    if (type->type != "text/plain" && type->type != "text/html") return {};
    return partText(header, content, *type);
}

std::string multipartText(std::string_view content, std::string_view mediaType, std::string_view boundary,
                          int depth, PartBudget& budget) {
    if (boundary.empty() || boundary.size() > kMaxBoundaryBytes) return {};
    const bool alternative = mediaType == "multipart/alternative";
    MultipartSplitter parts(content, boundary);
    std::string collected;
    while (collected.size() < kMaxTextBytes && budget.remaining > 0) {
        const std::optional<std::string_view> part = parts.next();
        if (!part) break;
        const std::optional<ParsedHeader> parsed = parseHeaderBlock(*part);
        if (!parsed) break;
        std::string text = mimeBody(parsed->header, parsed->body, depth + 1, budget);
        // Skipping blank text lets a multipart/alternative with an empty plain part fall back to
        // its HTML.
        if (isBlankText(text)) continue;
        if (alternative) {
            // A plain part wins wherever it stands: after HTML was collected, a later text/plain
            // still replaces it. Without one, the first part with text is used.
            if (startsWithIgnoreCase(trimAscii(parsed->header.get("Content-Type")), "text/plain"))
                return clipText(text, kMaxTextBytes);
            if (collected.empty()) collected = std::move(text);
        } else {
            if (!collected.empty()) collected += '\n';
            collected += text;
        }
    }
    // The loop checks the size only before a part is added, so the last one can exceed the limit.
    return clipText(collected, kMaxTextBytes);
}

} // namespace qh::mime
