/*
 * Keeps the model in memory and in a state file, and lets the two change only together. open reads
 * the file, or starts with an empty model when there is none. change edits a copy, encodes it,
 * replaces the file atomically, and only then publishes the copy; a failure on the way leaves the
 * old model in force. Text of unchanged records is taken from the last encoding, so written_ must
 * describe data_, and both are swapped under mu_. Readers hold shared read-only models that later
 * changes do not touch.
 */
#include "core/store/store.hpp"

#include "core/base/codes.hpp"
#include "core/base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace qh {

namespace {

// Reads errno at the moment of the call, so it must come before any other call that could
// overwrite it, such as close.
Error sysError(std::string_view what) {
    return Error::system(what, errno);
}

Result<std::string> readLimited(const std::filesystem::path& path, bool& missing) {
    missing = false;
    // Only a regular file is read: a link is not followed, and a pipe or a
    // device in its place neither blocks the open nor gets read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return fail(sysError("open state file"));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(Error::plain("state file is not a regular file"));
    }
    // Sized from the file's length plus one byte, so that the read which finds
    // the end needs no second allocation; a file that grows meanwhile is
    // still read up to the limit.
    const auto statedSize = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    // For a file of 1000 bytes the buffer has 1001: the first read can fill 1000, and the next
    // still has room to return 0 and show the end.
    std::string text(std::min(statedSize + 1, kMaxStateFileBytes), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() >= kMaxStateFileBytes) break;
            // Doubles, but to no less than 65536 bytes and no more than the limit: a full buffer
            // of 1001 bytes grows to 65536, one of 100000 to 200000.
            text.resize(std::min(kMaxStateFileBytes, std::max<std::size_t>(text.size() * 2, 65536)));
        }
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error e = sysError("read state file");
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);
    ::close(fd);
    return text;
}

// Serves to name temporary files. The clock and process number stand in when RAND_bytes fails; a
// name that is already taken is caught by O_EXCL and tried again.
std::uint64_t randomNumber() {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
        n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<std::uint64_t>(::getpid());
    return n;
}

bool writeAll(FileSystem& files, int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = files.write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may accept only part of the data. If 4 of 10 bytes are taken, the next round
        // offers the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string encodeModel(const Model& model, std::size_t expectedBytes) {
    JsonWriter w;
    w.reserve(expectedBytes);
    writeJson(w, model);
    return w.take();
}

// Gives the same text as encodeModel, but copies the JSON of records that did not change.
// previousText must have been made from `previous`; only the record counts are compared.
EncodedModel encodeModelReusing(const Model& model, const Model& previous, const EncodedModel& previousText,
                                std::size_t expectedBytes) {
    const bool usable = previousText.records.size() == previous.records.size();
    std::unordered_map<std::string_view, std::size_t> previousById; // filled when positions differ
    // Tries the same position first, which suffices when no record moved. After one new record at
    // the front, the record now at 1 was at 0 before, and the id lookup finds it. The map's keys
    // are views into `previous`, which must stay alive and unchanged meanwhile.
    auto previousIndex = [&](const Record& record, std::size_t i) -> std::optional<std::size_t> {
        if (!usable) return std::nullopt;
        if (i < previous.records.size() && previous.records[i].id == record.id) return i;
        if (previousById.empty())
            for (std::size_t j = 0; j < previous.records.size(); ++j)
                previousById.emplace(previous.records[j].id, j);
        const auto found = previousById.find(record.id);
        if (found == previousById.end()) return std::nullopt;
        return found->second;
    };
    EncodedModel out;
    out.records.reserve(model.records.size());
    JsonWriter w;
    w.reserve(expectedBytes);
    writeModel(w, model, [&](JsonWriter& writer, std::size_t i) {
        const Record& record = model.records[i];
        // The writer puts a comma before each record but the first. With 100 bytes written and i
        // at 1, the comma takes offset 100 and the record starts at 101.
        const std::size_t start = writer.text().size() + (i > 0 ? 1 : 0); // after the comma
        const auto j = previousIndex(record, i);
        // An equal id is not enough: the record may have been edited since, so all of it is
        // compared before its old text is used.
        if (j && previous.records[*j] == record) {
            const auto [offset, length] = previousText.records[*j];
            writer.raw(std::string_view(previousText.text).substr(offset, length));
        } else {
            writeJson(writer, record);
        }
        out.records.emplace_back(start, writer.text().size() - start);
    });
    out.text = w.take();
    return out;
}

Result<std::unique_ptr<Store>> Store::open(std::filesystem::path statePath, FileSystem& files) {
    bool missing = false;
    auto text = readLimited(statePath, missing);
    if (!text) return fail(text.error());
    Model model;
    if (!missing) {
        // Records are decoded one at a time as the parser reaches them, so a
        // full file never exists twice in memory.
        std::vector<Record> records;
        Status recordStatus;
        json::ArrayStream stream{"records", [&] { records.clear(); },
                                 [&](json::Value&& element) {
                                     // Checked before decoding, so a file with too many records is
                                     // refused at the first one over the limit instead of being
                                     // read to its end.
                                     if (records.size() >= kMaxRecords) {
                                         recordStatus = fail(Error::plain("unsupported local data"));
                                         return false;
                                     }
                                     Record record;
                                     if (!element.is_null())
                                         recordStatus = readJson(std::move(element), record);
                                     records.push_back(std::move(record));
                                     return recordStatus.has_value();
                                 }};
        auto value = json::parseFirst(*text, &stream);
        // Tested before the parse result, so that the reason a record was refused is reported
        // rather than whatever the stopped parse returned.
        if (!recordStatus) return fail(Error::wrap("state file", recordStatus.error()));
        if (!value) return fail(Error::wrap("state file", value.error()));
        if (auto st = readJson(*value, model); !st) return fail(Error::wrap("state file", st.error()));
        model.records = std::move(records);
        if (model.version != kModelVersion || model.accounts.size() > kMaxAccounts ||
            model.records.size() > kMaxRecords || model.senderAreas.size() > kMaxSenderAreas)
            return fail(Error::plain("unsupported local data"));
        for (auto& account : model.accounts) {
            // Accounts kept for a session only come back inactive and without their last error.
            // This alters the model in memory; the file follows with the next successful change.
            if (!account.sessionOnly) continue;
            account.active = false;
            account.error.clear();
        }
    }
    std::unique_ptr<Store> store(new Store(std::move(statePath), std::move(model), files));
    store->lastFileBytes_ = text->size();
    return store;
}

