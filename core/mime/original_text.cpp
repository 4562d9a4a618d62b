#include "core/mime/original_text.hpp"

#include <array>
#include <utility>

#include "core/base/ascii.hpp"
#include "core/mime/internal/encoded_words.hpp"
#include "core/mime/internal/header_block.hpp"
#include "core/mime/internal/mime_body.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

// An mbox envelope line ("From sender date") left at the top of a message.
std::string_view dropEnvelopeLine(std::string_view raw) {
    if (!raw.starts_with("From ")) return raw;
    const std::size_t lf = raw.find('\n');
    return lf == std::string_view::npos ? std::string_view() : raw.substr(lf + 1);
}

// The header lines shown above the text: German label, field name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kShownFields{{
    {"Von", "From"},
    {"An", "To"},
    {"Betreff", "Subject"},
    {"Datum", "Date"},
}};

} // namespace

std::optional<std::string> originalText(std::string_view raw) {
    const auto parsed = mime::parseHeaderBlock(dropEnvelopeLine(raw));
    if (!parsed) return std::nullopt;
    std::string text;
    for (const auto& [label, field] : kShownFields) {
        const std::string value =
            cleanHeader(mime::decodeHeaderText(parsed->header.get(field)), kOriginalHeaderLimit);
        if (value.empty()) continue;
        text.append(label).append(": ").append(value).append(1, '\n');
    }
    mime::PartBudget budget;
    const std::string decoded = mime::mimeBody(parsed->header, parsed->body, 0, budget);
    const std::string_view body = trimAscii(decoded); // blank lines around the text say nothing
    if (!text.empty() && !body.empty()) text += '\n';
    text += body;
    return text;
}

} // namespace qh
