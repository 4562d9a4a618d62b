#pragma once
// The HTML reducer: readable text from an HTML part.

#include <string>
#include <string_view>

namespace qh::mime {

// Text of `html` (UTF-8 or unconverted bytes): each text run with character
// references decoded, split at Unicode white space (no-break space included)
// and joined with single spaces, followed by one space; a line feed for each
// p, br, h1-h4, li, tr, div and section tag (start, end or self-closing); the
// content of head, iframe, script, noscript, template, svg and style elements
// dropped (from their start tag to the first end tag of the same name,
// nesting not counted). Stops once the text reaches kMaxTextBytes or when a
// token reaches kMaxHtmlTokenBytes (keeping the text before it); the result
// is clipped to kMaxTextBytes of valid UTF-8 and not trimmed.
std::string htmlText(std::string_view html);

} // namespace qh::mime
