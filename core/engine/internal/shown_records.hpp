#pragma once
// The records the page is shown: those of "import" and of active accounts.

#include <vector>

#include "core/model/model.hpp"

namespace qh {

// The records of `model` whose account is "import" or an active account, in
// store order. The pointers live as long as `model`.
[[nodiscard]] std::vector<const Record*> shownRecords(const Model& model);

} // namespace qh
