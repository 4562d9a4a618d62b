#include "core/store/store.hpp"

#include "core/base/codes.hpp"
#include "core/base/files.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh {

namespace {

Error sysError(std::string_view what) {
    return Error::system(what, errno);
}

Result<std::string> readLimited(const std::filesystem::path& path, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return fail(sysError("open state file"));
    }
    std::string text;
    char buf[65536];
    while (text.size() < kMaxStateFileBytes) {
        const std::size_t want = std::min(sizeof buf, kMaxStateFileBytes - text.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error e = sysError("read state file");
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::uint64_t randomNumber() {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
        n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<std::uint64_t>(::getpid());
    return n;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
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

Result<std::unique_ptr<Store>> Store::open(std::filesystem::path statePath) {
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
                                     if (records.size() >= kMaxRecords) {
                                         recordStatus = fail(Error::plain("unsupported local data"));
                                         return false;
                                     }
                                     Record record;
                                     if (!element.is_null()) recordStatus = readJson(element, record);
                                     records.push_back(std::move(record));
                                     return recordStatus.has_value();
                                 }};
        auto value = json::parseFirst(*text, &stream);
        if (!recordStatus) return fail(Error::wrap("state file", recordStatus.error()));
        if (!value) return fail(Error::wrap("state file", value.error()));
        if (auto st = readJson(*value, model); !st) return fail(Error::wrap("state file", st.error()));
        model.records = std::move(records);
        if (model.version != kModelVersion || model.accounts.size() > kMaxAccounts ||
            model.records.size() > kMaxRecords)
            return fail(Error::plain("unsupported local data"));
        for (auto& account : model.accounts) {
            if (!account.sessionOnly) continue;
            account.active = false;
            account.error.clear();
        }
    }
    std::unique_ptr<Store> store(new Store(std::move(statePath), std::move(model)));
    store->lastFileBytes_ = text->size();
    return store;
}

std::shared_ptr<const Model> Store::snapshot() const {
    std::lock_guard guard(mu_);
    return data_;
}

Status Store::change(const std::function<Status(Model&)>& op) {
    std::lock_guard guard(mu_);
    Model copy = *data_;
    if (auto st = op(copy); !st) return st;
    std::string text = encodeModel(copy, lastFileBytes_ + lastFileBytes_ / 8);
    if (auto st = writeFileAtomically(path_, text); !st)
        return fail(Error::coded(std::string(codes::kStorage), st.error()));
    data_ = std::make_shared<const Model>(std::move(copy));
    lastFileBytes_ = text.size();
    return {};
}

Status writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path dir = path.parent_path();
    if (auto st = createPrivateDirectories(dir); !st) return st;

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / (".state-" + std::to_string(randomNumber()));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(sysError("create temporary state file"));

    Status result;
    if (!writeAll(fd, text) || !writeAll(fd, "\n"))
        result = fail(sysError("write temporary state file"));
    else if (::fsync(fd) != 0)
        result = fail(sysError("flush temporary state file"));
    if (::close(fd) != 0 && result) result = fail(sysError("close temporary state file"));
    if (result && ::rename(temp.c_str(), path.c_str()) != 0) result = fail(sysError("replace state file"));
    if (!result) {
        ::unlink(temp.c_str());
        return result;
    }
    // Make the rename itself durable; a failure here loses nothing.
    if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

} // namespace qh
