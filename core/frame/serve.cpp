#include "core/frame/internal/serve.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/frame/internal/request.hpp"

namespace qh {

// Lines may carry passwords and sign-in codes: bytes that were read are wiped
// once they are consumed, and never left behind in a freed buffer.
void RequestLineReader::fill() {
    if (eof_) return;
    if (start_ > 0) {
        const std::size_t unread = buffer_.size() - start_;
        std::memmove(buffer_.data(), buffer_.data() + start_, unread);
        wipeBytes(buffer_.data() + unread, buffer_.size() - unread);
        buffer_.resize(unread);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    const std::size_t chunk = kInitialLineBuffer;
    if (buffer_.capacity() < old + chunk) {
        std::string grown;
        grown.reserve(std::max(2 * buffer_.capacity(), old + chunk));
        grown.assign(buffer_);
        wipe(buffer_);
        buffer_.swap(grown);
    }
    buffer_.resize(old + chunk);
    ssize_t n = 0;
    do {
        n = ::read(fd_, buffer_.data() + old, chunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) eof_ = true;
}

RequestLineReader::Status RequestLineReader::next(std::string& line) {
    std::size_t scanFrom = start_;
    for (;;) {
        const std::size_t lf = buffer_.find('\n', scanFrom);
        const std::size_t end = lf == std::string::npos ? buffer_.size() : lf;
        if (end - start_ >= kMaxLineBytes) return Status::TooLong;
        if (lf == std::string::npos && !eof_) {
            const std::size_t scanned = buffer_.size() - start_;
            fill(); // moves the unread part to the front
            scanFrom = start_ + scanned;
            continue;
        }
        if (lf == std::string::npos && start_ == buffer_.size()) return Status::End;
        std::size_t stop = end;
        if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
        line.assign(buffer_, start_, stop - start_);
        start_ = lf == std::string::npos ? buffer_.size() : lf + 1;
        return Status::Line;
    }
}

namespace {

using Slots = std::counting_semaphore<kRequestSlots>;

// A taken request slot, given back when its holder ends, however it ends.
class SlotLease {
  public:
    explicit SlotLease(std::shared_ptr<Slots> slots) : slots_(std::move(slots)) {}
    SlotLease(SlotLease&&) noexcept = default;
    SlotLease& operator=(SlotLease&&) = delete;
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
    ~SlotLease() {
        if (slots_) slots_->release();
    }

  private:
    std::shared_ptr<Slots> slots_;
};

// Runs one request's handler. Whatever escapes the handler becomes an error
// without a code, so the request is answered "internal" like any other
// uncoded failure.
Result<std::string> runHandler(const BridgeHandlers::Handle& handle, const CancelToken& token,
                               const Request& request) {
    try {
        return handle(token, request.action, request.args);
    } catch (const std::exception& e) {
        return fail(Error::plain(std::string("request handler failed: ") + e.what()));
    } catch (...) {
        return fail(Error::plain("request handler failed"));
    }
}

} // namespace

void serve(int inputFd, Output& out, const BridgeHandlers& handlers) {
    CancelToken loop;
    // "ready" comes first, so that without an active account it is the very
    // first line; the long-running tasks start right after it.
    out.event("ready", "null");
    if (handlers.start) handlers.start(loop);

    // Shared with the tasks, which may outlive this function until the process ends.
    auto slots = std::make_shared<Slots>(kRequestSlots);
    RequestLineReader reader(inputFd);
    std::string line;
    while (reader.next(line) == RequestLineReader::Status::Line) {
        auto request = decodeRequest(line);
        wipe(line);
        if (!request) continue;
        if (request->vaultId != 0) {
            handlers.deliver(request->vaultId, std::move(request->vaultResult));
            continue;
        }
        if (request->id == 0) continue;
        if (!slots->try_acquire()) {
            out.reply(request->id, fail(codes::kBusy));
            continue;
        }
        // The slot goes back only after the reply is written.
        const std::uint64_t id = request->id;
        SlotLease lease(slots);
        try {
            std::thread([lease = std::move(lease), loop, &out, handle = handlers.handle,
                         ended = handlers.taskEnded, req = std::move(*request)]() mutable {
                {
                    const SlotLease held = std::move(lease);
                    out.reply(req.id, runHandler(handle, loop, req));
                }
                if (req.args) wipeStrings(*req.args);
                if (ended) ended();
            }).detach();
        } catch (const std::system_error&) {
            // No thread for the task: the lease went back with the task.
            out.reply(id, fail(Error::plain("no thread for the request")));
        }
    }
    loop.cancel();
}

} // namespace qh
