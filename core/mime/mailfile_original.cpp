/*
 * Reads one message back from its mail file and decodes it again the way the import did. The
 * path's kind picks one of three readers, each returning the raw bytes or a coded failure, and the
 * file is positioned at the offset before the reader starts. The readers accept up to
 * kMaxOriginalBytes, while the decoder gets at most kMaxFileMessageBytes of the result.
 */
#include "core/mime/mailfile_original.hpp"

#include <sys/stat.h>

#include "core/base/codes.hpp"
#include "core/mime/decode.hpp"
#include "core/mime/internal/mailfile_kind.hpp"
#include "core/mime/mailfile.hpp"
#include "core/mime/mailfile_mbox.hpp"
#include "core/mime/mailfile_stream.hpp"

namespace qh {

namespace {

// Reads `in` to its end, failing once it holds more than kMaxOriginalBytes.
Result<std::string> readAll(ByteSource& in) {
    // The one spare byte tells a message of exactly kMaxOriginalBytes, which passes, from a longer
    // one.
    std::string raw(kMaxOriginalBytes + 1, '\0');
    std::size_t got = 0;
    while (got < raw.size()) {
        auto n = in.read(std::span<char>(raw).subspan(got));
        if (!n) return fail(codes::kOriginalMissing);
        if (*n == 0) break;
        got += *n;
    }
    if (got > kMaxOriginalBytes) return fail(codes::kOriginalTooLarge);
    raw.resize(got);
    return raw;
}

Result<std::string> emlxOriginal(ByteSource& in) {
    LineReader reader(in);
    auto first = reader.nextPiece();
    if (!first) return fail(codes::kOriginalMissing);
    const auto length = emlxLength(first->bytes);
    if (!length) return fail(codes::kOriginalMissing);
    if (*length > kMaxOriginalBytes) return fail(codes::kOriginalTooLarge);
    // Reads on through the reader, not `in`, because the reader's buffer may already hold bytes
    // from behind the length line.
    LimitedSource message(reader, *length);
    return readAll(message);
}

// The message whose separator line starts exactly at the stream's start.
Result<std::string> mboxOriginal(ByteSource& in) {
    MboxSplitter splitter(in, kMaxOriginalBytes + 1);
    const auto raw = splitter.next();
    // The splitter counts from the seek position, so 0 means a separator stood right there;
    // dropped text or an empty message before the one returned gives a larger value.
    if (!raw || splitter.offset() != 0) return fail(codes::kOriginalMissing);
    if (raw->size() > kMaxOriginalBytes) return fail(codes::kOriginalTooLarge);
    return std::string(*raw);
}

} // namespace

Result<OriginalFile> readOriginalFile(const std::string& path, std::uint64_t offset) {
    const FileKind kind = mailFileKind(path);
    if (kind == FileKind::Other || (offset != 0 && kind != FileKind::Mbox))
        return fail(codes::kOriginalMissing);
    std::string file = path;
    struct stat st {};
    // The kind stays Mbox from here on, although the inner file's name has no extension.
    if (kind == FileKind::Mbox && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        file += path.ends_with('/') ? "mbox" : "/mbox";
    auto source = FileSource::open(file);
    if (!source) return fail(codes::kOriginalMissing);
    if (offset != 0 && offset >= source->size()) return fail(codes::kOriginalMissing);
    if (auto moved = source->seek(offset); !moved) return fail(codes::kOriginalMissing);
    Result<std::string> raw = kind == FileKind::Eml    ? readAll(*source)
                              : kind == FileKind::Emlx ? emlxOriginal(*source)
                                                       : mboxOriginal(*source);
    if (!raw) return fail(raw.error());
    if (raw->empty()) return fail(codes::kOriginalMissing);
    // The import decoded at most kMaxFileMessageBytes of each message.
    const std::string_view head = std::string_view(*raw).substr(0, kMaxFileMessageBytes);
    OriginalFile out;
    if (kind == FileKind::Mbox) {
        out.imported = decodeMIME(head, Instant{});
    } else {
        MemorySource in(head);
        out.imported = singleFile(in, source->modified());
    }
    // Moved only after decoding, since `head` views these bytes.
    out.raw = std::move(*raw);
    return out;
}

} // namespace qh
