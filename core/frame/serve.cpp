#include "core/frame/serve.hpp"

#include <cerrno>
#include <memory>
#include <semaphore>
#include <thread>
#include <unistd.h>

#include "core/base/codes.hpp"
#include "core/frame/request.hpp"

namespace qh {

bool RequestLineReader::fill() {
    if (eof_) return false;
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    const std::size_t chunk = kInitialLineBuffer;
    buffer_.resize(old + chunk);
    ssize_t n = 0;
    do {
        n = ::read(fd_, buffer_.data() + old, chunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) eof_ = true;
    return n > 0;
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

void serve(int inputFd, Output& out, const BridgeHandlers& handlers) {
    CancelToken loop;
    if (handlers.start) handlers.start(loop);
    out.event("ready", "null");

    // Shared with the tasks, which may outlive this function until the process ends.
    auto slots = std::make_shared<std::counting_semaphore<kRequestSlots>>(kRequestSlots);
    RequestLineReader reader(inputFd);
    std::string line;
    while (reader.next(line) == RequestLineReader::Status::Line) {
        auto request = decodeRequest(line);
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
        std::thread([slots, loop, &out, handle = handlers.handle, req = std::move(*request)] {
            out.reply(req.id, handle(loop, req.action, req.args));
            slots->release();
        }).detach();
    }
    loop.cancel();
}

} // namespace qh
