// The pending code challenges and the send limits of sign-in by code.
#include "core/engine/internal/code_challenges.hpp"

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/engine/internal/secure_random.hpp"

namespace qh {

namespace {

Instant later(Instant t, std::int64_t seconds) {
    t.unixSeconds += seconds;
    return t;
}

} // namespace

// Locking wrapper for callers outside the class; the work is in `dropExpired`, which takes no lock
// itself.
void CodeChallenges::expire(Instant t) {
    const std::lock_guard lock(mu_);
    dropExpired(t);
}

// The caller must hold `mu_`. The boundaries differ: a challenge ends at its expiry second and an
// attempt sent at 1000 leaves at 1600, but a `sentAt_` entry of 1000 stays until 1601.
void CodeChallenges::dropExpired(Instant t) {
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.expires <= t; });
    std::erase_if(sentAt_, [&](const auto& entry) { return later(entry.second, kSendWindowSeconds) < t; });
    std::erase_if(sentAttempts_, [&](Instant attempt) { return later(attempt, kSendWindowSeconds) <= t; });
}

Status CodeChallenges::admit(std::string_view address, Instant t) {
    const std::lock_guard lock(mu_);
    dropExpired(t);
    // The wait is per address: after a code sent at 1000, a request at 1059 is refused and one at
    // 1060 passes.
    if (const auto sent = sentAt_.find(address);
        sent != sentAt_.end() && later(sent->second, kResendWaitSeconds) > t)
        return fail(codes::kResendWait);
    // This limit counts attempts for all addresses together. Nothing is recorded here;
    // `countAttempt` does that once the caller is about to contact the server.
    if (sentAttempts_.size() >= kSendLimit) return fail(codes::kSendLimit);
    return {};
}

Result<CodeChallenges::Kept> CodeChallenges::resume(std::string_view address, std::string_view token) const {
    const std::lock_guard lock(mu_);
    const auto challenge = pending_.find(address);
    // An unknown address and a wrong token give the same failure.
    if (challenge == pending_.end() || !constantTimeEqual(challenge->second.token, token))
        return fail(codes::kCodeExpired);
    return Kept{challenge->second.secret, challenge->second.keychainKnown};
}

void CodeChallenges::countAttempt(Instant t) {
    const std::lock_guard lock(mu_);
    sentAttempts_.push_back(t);
}

ChallengeView CodeChallenges::issue(Issued issued, Instant sent) {
    // The view copies token and address, so it must be built before `issued` is moved from below.
    ChallengeView view{issued.token, issued.address, later(sent, kCodeLifetimeSeconds),
                       later(sent, kResendWaitSeconds)};
    Challenge challenge{
        std::move(issued.token), std::move(issued.code), std::move(issued.secret), view.expires, 0,
        issued.keychainKnown};
    const std::lock_guard lock(mu_);
    // A resend replaces the whole challenge: the earlier token and code stop matching and the
    // tries start again at 0. The address is copied here because the next line moves it.
    pending_.insert_or_assign(issued.address, std::move(challenge));
    sentAt_.insert_or_assign(std::move(issued.address), sent);
    return view;
}

Result<CodeChallenges::Kept> CodeChallenges::check(std::string_view address, std::string_view token,
                                                   std::string_view typedCode) {
    const std::lock_guard lock(mu_);
    const auto entry = pending_.find(address);
    if (entry == pending_.end() || !constantTimeEqual(entry->second.token, token))
        return fail(codes::kCodeExpired);
    Challenge& challenge = entry->second;
    if (!constantTimeEqual(trimAscii(typedCode), challenge.code)) {
        // Wrong codes one to four leave the challenge open; the fifth erases it, and even the
        // right code then fails as expired.
        if (++challenge.tries < kWrongCodeLimit) return fail(codes::kCodeInvalid);
        pending_.erase(entry);
        return fail(codes::kCodeAttempts);
    }
    // A match does not end the challenge. The caller ends it with `close` once the account is
    // stored.
    return Kept{challenge.secret, challenge.keychainKnown};
}

// Leaves `sentAt_` alone, so the resend wait still holds for the address after a finished sign-in.
void CodeChallenges::close(std::string_view address) {
    const std::lock_guard lock(mu_);
    if (const auto entry = pending_.find(address); entry != pending_.end()) pending_.erase(entry);
}

} // namespace qh
