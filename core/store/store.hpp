#pragma once
// The state file and the model in memory. The model always equals the last
// successfully written file (or the empty model when there is none yet).
// Changes are whole-model transactions: made on a copy, written atomically,
// then swapped in, all under one lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bridge_limits.hpp"
#include "core/base/error.hpp"
#include "core/model/model.hpp"
#include "core/store/file_system.hpp"
#include "core/store/model_pool.hpp"

namespace qh {

inline constexpr std::size_t kMaxStateFileBytes = limits::kStateFileReadLimit;

// A model's state-file text (without line feed) and the place of each of its
// records in that text.
using EncodedModel = EncodedRecords;

class Store {
  public:
    // Loads the state file. A missing file gives the empty model and writes
    // nothing. Fails for anything but a regular file (a link is not followed),
    // for an unreadable or malformed file (read up to 50 MiB),
    // a version other than 1, or more than 16 accounts or 1600 records; the
    // file is never touched. Session-only accounts load inactive without error.
    // Writes go through `files`, which must outlive the store.
    static Result<std::unique_ptr<Store>> open(std::filesystem::path statePath,
                                               FileSystem& files = systemFileSystem());

    // The current model. It is never modified in place (a change replaces it),
    // so the view stays valid and unchanged for as long as it is held.
    std::shared_ptr<const Model> snapshot() const;
    // The current model with its state-file text, taken together; the text is
    // null until the first change has written the file.
    struct View {
        std::shared_ptr<const Model> model;
        std::shared_ptr<const EncodedModel> encoded;
    };
    View view() const;

    // Runs `op` on a copy of the model, writes the copy to the state file and
    // makes it current. Returns op's own error (nothing written), or
    // "storage" when the write fails: memory and disk keep the old model.
    // Should the write fail only in making the replaced file durable, the old
    // model is written back.
    // `op` must not call back into the store.
    Status change(const std::function<Status(Model&)>& op);

    const std::filesystem::path& path() const { return path_; }

  private:
    Store(std::filesystem::path path, Model model, FileSystem& files)
        : files_(files), path_(std::move(path)), pool_(ModelPool::create()),
          data_(ModelPool::share(pool_, std::make_unique<Model>(std::move(model)))) {}
    FileSystem& files_;
    mutable std::mutex mu_;
    std::filesystem::path path_;
    std::shared_ptr<ModelPool> pool_; // storage of the next change's copy
    std::shared_ptr<const Model> data_;
    std::size_t lastFileBytes_ = 0; // size of the last file read or written, a hint for the next
    // The text of the last file written, and where each record of `data_`
    // stands in it; null until the first change. A change copies the text of
    // every record it left as it was instead of encoding it again.
    std::shared_ptr<const EncodedModel> written_;
};

// The name prefix of the store's temporary files beside the state file.
inline constexpr std::string_view kTemporaryPrefix = ".state-";

// Removes the temporary files a killed core left in the directory of
// `statePath`: regular files whose name begins with kTemporaryPrefix, except
// the state file itself. Nothing else is touched. Only call it while holding
// the instance lock, which proves that no other core is writing them.
// Returns the number of files removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& statePath);

// Atomic replacement of `path` with `text` plus a line feed: an exclusive
// `.state-<random>` file (mode 0600) in the same directory, written, flushed
// to disk, renamed over `path`, and the directory flushed. No temporary file
// survives a failure. `replaced` tells whether `path` had been replaced when
// the write failed (only the directory flush comes after that).
struct AtomicWrite {
    Status status;
    bool replaced = false;
};
AtomicWrite writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                FileSystem& files = systemFileSystem());

// The model as the one-line JSON text of the state file (without line feed).
// `expectedBytes` is room reserved up front, to spare a large file regrowth.
std::string encodeModel(const Model& model, std::size_t expectedBytes = 0);

// As encodeModel, but every record equal to a record of `previous` (which
// `previousText` encodes) is copied from there instead of encoded again.
EncodedModel encodeModelReusing(const Model& model, const Model& previous, const EncodedModel& previousText,
                                std::size_t expectedBytes);

} // namespace qh
