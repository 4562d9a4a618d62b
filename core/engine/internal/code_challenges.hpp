#pragma once
// The memory of sign-in by code: the pending challenge of each address, when
// a code was last mailed to each address, and every send attempt of the last
// ten minutes, with the rules that use them (resend wait, send limit, wrong
// code limit, expiry). Nothing here is ever written anywhere.
//
// Lock: `mu_` guards all of it. It is a leaf of the Engine's lock order
// (engine.hpp): held only inside these methods, never across I/O and never
// while another lock is taken.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine.hpp"

namespace qh {

class CodeChallenges {
  public:
    // What a challenge keeps for the step that follows it.
    struct Kept {
        std::string secret;
        bool keychainKnown = false;
    };
    // A code that was mailed, ready to be waited for.
    struct Issued {
        std::string address;
        std::string token;
        std::string code;
        std::string secret;
        bool keychainKnown = false;
    };

    // Drops challenges whose code has expired at `t`, and send times and
    // attempts that left the send window.
    void expire(Instant t);
    // Whether a code may be mailed to `address` at `t` (after dropping what
    // has expired then): "resend_wait" within a minute of the last code to
    // it, "send_limit" after eight attempts in the last ten minutes.
    [[nodiscard]] Status admit(std::string_view address, Instant t);
    // The pending challenge of `address` with `token`: "code_expired" when
    // there is none.
    [[nodiscard]] Result<Kept> resume(std::string_view address, std::string_view token) const;
    // Counts an attempt to mail a code at `t` against the send limit.
    void countAttempt(Instant t);
    // Keeps `issued` as the pending challenge of its address, sent at `sent`.
    ChallengeView issue(Issued issued, Instant sent);
    // Checks a typed code against the pending challenge with `token`:
    // "code_expired" without one, "code_invalid" for a wrong code, and on the
    // fifth wrong code "code_attempts" and the challenge ends.
    [[nodiscard]] Result<Kept> check(std::string_view address, std::string_view token,
                                     std::string_view typedCode);
    // Ends the pending challenge of `address`, if any.
    void close(std::string_view address);

  private:
    struct Challenge {
        std::string token;
        std::string code;
        std::string secret;
        Instant expires;
        int tries = 0;
        bool keychainKnown = false;
    };

    // `expire` for a caller that holds `mu_`.
    void dropExpired(Instant t);

    mutable std::mutex mu_;
    std::map<std::string, Challenge, std::less<>> pending_; // by address
    std::map<std::string, Instant, std::less<>> sentAt_;    // by address
    std::vector<Instant> sentAttempts_;
};

} // namespace qh
