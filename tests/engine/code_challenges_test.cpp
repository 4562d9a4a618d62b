// The rules of the code challenges on their own: resend wait, send limit,
// wrong codes and expiry, at the exact edges of their windows.
#include <gtest/gtest.h>

#include "core/engine/internal/code_challenges.hpp"

namespace qh {
namespace {

constexpr std::int64_t kStart = 1'700'000'000;

Instant at(std::int64_t seconds) {
    return Instant::fromUnix(kStart + seconds);
}

std::string codeOf(const Status& status) {
    return status ? "" : std::string(status.error().replyCode());
}

template <class T> std::string codeOf(const Result<T>& result) {
    return result ? "" : std::string(result.error().replyCode());
}

CodeChallenges::Issued issued(std::string address, std::string token = "T", std::string code = "123456") {
    return {std::move(address), std::move(token), std::move(code), "geheim", false};
}

TEST(CodeChallenges, ResendWaitIsPerAddressAndTheSendLimitCountsEveryAttempt) {
    // Each step: at second `t`, ask to mail `address`; an admitted step counts
    // an attempt, and `mailed` ones also issue a code.
    struct Step {
        std::int64_t t;
        const char* address;
        bool mailed;
        const char* expected;
    };
    CodeChallenges challenges;
    const Step steps[] = {
        {0, "a@gmx.de", true, ""},
        {59, "a@gmx.de", true, "resend_wait"}, // the wait runs a full minute
        {59, "b@gmx.de", true, ""},            // another address does not wait
        {60, "a@gmx.de", true, ""},            // the minute is over
        {61, "c@gmx.de", false, ""},           // failed attempts count without a wait
        {61, "c@gmx.de", false, ""},
        {62, "d@gmx.de", false, ""},
        {62, "e@gmx.de", false, ""},
        {63, "f@gmx.de", false, ""}, // the eighth attempt in ten minutes
        {64, "g@gmx.de", false, "send_limit"},
        {599, "g@gmx.de", false, "send_limit"},
        {600, "g@gmx.de", false, ""}, // the first attempt has left the window
        {600, "h@gmx.de", false, "send_limit"},
        {659, "h@gmx.de", false, ""}, // so has the one at 59 s
        {660, "a@gmx.de", true, ""},  // and the one at 60 s
        {660, "i@gmx.de", false, "send_limit"},
        {661, "a@gmx.de", true, "resend_wait"},
    };
    for (const Step& step : steps) {
        const Status admitted = challenges.admit(step.address, at(step.t));
        EXPECT_EQ(codeOf(admitted), step.expected) << step.address << " at " << step.t;
        if (!admitted) continue;
        challenges.countAttempt(at(step.t));
        if (step.mailed) challenges.issue(issued(step.address), at(step.t));
    }
}

TEST(CodeChallenges, ACodeIsCheckedAgainstItsOwnTokenAndEndsAtTheFifthWrongOne) {
    CodeChallenges challenges;
    const ChallengeView view = challenges.issue(issued("a@gmx.de", "T1", "123456"), at(0));
    EXPECT_EQ(view.expires, at(600));
    EXPECT_EQ(view.resendAt, at(60));

    struct Check {
        const char* token;
        const char* code;
        const char* expected;
    };
    const Check checks[] = {
        {"T2", "123456", "code_expired"}, // another token: no try is counted
        {"T", "123456", "code_expired"},   {"T1", "12345", "code_invalid"},
        {"T1", "1234567", "code_invalid"}, {"T1", "654321", "code_invalid"},
        {"T1", "", "code_invalid"},        {"T1", "000000", "code_attempts"}, // the fifth wrong code ends it
        {"T1", "123456", "code_expired"},
    };
    for (const Check& c : checks)
        EXPECT_EQ(codeOf(challenges.check("a@gmx.de", c.token, c.code)), c.expected)
            << c.token << " " << c.code;

    // A new code starts its tries afresh and keeps what the sign-in needs.
    challenges.issue({"a@gmx.de", "T3", "111111", "neu", true}, at(100));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(codeOf(challenges.check("a@gmx.de", "T3", "222222")), "code_invalid");
    const auto kept = challenges.check("a@gmx.de", "T3", " 111111 ");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->secret, "neu");
    EXPECT_TRUE(kept->keychainKnown);
    // A right code leaves the challenge until it is closed.
    EXPECT_TRUE(challenges.resume("a@gmx.de", "T3"));
    challenges.close("a@gmx.de");
    EXPECT_EQ(codeOf(challenges.resume("a@gmx.de", "T3")), "code_expired");
}

TEST(CodeChallenges, AChallengeExpiresTenMinutesAfterItsCode) {
    CodeChallenges challenges;
    challenges.issue(issued("a@gmx.de", "T1"), at(0));
    challenges.issue(issued("b@gmx.de", "T2"), at(300));
    challenges.expire(at(599));
    EXPECT_TRUE(challenges.resume("a@gmx.de", "T1"));
    challenges.expire(at(600));
    EXPECT_EQ(codeOf(challenges.resume("a@gmx.de", "T1")), "code_expired");
    EXPECT_EQ(codeOf(challenges.check("a@gmx.de", "T1", "123456")), "code_expired");
    EXPECT_TRUE(challenges.check("b@gmx.de", "T2", "123456"));
}

} // namespace
} // namespace qh