std::shared_ptr<const Model> Store::snapshot() const {
    std::lock_guard guard(mu_);
    return data_;
}

Store::View Store::view() const {
    // One lock covers both pointers, so the encoded text belongs to the model returned with it.
    // Fetching them separately could pair a model with the text of another.
    std::lock_guard guard(mu_);
    return {data_, written_};
}

// op runs with mu_ held, so readers and other changes wait for it. It may leave its copy half
// edited when it fails, because the copy is then only kept as storage for the next one.
Status Store::change(const std::function<Status(Model&)>& op) {
    std::lock_guard guard(mu_);
    std::unique_ptr<Model> copy = pool_->copyOf(*data_);
    if (auto st = op(*copy); !st) {
        pool_->keep(std::move(copy));
        return st;
    }
    static const EncodedModel kNothingWritten;
    // Reserves an eighth more than the last size, so a small growth needs no new allocation: after
    // 800000 bytes, 900000 are set aside.
    EncodedModel encoded = encodeModelReusing(*copy, *data_, written_ ? *written_ : kNothingWritten,
                                              lastFileBytes_ + lastFileBytes_ / 8);
    if (auto written = writeFileAtomically(path_, encoded.text, files_); !written.status) {
        // The new file may stand in place without being durable: put the old
        // model back, so that memory and disk agree again.
        if (written.replaced) {
            // The last written text is reused when its record count fits the model; otherwise the
            // old model is encoded again.
            const std::string old = written_ && written_->records.size() == data_->records.size()
                                        ? written_->text
                                        : encodeModel(*data_, encoded.text.size());
            (void)writeFileAtomically(path_, old, files_);
        }
        pool_->keep(std::move(copy));
        return fail(Error::coded(std::string(codes::kStorage), written.status.error()));
    }
    data_ = ModelPool::share(pool_, std::move(copy));
    // The size must be taken before the next line moves `encoded` away.
    lastFileBytes_ = encoded.text.size();
    written_ = std::make_shared<const EncodedModel>(std::move(encoded));
    return {};
}

// The result's second value tells whether the new file already stands under `path`. It is true
// from the rename on, even if flushing the directory then fails, and change relies on it to decide
// whether to restore the old text.
AtomicWrite writeFileAtomically(const std::filesystem::path& path, std::string_view text, FileSystem& files) {
    const std::filesystem::path dir = path.parent_path();
    if (auto st = createPrivateDirectories(dir); !st) return {st};

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary lies in the target's own directory, because a rename cannot cross file
        // systems. Only a name clash is retried, up to 16 times in all.
        temp = dir / (std::string(kTemporaryPrefix) + std::to_string(randomNumber()));
        fd = files.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {fail(sysError("create temporary state file"))};

    Status result;
    // The data is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose contents never reached the disk. The closing newline is not part of the encoded
    // text, so record offsets are unaffected.
    if (!writeAll(files, fd, text) || !writeAll(files, fd, "\n"))
        result = fail(sysError("write temporary state file"));
    else if (files.fsync(fd) != 0)
        result = fail(sysError("flush temporary state file"));
    // close runs even after a failed write, so the descriptor is not leaked, but its own error
    // does not replace an earlier one.
    if (files.close(fd) != 0 && result) result = fail(sysError("close temporary state file"));
    if (result && files.rename(temp.c_str(), path.c_str()) != 0)
        result = fail(sysError("replace state file"));
    if (!result) {
        files.unlink(temp.c_str());
        return {result};
    }
    // Make the rename itself durable.
    const int dfd = files.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd < 0) return {fail(sysError("open state directory")), true};
    if (files.fsync(dfd) != 0) result = fail(sysError("flush state directory"));
    files.close(dfd);
    return {result, true};
}

// Deletes temporaries that an interrupted write left behind. It cannot tell them from one in use:
// a write under way in the same directory would lose its file and fail at the rename. An error
// while listing ends the loop, and the count so far is returned.
std::size_t removeStaleTemporaries(const std::filesystem::path& statePath) {
    const std::filesystem::path dir = statePath.parent_path().empty() ? "." : statePath.parent_path();
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& entry = it->path();
        if (!entry.filename().string().starts_with(kTemporaryPrefix) ||
            entry.filename() == statePath.filename())
            continue;
        std::error_code typeError;
        // symlink_status looks at the entry itself, so a link with a matching name is skipped, as
        // are directories.
        if (it->symlink_status(typeError).type() != std::filesystem::file_type::regular) continue;
        if (::unlink(entry.c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace qh
