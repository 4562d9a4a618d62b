// Apple Mail accounts: listing them through the bridge script and
// connecting one as an account of the store.
#include <algorithm>

#include "core/base/codes.hpp"
#include "core/engine/internal/account_lookup.hpp"
#include "core/engine/internal/accounts.hpp"
#include "core/engine/internal/synchronisation.hpp"
#include "core/model/text.hpp"

namespace qh {

// Runs the listing before taking appleMu_, so a slow script does not block others on the lock. A
// failed listing also clears the remembered one, which makes the next attachApple ask again.
Result<std::vector<AppleAccount>> Accounts::listApple(const CancelToken& token) {
    Result<std::vector<AppleAccount>> listed =
        context_.mail.apple ? context_.mail.apple->accounts(token)
                            : Result<std::vector<AppleAccount>>(fail(codes::kAppleUnavailable));
    const std::lock_guard lock(appleMu_);
    listedMail_.reset();
    if (listed) listedMail_ = *listed;
    return listed;
}

// Connects a mailbox from the remembered listing, fetching one only when there is none; an id not
// in that listing is reported as missing without a new look.
Result<Account> Accounts::attachApple(const CancelToken& token, std::string_view appleId) {
    if (appleId.empty() || appleId.size() > kMaxAppleIdBytes) return fail(codes::kAccountMissing);
    std::optional<std::vector<AppleAccount>> listed;
    {
        const std::lock_guard lock(appleMu_);
        // Copied so that the lock is released before listApple, which takes it itself.
        listed = listedMail_;
    }
    if (!listed) {
        auto fresh = listApple(token);
        if (!fresh) return fail(fresh.error());
        listed = std::move(*fresh);
    }
    const auto source =
        std::find_if(listed->begin(), listed->end(), [&](const AppleAccount& a) { return a.id == appleId; });
    if (source == listed->end()) return fail(codes::kAccountMissing);

    // Derived from the Apple id alone, so attaching the same mailbox again finds its existing
    // account.
    const std::string id = digest("apple:" + std::string(appleId));
    Account stored;
    const Status st = context_.store.change([&](Model& model) -> Status {
        // Checked inside the change, as the token may have ended during the listing.
        if (token.ended()) return fail(codes::kTimeout);
        auto found = findOrAddAccount(model, id, "apple");
        if (!found) return fail(found.error());
        Account* account = found->account;
        // An account that already exists keeps its stored email and label; it is only reactivated,
        // its error cleared and its revision raised.
        if (found->added) {
            account->sourceId = std::string(appleId);
            account->email = clipText(source->email, kAppleEmailLimit);
            account->label = clipText(source->label, kAppleLabelLimit);
        }
        account->active = true;
        account->error.clear();
        ++account->revision;
        // Copied out here because `account` points into the model.
        stored = *account;
        return {};
    });
    if (!st) return fail(st.error());
    context_.changed();
    sync_.enqueue();
    return stored;
}

} // namespace qh
