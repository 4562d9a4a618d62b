#pragma once
// Finding an account of a model by its identifier, or adding it.

#include <algorithm>
#include <string_view>

#include "core/base/codes.hpp"
#include "core/base/error.hpp"
#include "core/model/model.hpp"

namespace qh {

template <class M> auto* findAccount(M& model, std::string_view id) {
    auto it = std::find_if(model.accounts.begin(), model.accounts.end(),
                           [&](const Account& a) { return a.id == id; });
    return it == model.accounts.end() ? nullptr : &*it;
}

struct FoundAccount {
    Account* account = nullptr;
    bool added = false;
};

// The account with `id`, or a new one with `id` and `provider` appended (its
// other fields empty); "account_limit" when it would be one too many.
inline Result<FoundAccount> findOrAddAccount(Model& model, std::string_view id, std::string_view provider) {
    if (Account* found = findAccount(model, id)) return FoundAccount{found, false};
    if (model.accounts.size() >= kMaxAccounts) return fail(codes::kAccountLimit);
    Account& added = model.accounts.emplace_back();
    added.id = std::string(id);
    added.provider = std::string(provider);
    return FoundAccount{&added, true};
}

} // namespace qh
