#pragma once
// Finding an account of a model by its identifier.

#include <algorithm>
#include <string_view>

#include "core/model/model.hpp"

namespace qh {

template <class M> auto* findAccount(M& model, std::string_view id) {
    auto it = std::find_if(model.accounts.begin(), model.accounts.end(),
                           [&](const Account& a) { return a.id == id; });
    return it == model.accounts.end() ? nullptr : &*it;
}

} // namespace qh
