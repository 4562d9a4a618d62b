#pragma once
// File URLs as the shell compares them: the page may only be the page file,
// and messages count only from that document. Comparison is by standardised
// path (percent-decoded, "." and ".." resolved, query and fragment ignored).

#include <optional>
#include <string>
#include <string_view>

namespace qh::shell {

// The standardised path of a file URL ("file:///…" or "file://localhost/…"),
// or none when `url` is not a file URL with a path.
std::optional<std::string> standardizedFilePath(std::string_view url);

// `bytes` with every byte percent-encoded ("%3C") except ASCII letters, digits
// and the characters in `plain`.
std::string percentEncode(std::string_view bytes, std::string_view plain);

// A file URL for an absolute path (percent-encoding what a URL path needs).
std::string fileURL(std::string_view absolutePath);

} // namespace qh::shell
