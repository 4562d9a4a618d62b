#pragma once
// Reading of mail files for an import: single messages (.eml), Apple Mail
// message files (.emlx) and mailbox files (.mbox), within fixed limits. Every
// message is decoded with decodeMIME (zero time of receipt); the results are
// returned by value and own their text. Files are opened, read and closed one
// after the other; an .mbox file is read as a stream through one 32 KiB
// buffer, never loaded whole.
//
// The limit on the number of paths per import is the caller's to check.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/mime/mailfile_mbox.hpp"
#include "core/mime/mailfile_stream.hpp"
#include "core/model/model.hpp"

namespace qh {

// Messages collected by one import; later paths are skipped once reached, and
// an .mbox file stops reading there.
inline constexpr std::size_t kMaxImportMessages = 400;
// A larger file is skipped; no more than this is ever read from one file.
inline constexpr std::uint64_t kMaxImportFileBytes = 26'214'400;
// Sum of the sizes of the files read by one import; a file that would take the
// sum beyond it is skipped.
inline constexpr std::uint64_t kMaxImportTotalBytes = 52'428'800;
// Longest first line of an .emlx file (the message length), line feed included.
inline constexpr std::size_t kMaxEmlxLengthLineBytes = 24;

// Longest file name reported for a skipped path; longer ones are cut at a
// character boundary (no file system gives a name beyond this).
inline constexpr std::size_t kMaxImportNameBytes = 255;

// Why a path contributed no message; each kind's code is its reply text.
enum class SkipReason {
    missing,      // does not exist
    unreadable,   // cannot be opened or read, or not a regular file
    tooLarge,     // larger than kMaxImportFileBytes
    totalLimit,   // would take the running total beyond kMaxImportTotalBytes
    unknownKind,  // not .eml, .emlx or .mbox
    invalid,      // an invalid .emlx, or no decodable message
    messageLimit, // not read: kMaxImportMessages had been collected
};
// "missing", "unreadable", "too_large", "total_limit", "unknown_kind",
// "invalid", "message_limit".
std::string_view skipReasonCode(SkipReason reason);

struct SkippedFile {
    std::string name; // the path's last element, at most kMaxImportNameBytes
    SkipReason reason = SkipReason::invalid;
};

// Where an imported message came from: the file's absolute path, and the byte
// offset of its separator line in an .mbox (0 for other kinds).
struct MessageSource {
    std::string path;
    std::uint64_t offset = 0;
};

struct FileImport {
    std::vector<Message> messages;      // at most kMaxImportMessages, in path order
    std::vector<MessageSource> sources; // one per message, same order
    int skipped = 0;                    // paths that contributed no message
    int files = 0;                      // paths handed in
    std::vector<SkippedFile> failed;    // one per skipped path, in path order
    // The message limit cut the import short: a file was read only in part,
    // or later paths were not read.
    bool limited = false;
};

// Reads the given paths in order. A folder whose name ends in .mbox and that
// holds a regular file named "mbox" (a mailbox as Mail exports it) is read as
// that inner file. A path is skipped when 400 messages have been
// collected already, when it cannot be examined, is not a regular file
// (symbolic links are followed), is larger than kMaxImportFileBytes, would
// take the running size total beyond kMaxImportTotalBytes, or yields an error
// or no message from fileMessages. The size of every file handed to
// fileMessages counts toward the total, whatever the outcome, and no more than
// that size is read from it (a file that grows meanwhile is cut there).
// Every skipped path is reported with its reason.
FileImport importFiles(const std::vector<std::string>& paths);

// Reads one file as the kind its extension names (the last path element from
// its last dot on, letters compared without case): .eml, .emlx or .mbox.
// Returns at most `allowed` messages; at most kMaxImportFileBytes are read.
// `modified` (the zero time when unknown) becomes the `date` of a single
// message without a Date header; .mbox messages never get it.
// Errors: the file cannot be opened or is not a regular file; "unsupported
// mail file" for any other extension; "invalid EMLX" when the first line of
// an .emlx file is unreadable, longer than kMaxEmlxLengthLineBytes or, without
// surrounding white space, not a positive decimal number.
Result<std::vector<Message>> fileMessages(const std::string& path, std::size_t allowed, Instant modified);

// Reads at most kMaxFileMessageBytes of `in` and decodes them. Returns no
// message when the stream is empty or the decoder finds none. A message
// without a readable Date header gets `modified` as its `date` (RFC 3339 with
// the local zone offset), unless `modified` is the zero time. A read error
// ends the reading; what was read is decoded.
std::optional<Message> singleFile(ByteSource& in, Instant modified);

// Reads the messages of an mbox stream (see MboxSplitter) and decodes each;
// raw messages the decoder rejects are left out. Stops reading as soon as
// `allowed` messages have been collected.
std::vector<Message> mboxMessages(ByteSource& in, std::size_t allowed);

} // namespace qh
