// Writes each input as the state file and opens a store on it, as the core
// does at start-up.
//
// Checks that a store that opens holds no more than the limits allow, version
// 1, session-only accounts inactive without error, only sender rules that
// could have been set and a notice day that is a date; and that what it holds
// comes back unchanged when written as the store writes it and opened again,
// so that a file the core accepts once it also accepts after its next change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "core/base/utf8.hpp"
#include "core/model/calendar_file.hpp"
#include "core/model/sender_address.hpp"
#include "core/store/store.hpp"

namespace {

namespace fs = std::filesystem;

// A private directory for the run's state file, removed at its end.
class StateDirectory {
  public:
    StateDirectory() {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "qh-state-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~StateDirectory() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    StateDirectory(const StateDirectory&) = delete;
    StateDirectory& operator=(const StateDirectory&) = delete;
    fs::path file() const { return path_ / "state.json"; }

  private:
    fs::path path_;
};

void writeFile(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) std::abort();
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void checkLimits(const qh::Model& model) {
    if (model.version != qh::kModelVersion || model.accounts.size() > qh::kMaxAccounts ||
        model.records.size() > qh::kMaxRecords || model.senderAreas.size() > qh::kMaxSenderAreas)
        std::abort();
    for (const auto& account : model.accounts)
        if (account.sessionOnly && (account.active || !account.error.empty())) std::abort();
    for (const auto& [sender, area] : model.senderAreas)
        if (qh::senderAddress(sender) != sender || !qh::isCategoryKey(area)) std::abort();
    if (!model.noticeDay.empty() && !qh::deadlineDay(model.noticeDay)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StateDirectory directory;
    const fs::path path = directory.file();
    writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    const auto store = qh::Store::open(path);
    if (!store) return 0;
    const auto model = (*store)->snapshot();
    checkLimits(*model);

    const std::string text = qh::encodeModel(*model);
    if (!qh::utf8::isValid(text)) std::abort();
    writeFile(path, text + '\n');
    const auto again = qh::Store::open(path);
    if (!again) std::abort();
    const auto reread = (*again)->snapshot();
    if (reread->version != model->version || reread->accounts != model->accounts ||
        reread->records != model->records || reread->senderAreas != model->senderAreas ||
        reread->notifications != model->notifications || reread->noticeDay != model->noticeDay)
        std::abort();
    return 0;
}
