#pragma once
// Failures as values. An Error carries an optional short code (the text that
// reaches the page, e.g. "bad_request"), an optional human message, and an
// optional cause. The reply code is the first code found along the cause chain.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qh {

class Error {
  public:
    Error() = default;

    // An error whose text is a short code ("coded" error).
    [[nodiscard]] static Error coded(std::string code);
    // A coded error that keeps the underlying failure as its cause.
    [[nodiscard]] static Error coded(std::string code, Error cause);
    // An error without a code; becomes "internal" unless a cause has one.
    [[nodiscard]] static Error plain(std::string message);
    // Wraps `cause` with a message of its own; the cause's code still counts.
    [[nodiscard]] static Error wrap(std::string message, Error cause);
    // A failed system call: "<what>: <text of the error number>", no code.
    [[nodiscard]] static Error system(std::string_view what, int errorNumber);

    [[nodiscard]] const std::string& code() const { return code_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const Error* cause() const { return cause_.get(); }

    // First code along the chain, or "internal" when the chain holds none.
    [[nodiscard]] std::string replyCode() const;
    // Whether `code` occurs anywhere along the chain.
    [[nodiscard]] bool hasCode(std::string_view code) const;
    // Human-readable text of the whole chain, outermost first.
    [[nodiscard]] std::string describe() const;

  private:
    std::string code_;
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string_view code) {
    return std::unexpected(Error::coded(std::string(code)));
}
[[nodiscard]] inline std::unexpected<Error> fail(const char* code) {
    return fail(std::string_view(code));
}
[[nodiscard]] inline std::unexpected<Error> fail(const std::string& code) {
    return fail(std::string_view(code));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

} // namespace qh
