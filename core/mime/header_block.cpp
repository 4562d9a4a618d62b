/*
 * Splits a message's header from its body and reads single fields. parseHeaderBlock walks the
 * input line by line and records each field's raw value as a stretch of the input, folds included,
 * so the input must outlive the result. Unfolding waits until HeaderBlock::get asks for a value.
 */
#include "core/mime/internal/header_block.hpp"

#include <cstring>

#include "core/base/ascii.hpp"

namespace qh::mime {

namespace {

// End of the line that starts at `pos` (index of its LF, or the input size).
std::size_t lineEnd(std::string_view s, std::size_t pos) {
    const void* lf = std::memchr(s.data() + pos, '\n', s.size() - pos);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) : s.size();
}

// The line without its CR before the LF.
std::string_view lineText(std::string_view s, std::size_t pos, std::size_t end) {
    std::string_view line = s.substr(pos, end - pos);
    // At the end of the input a CR goes too, even with no LF behind it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool isContinuation(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// field-name = 1*(printable ASCII except ":"); blanks before the colon are
// tolerated (obsolete syntax) and dropped.
bool parseFieldName(std::string_view line, std::string_view& name, std::size_t& colon) {
    colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    if (name.empty()) return false;
    // A blank inside the name fails here, so "Foo Bar: x" makes parseHeaderBlock give up the whole
    // input.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

} // namespace

// Among fields of the same name the first one wins.
const HeaderField* HeaderBlock::find(std::string_view name) const {
    for (const HeaderField& f : fields_)
        if (equalsIgnoreCase(f.name, name)) return &f;
    return nullptr;
}

std::string HeaderBlock::get(std::string_view name) const {
    const HeaderField* f = find(name);
    // A missing field and an empty one look the same to the caller; find tells them apart.
    return f ? unfoldHeaderValue(f->rawValue) : std::string();
}

std::optional<ParsedHeader> parseHeaderBlock(std::string_view input) {
    std::vector<HeaderField> fields;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t end = lineEnd(input, pos);
        const std::string_view line = lineText(input, pos, end);
        // A last line without LF ends at input.size(); the cap keeps `next` in range for substr.
        const std::size_t next = std::min(end + 1, input.size());
        if (line.empty()) return ParsedHeader{HeaderBlock(std::move(fields)), input.substr(next)};
        if (isContinuation(line)) {
            if (fields.empty()) return std::nullopt;
            HeaderField& last = fields.back();
            const char* from = last.rawValue.data();
            // The view is stretched from its old start to the end of this line, line break
            // included: " a" followed by the line " b" becomes " a\r\n b".
            last.rawValue =
                std::string_view(from, static_cast<std::size_t>(input.data() + pos + line.size() - from));
        } else {
            std::string_view name;
            std::size_t colon = 0;
            if (!parseFieldName(line, name, colon)) return std::nullopt;
            fields.push_back({name, line.substr(colon + 1)});
        }
        pos = next;
    }
    // No empty line was found: all of the input was header, and the body is empty.
    return ParsedHeader{HeaderBlock(std::move(fields)), std::string_view()};
}

std::string unfoldHeaderValue(std::string_view rawValue) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= rawValue.size()) {
        std::size_t end = rawValue.find('\n', pos);
        if (end == std::string_view::npos) end = rawValue.size();
        std::string_view piece = rawValue.substr(pos, end - pos);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\r'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r'))
            piece.remove_suffix(1);
        // Blank pieces add nothing, so " a\r\n \r\n b" unfolds to "a b" with one space.
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out.append(piece);
        }
        pos = end + 1;
    }
    return out;
}

} // namespace qh::mime
