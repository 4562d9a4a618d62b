// The user's edits of analysed records: done marks and area overrides.
#include <algorithm>

#include "core/base/codes.hpp"
#include "core/engine/internal/records.hpp"

namespace qh {

// The action "mark" sets the done flag from `value` and ignores `area`; any other action sets the
// area and ignores `value`.
Status Records::updateRecord(const CancelToken& token, std::string_view id, std::string_view action,
                             std::string_view area, bool value) {
    auto st = context_.store.change([&](Model& model) -> Status {
        // Checked inside the change, so a request that has already ended leaves the record as it
        // was.
        if (token.ended()) return fail(codes::kTimeout);
        auto record = std::find_if(model.records.begin(), model.records.end(),
                                   [&](const Record& r) { return r.id == id; });
        if (record == model.records.end()) return fail(codes::kRecordMissing);
        if (record->account != kImportAccount) {
            const auto owner = std::find_if(model.accounts.begin(), model.accounts.end(),
                                            [&](const Account& a) { return a.id == record->account; });
            // Records of an inactive account are not shown, so an edit of one is answered as if it
            // did not exist.
            if (owner == model.accounts.end() || !owner->active) return fail(codes::kRecordMissing);
        }
        if (action == "mark") {
            record->done = value;
            return {};
        }
        // An empty area is accepted and clears the override; any other text must be a known
        // category key.
        if (!area.empty() &&
            std::find(kCategoryKeys.begin(), kCategoryKeys.end(), area) == kCategoryKeys.end())
            return fail(codes::kBadRequest);
        record->area = std::string(area);
        return {};
    });
    if (st) context_.changed();
    return st;
}

} // namespace qh
