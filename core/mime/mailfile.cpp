#include "core/mime/mailfile.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

#include "core/base/ascii.hpp"
#include "core/mime/decode.hpp"
#include "core/mime/internal/mailfile_kind.hpp"
#include "core/mime/internal/mailfile_time.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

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

namespace {

// The messages of an mbox stream, and whether `allowed` stopped the reading
// before the end of the stream.
struct MboxRead {
    std::vector<Message> messages;
    std::vector<std::uint64_t> offsets; // of each message's separator line
    bool cut = false;
};

MboxRead readMbox(ByteSource& in, std::size_t allowed) {
    MboxRead out;
    MboxSplitter splitter(in);
    while (out.messages.size() < allowed) {
        const auto raw = splitter.next();
        if (!raw) return out;
        if (auto m = decodeMIME(*raw, Instant{})) {
            out.messages.push_back(std::move(*m));
            out.offsets.push_back(splitter.offset());
        }
    }
    out.cut = splitter.more();
    return out;
}

} // namespace

std::vector<Message> mboxMessages(ByteSource& in, std::size_t allowed) {
    return readMbox(in, allowed).messages;
}

namespace {

// A source that notes whether any read of it failed.
class WatchedSource final : public ByteSource {
  public:
    explicit WatchedSource(ByteSource& inner) : inner_(inner) {}
    Result<std::size_t> read(std::span<char> out) override {
        auto n = inner_.read(out);
        if (!n) failed_ = true;
        return n;
    }
    bool failed() const { return failed_; }

  private:
    ByteSource& inner_;
    bool failed_ = false;
};

// One file read for an import: its messages or error, why it gave none, and
// whether the message limit stopped the reading early.
struct FileRead {
    Result<std::vector<Message>> messages;
    std::vector<std::uint64_t> offsets;       // .mbox: each message's offset; else empty
    SkipReason failure = SkipReason::invalid; // when there is no message
    bool cut = false;
};

// fileMessages for a file of the given kind, reading at most `byteLimit` bytes.
FileRead readMailFile(const std::string& path, FileKind kind, std::size_t allowed, Instant modified,
                      std::uint64_t byteLimit) {
    FileRead out;
    auto file = FileSource::open(path);
    if (!file) {
        out.messages = fail(Error::wrap(path, file.error()));
        out.failure = SkipReason::unreadable;
        return out;
    }
    WatchedSource watched(*file);
    LimitedSource in(watched, std::min(byteLimit, kMaxImportFileBytes));
    if (allowed == 0) return out;
    switch (kind) {
    case FileKind::Eml:
        if (auto m = singleFile(in, modified)) out.messages->push_back(std::move(*m));
        break;
    case FileKind::Emlx:
        out.messages = emlxMessages(in, modified);
        break;
    case FileKind::Mbox: {
        MboxRead read = readMbox(in, allowed);
        out.messages = std::move(read.messages);
        out.offsets = std::move(read.offsets);
        out.cut = read.cut;
        break;
    }
    case FileKind::Other:
        out.messages = fail(Error::plain("unsupported mail file"));
        out.failure = SkipReason::unknownKind;
        return out;
    }
    if (watched.failed()) out.failure = SkipReason::unreadable;
    return out;
}

// The last element of a path, trailing slashes left out.
std::string_view lastElement(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// `path` made absolute against the working directory, without resolving links
// or trailing slashes.
std::string absolutePath(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    std::string out = ec ? path : absolute.lexically_normal().string();
    while (out.size() > 1 && out.ends_with('/'))
        out.pop_back();
    return out;
}

// The name reported for a skipped path; the writer of the reply replaces
// bytes that are not UTF-8.
std::string reportedName(std::string_view path) {
    const std::string_view name = lastElement(path);
    return name.size() > kMaxImportNameBytes ? clipText(name, kMaxImportNameBytes) : std::string(name);
}

} // namespace

std::string_view skipReasonCode(SkipReason reason) {
    switch (reason) {
    case SkipReason::missing:
        return "missing";
    case SkipReason::unreadable:
        return "unreadable";
    case SkipReason::tooLarge:
        return "too_large";
    case SkipReason::totalLimit:
        return "total_limit";
    case SkipReason::unknownKind:
        return "unknown_kind";
    case SkipReason::invalid:
        return "invalid";
    case SkipReason::messageLimit:
        return "message_limit";
    }
    return "invalid";
}

Result<std::vector<Message>> fileMessages(const std::string& path, std::size_t allowed, Instant modified) {
    return readMailFile(path, mailFileKind(path), allowed, modified, kMaxImportFileBytes).messages;
}

FileImport importFiles(const std::vector<std::string>& paths) {
    FileImport result;
    result.files = static_cast<int>(paths.size());
    const auto skip = [&result](std::string_view path, SkipReason reason) {
        ++result.skipped;
        result.failed.push_back({reportedName(path), reason});
        if (reason == SkipReason::messageLimit) result.limited = true;
    };
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        if (result.messages.size() >= kMaxImportMessages) {
            skip(path, SkipReason::messageLimit);
            continue;
        }
        if (path.find('\0') != std::string::npos) {
            skip(path, SkipReason::missing);
            continue;
        }
        std::string file = path;
        FileKind kind = mailFileKind(path);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            skip(path, errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? SkipReason::missing
                                                                                    : SkipReason::unreadable);
            continue;
        }
        if (S_ISDIR(st.st_mode) && mailFileKind(lastElement(path)) == FileKind::Mbox) {
            // A mailbox as Mail exports it: the folder Name.mbox holds the file "mbox".
            file = path + (path.ends_with('/') ? "mbox" : "/mbox");
            kind = FileKind::Mbox;
            if (::stat(file.c_str(), &st) != 0) st = {};
        }
        if (!S_ISREG(st.st_mode)) {
            skip(path, SkipReason::unreadable);
            continue;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > kMaxImportFileBytes) {
            skip(path, SkipReason::tooLarge);
            continue;
        }
        if (total + size > kMaxImportTotalBytes) {
            skip(path, SkipReason::totalLimit);
            continue;
        }
        // A file that grew since its size was counted is read only as far as
        // that size, so the running total stays true.
        FileRead read = readMailFile(file, kind, kMaxImportMessages - result.messages.size(),
                                     Instant::fromUnix(st.st_mtime), size);
        total += size;
        if (read.cut) result.limited = true;
        if (!read.messages || read.messages->empty()) {
            skip(path, read.failure);
            continue;
        }
        const std::string source = absolutePath(path);
        for (std::size_t i = 0; i < read.messages->size(); ++i) {
            result.messages.push_back(std::move((*read.messages)[i]));
            result.sources.push_back({source, i < read.offsets.size() ? read.offsets[i] : 0});
        }
    }
    return result;
}

} // namespace qh
