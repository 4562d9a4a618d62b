#include "core/mime/internal/transfer_encoding.hpp"

#include "core/base/ascii.hpp"

namespace qh::mime {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

bool decodeQuotedPrintable(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    std::size_t blanks = 0; // blanks copied at the end of the current line so far
    while (i < n) {
        const char c = in[i];
        if (c == '\r' || c == '\n') {
            out.resize(out.size() - blanks); // trailing blanks before a line end are padding
            blanks = 0;
            out += c;
            ++i;
            continue;
        }
        if (c != '=') {
            // Copy a run of ordinary bytes at once.
            std::size_t j = i;
            while (j < n && in[j] != '=' && in[j] != '\r' && in[j] != '\n')
                ++j;
            out.append(in.data() + i, j - i);
            blanks = 0;
            for (std::size_t k = j; k > i && isBlank(in[k - 1]); --k)
                ++blanks;
            i = j;
            continue;
        }
        blanks = 0;
        if (i + 2 < n && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 3;
            continue;
        }
        // Soft line break: "=" then optional blanks, then CRLF, LF or the end.
        std::size_t j = i + 1;
        while (j < n && isBlank(in[j]))
            ++j;
        if (j == n) return true;
        if (in[j] == '\n') {
            i = j + 1;
            continue;
        }
        if (in[j] == '\r') {
            i = (j + 1 < n && in[j + 1] == '\n') ? j + 2 : j + 1;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace qh::mime
