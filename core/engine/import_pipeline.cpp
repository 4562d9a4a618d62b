/*
 * Turns imported messages into records of the import account, in a single call for small batches
 * and otherwise in two halves analysed at the same time and joined in message order.
 */
#include "core/engine/internal/import_pipeline.hpp"

#include <iterator>
#include <thread>

#include "core/store/intake.hpp"

namespace qh {

namespace {

// Below this many messages a second thread costs more than it saves.
constexpr std::size_t kSplitFrom = 8;

} // namespace

std::vector<Record> prepareImportRecords(std::vector<Message> messages, const RuleTables& rules) {
    if (messages.size() < kSplitFrom) return prepareRecords(kImportAccount, std::move(messages), rules);
    // Rounds down: of 9 messages the worker takes 4 and the calling thread 5.
    const auto middle = messages.begin() + static_cast<std::ptrdiff_t>(messages.size() / 2);
    std::vector<Message> firstHalf(std::make_move_iterator(messages.begin()),
                                   std::make_move_iterator(middle));
    messages.erase(messages.begin(), middle);
    std::vector<Record> first;
    {
        std::jthread worker([&first, &rules, half = std::move(firstHalf)]() mutable {
            first = prepareRecords(kImportAccount, std::move(half), rules);
        });
        std::vector<Record> second = prepareRecords(kImportAccount, std::move(messages), rules);
        // The worker writes `first`, so it must have finished before the second half is appended.
        worker.join();
        first.insert(first.end(), std::make_move_iterator(second.begin()),
                     std::make_move_iterator(second.end()));
    }
    return first;
}

} // namespace qh
