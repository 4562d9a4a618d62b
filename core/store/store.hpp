#pragma once
// The state file and the model in memory. The model always equals the last
// successfully written file (or the empty model when there is none yet).
// Changes are whole-model transactions: made on a copy, written atomically,
// then swapped in, all under one lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/base/error.hpp"
#include "core/store/model.hpp"

namespace qh {

inline constexpr std::size_t kMaxStateFileBytes = 50u * 1024 * 1024;

class Store {
  public:
    // Loads the state file. A missing file gives the empty model and writes
    // nothing. Fails for an unreadable or malformed file (read up to 50 MiB),
    // a version other than 1, or more than 16 accounts or 1600 records; the
    // file is never touched. Session-only accounts load inactive without error.
    static Result<std::unique_ptr<Store>> open(std::filesystem::path statePath);

    // The current model. It is never modified in place (a change replaces it),
    // so the view stays valid and unchanged for as long as it is held.
    std::shared_ptr<const Model> snapshot() const;

    // Runs `op` on a copy of the model, writes the copy to the state file and
    // makes it current. Returns op's own error (nothing written), or
    // "storage" when the write fails (memory and disk keep the old model).
    // `op` must not call back into the store.
    Status change(const std::function<Status(Model&)>& op);

    const std::filesystem::path& path() const { return path_; }

  private:
    Store(std::filesystem::path path, Model model)
        : path_(std::move(path)), data_(std::make_shared<const Model>(std::move(model))) {}
    mutable std::mutex mu_;
    std::filesystem::path path_;
    std::shared_ptr<const Model> data_;
    std::size_t lastFileBytes_ = 0; // size of the last file written, a hint for the next
};

// Atomic replacement of `path` with `text` plus a line feed: an exclusive
// `.state-<random>` file (mode 0600) in the same directory, flushed to disk and
// renamed over `path`. No temporary file survives a failure.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// The model as the one-line JSON text of the state file (without line feed).
// `expectedBytes` is room reserved up front, to spare a large file regrowth.
std::string encodeModel(const Model& model, std::size_t expectedBytes = 0);

} // namespace qh
