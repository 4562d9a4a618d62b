#include "core/mime/mailfile.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <sys/stat.h>

#include "core/mime/decode.hpp"
#include "core/mime/mailfile_time.hpp"

namespace qh {

namespace {

enum class FileKind { Eml, Emlx, Mbox, Other };

FileKind kindOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::Other;
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".eml") return FileKind::Eml;
    if (ext == ".emlx") return FileKind::Emlx;
    if (ext == ".mbox") return FileKind::Mbox;
    return FileKind::Other;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The message length of an .emlx file from its first line (line feed
// included): a positive decimal number, white space around it allowed.
std::optional<std::uint64_t> emlxLength(std::string_view line) {
    if (line.empty() || line.back() != '\n' || line.size() > kMaxEmlxLengthLineBytes) return std::nullopt;
    while (!line.empty() && isSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    for (char c : line)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || end != line.data() + line.size() || value == 0) return std::nullopt;
    return value;
}

Result<std::vector<Message>> emlxMessages(ByteSource& in, Instant modified) {
    LineReader reader(in);
    auto first = reader.nextPiece();
    if (!first) return fail(Error::wrap("invalid EMLX", first.error()));
    const auto length = emlxLength(first->bytes);
    if (!length) return fail(Error::plain("invalid EMLX"));
    LimitedSource message(reader, *length); // the property list behind it is ignored
    std::vector<Message> out;
    if (auto m = singleFile(message, modified)) out.push_back(std::move(*m));
    return out;
}

} // namespace

std::optional<Message> singleFile(ByteSource& in, Instant modified) {
    std::string raw(kMaxFileMessageBytes, '\0');
    std::size_t got = 0;
    while (got < raw.size()) {
        auto n = in.read(std::span<char>(raw).subspan(got));
        if (!n || *n == 0) break;
        got += *n;
    }
    raw.resize(got);
    if (raw.empty()) return std::nullopt;
    auto message = decodeMIME(raw, Instant{});
    if (!message) return std::nullopt;
    if (message->date.empty() && !modified.isZero()) message->date = formatRfc3339Local(modified);
    return message;
}

std::vector<Message> mboxMessages(ByteSource& in, std::size_t allowed) {
    std::vector<Message> out;
    MboxSplitter splitter(in);
    while (out.size() < allowed) {
        const auto raw = splitter.next();
        if (!raw) break;
        if (auto m = decodeMIME(*raw, Instant{})) out.push_back(std::move(*m));
    }
    return out;
}

namespace {

// fileMessages, reading at most `byteLimit` bytes of the file.
Result<std::vector<Message>> readMailFile(const std::string& path, std::size_t allowed, Instant modified,
                                          std::uint64_t byteLimit) {
    auto file = FileSource::open(path);
    if (!file) return fail(Error::wrap(path, file.error()));
    LimitedSource in(*file, std::min(byteLimit, kMaxImportFileBytes));
    std::vector<Message> out;
    if (allowed == 0) return out;
    switch (kindOf(path)) {
    case FileKind::Eml:
        if (auto m = singleFile(in, modified)) out.push_back(std::move(*m));
        return out;
    case FileKind::Emlx:
        return emlxMessages(in, modified);
    case FileKind::Mbox:
        return mboxMessages(in, allowed);
    case FileKind::Other:
        break;
    }
    return fail(Error::plain("unsupported mail file"));
}

} // namespace

Result<std::vector<Message>> fileMessages(const std::string& path, std::size_t allowed, Instant modified) {
    return readMailFile(path, allowed, modified, kMaxImportFileBytes);
}

FileImport importFiles(const std::vector<std::string>& paths) {
    FileImport result;
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        if (result.messages.size() >= kMaxImportMessages || path.find('\0') != std::string::npos) {
            ++result.skipped;
            continue;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ++result.skipped;
            continue;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > kMaxImportFileBytes || total + size > kMaxImportTotalBytes) {
            ++result.skipped;
            continue;
        }
        // A file that grew since its size was counted is read only as far as
        // that size, so the running total stays true.
        auto messages = readMailFile(path, kMaxImportMessages - result.messages.size(),
                                     Instant::fromUnix(st.st_mtime), size);
        total += size;
        if (!messages || messages->empty()) {
            ++result.skipped;
            continue;
        }
        for (Message& m : *messages)
            result.messages.push_back(std::move(m));
    }
    return result;
}

} // namespace qh
