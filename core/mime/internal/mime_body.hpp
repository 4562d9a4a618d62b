#pragma once
// The MIME part decoder and the multipart reader: text of a message body,
// walked with a depth limit and a part budget shared by the whole message.

#include <string>
#include <string_view>

#include "core/mime/internal/header_block.hpp"
#include "core/mime/limits.hpp"

namespace qh::mime {

// Parts that may still be examined; one per part decoder call.
struct PartBudget {
    int remaining = kPartBudget;
};

// Text of one part: empty for attachments (Content-Disposition beginning with
// "attachment"), parts deeper than kMaxPartDepth, parts past the budget and
// media types other than text/plain, text/html and multipart/*. A missing or
// unparsable Content-Type means text/plain. Text is transfer-decoded
// (base64, quoted-printable, else as is; an error keeps what came before),
// converted from its charset when the label is known (else left as is), cut
// to kMaxDecodedPartBytes, and then clipped to kMaxTextBytes (plain) or
// reduced (HTML). `header` and `content` belong to the caller.
std::string mimeBody(const HeaderBlock& header, std::string_view content, int depth, PartBudget& budget);

// Text of a multipart body of type `mediaType` (lower case). No text when the
// boundary is empty or longer than kMaxBoundaryBytes. Reads parts while the
// text is shorter than kMaxTextBytes and the budget lasts; a part whose header
// does not parse ends the reading. multipart/alternative: the first
// text/plain alternative with text, else the first alternative with text;
// other types: the texts of all parts joined by line feeds. Empty or
// white-space-only texts are ignored. At most kMaxTextBytes.
std::string multipartText(std::string_view content, std::string_view mediaType, std::string_view boundary,
                          int depth, PartBudget& budget);

} // namespace qh::mime
