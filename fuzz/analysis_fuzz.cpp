// Feeds arbitrary bytes to the analyzer: the input up to the first NUL is the
// subject, the rest the body. Aborts when a brief breaks its contract.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/analysis/analyzer.hpp"
#include "core/analysis/deadline.hpp"
#include "core/base/utf8.hpp"

namespace {

// The tables are compiled on the first call and kept for the whole process, so later inputs reuse
// them. A failed compile aborts at once.
const qh::RuleTables& rules() {
    static const auto tables = [] {
        auto compiled = qh::compileRuleTables();
        if (!compiled) std::abort();
        return *compiled;
    }();
    return *tables;
}

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    qh::Message message;
    // Without a NUL, split is npos: the subject takes the whole input and the body stays empty.
    // The bytes "ab", NUL, "cd" give subject "ab" and body "cd"; later NULs stay in the body.
    message.subject = std::string(input.substr(0, split));
    if (split != std::string_view::npos) message.body = std::string(input.substr(split + 1));
    // A constant date leaves the input bytes as the only thing that varies between messages.
    message.sentDate = "2025-03-14T23:30:00+01:00";
    const qh::Brief brief = qh::analyzeMessage(rules(), message);
    require(!brief.category.empty() && !brief.summary.empty() && !brief.status.empty());
    require(brief.summary.size() <= qh::kSummaryLimit && brief.excerpt.size() <= qh::kExcerptLimit &&
            brief.evidence.size() <= qh::kEvidenceLimit);
    require(qh::utf8::isValid(brief.summary) && qh::utf8::isValid(brief.excerpt) &&
            qh::utf8::isValid(brief.evidence));
    // Only the length is checked here, not that the ten bytes form a date.
    require(brief.deadline.empty() || brief.deadline.size() == 10);
    return 0;
}
