#pragma once
// The analysis of imported messages, spread over two threads ahead of the
// store change that adds them.

#include <vector>

#include "core/analysis/analyzer.hpp"
#include "core/model/model.hpp"

namespace qh {

// The records of imported messages as record intake would add them, in
// message order (repeats included; the insertion skips them). The first half
// is analysed on a second thread while the calling thread does the rest.
std::vector<Record> prepareImportRecords(std::vector<Message> messages, const RuleTables& rules);

} // namespace qh
