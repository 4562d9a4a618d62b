#pragma once
// Header-block reader: the fields of an Internet message or MIME part header
// (name ":" value, continuation lines starting with space or tab) up to the
// first empty line, and the body after it. Lines end in LF or CRLF.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::mime {

// One field as it stands in the input: the name without trailing blanks and
// the raw value from after the colon to the end of its last continuation line
// (line breaks included, final line break excluded). Views into the input.
struct HeaderField {
    std::string_view name;
    std::string_view rawValue;
};

// The fields of one header block, in input order. Views into the parsed
// input, which must outlive the block.
class HeaderBlock {
  public:
    HeaderBlock() = default;
    explicit HeaderBlock(std::vector<HeaderField> fields) : fields_(std::move(fields)) {}

    // The first field named `name` (ASCII case ignored), or nullptr.
    const HeaderField* find(std::string_view name) const;
    // The unfolded value of the first field named `name`, or "" when absent.
    std::string get(std::string_view name) const;
    const std::vector<HeaderField>& fields() const { return fields_; }

  private:
    std::vector<HeaderField> fields_;
};

struct ParsedHeader {
    HeaderBlock header;
    std::string_view body; // everything after the empty line; "" when there is none
};

// Reads the header block at the start of `input`. The block ends at the first empty line
// or at the end of the input (a cut message keeps the fields it has).
// Returns nothing when a line is neither a field nor a continuation line (no
// colon, or a name with characters outside printable ASCII), or when the first
// field line is a continuation line.
std::optional<ParsedHeader> parseHeaderBlock(std::string_view input);

// A raw field value with its line breaks removed: every physical line trimmed
// of spaces, tabs and CR, the non-empty lines joined with one space.
std::string unfoldHeaderValue(std::string_view rawValue);

} // namespace qh::mime
