/*
 * Builds errors as chains, each link made with a code or a message, and answers questions by
 * walking from the outermost link through its causes.
 */
#include "core/base/error.hpp"

#include <system_error>

namespace qh {

Error Error::coded(std::string code) {
    Error e;
    e.code_ = std::move(code);
    return e;
}

Error Error::coded(std::string code, Error cause) {
    Error e = coded(std::move(code));
    // The cause is held as a shared constant, so copies of an error share one chain.
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::plain(std::string message) {
    Error e;
    e.message_ = std::move(message);
    return e;
}

Error Error::wrap(std::string message, Error cause) {
    Error e;
    e.message_ = std::move(message);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::system(std::string_view what, int errorNumber) {
    return plain(std::string(what) + ": " + std::system_category().message(errorNumber));
}

std::string Error::replyCode() const {
    // The outermost code wins: a tls error wrapped with a message and then coded imap_login
    // replies imap_login; without that outer code it replies tls.
    for (const Error* e = this; e != nullptr; e = e->cause())
        if (!e->code_.empty()) return e->code_;
    return "internal";
}

bool Error::hasCode(std::string_view code) const {
    for (const Error* e = this; e != nullptr; e = e->cause())
        if (e->code_ == code) return true;
    return false;
}

std::string Error::describe() const {
    std::string out;
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (!out.empty()) out += ": ";
        out += e->code_.empty() ? e->message_ : e->code_;
    }
    return out;
}

} // namespace qh
