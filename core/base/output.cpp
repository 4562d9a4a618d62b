/*
 * Encodes events and replies as JSON objects and writes each as one line to a descriptor. event()
 * and reply() encode first and pass the text to send(), which shares write() with sendSecret(), so
 * the mutex there orders the lines of all threads.
 */
#include "core/base/output.hpp"

#include <cerrno>
#include <unistd.h>

#include "core/base/json_writer.hpp"
#include "core/base/wipe.hpp"

namespace qh {

std::string encodeEvent(std::string_view name, std::string_view dataJson) {
    JsonWriter w;
    w.beginObject().member("event", name).key("data").raw(dataJson).endObject();
    return w.take();
}

std::string encodeReply(std::uint64_t id, const Result<std::string>& dataJson) {
    JsonWriter w;
    w.beginObject().member("id", id);
    if (dataJson)
        w.member("ok", true).key("data").raw(dataJson->empty() ? "null" : *dataJson);
    else
        w.member("ok", false).member("code", dataJson.error().replyCode());
    w.endObject();
    return w.take();
}

void Output::send(std::string_view json) {
    write(json, false);
}

void Output::sendSecret(std::string_view json) {
    write(json, true);
}

void Output::write(std::string_view json, bool secret) {
    std::string line;
    // Reserving the full size up front keeps the appends from reallocating, which would leave a
    // copy of a secret in freed memory that the wipe below could not reach.
    line.reserve(json.size() + 1);
    line.append(json).push_back('\n');
    {
        std::lock_guard guard(mu_);
        std::string_view rest = line;
        // One call may accept only part of the line, so the loop goes on with the remainder.
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                break; // the line is lost; nothing is reported
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    if (secret) wipe(line);
}

void Output::event(std::string_view name, std::string_view dataJson) {
    send(encodeEvent(name, dataJson));
}

void Output::reply(std::uint64_t id, const Result<std::string>& dataJson) {
    send(encodeReply(id, dataJson));
}

} // namespace qh
