/*
 * Compiles the table of expressions used to pick values out of IMAP lines and to check host
 * labels. All of them are compiled even after a failure, and the table is handed out as read-only
 * only if each one succeeded.
 */
#include "core/mailnet/patterns.hpp"

#include <string>
#include <string_view>

namespace qh {
namespace {

// Compiled patterns are tiny; this only bounds a mistake in a pattern text.
constexpr int64_t kPatternMemoryBudget = 1 << 20;

std::unique_ptr<const re2::RE2> compileOne(std::string_view name, std::string_view text, bool caseless,
                                           Status& status) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1); // wire bytes, not text
    options.set_log_errors(false);
    options.set_max_mem(kPatternMemoryBudget);
    options.set_case_sensitive(!caseless);
    auto compiled = std::make_unique<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
    // Only the first failure is recorded; later ones leave the status as it is.
    if (!compiled->ok() && status)
        status = fail(
            Error::plain("pattern \"" + std::string(name) + "\" does not compile: " + compiled->error()));
    return compiled;
}

} // namespace

Result<std::shared_ptr<const MailnetPatterns>> compileMailnetPatterns() {
    Status status;
    auto p = std::make_shared<MailnetPatterns>();
    p->literal = compileOne("literal", R"(\{(\d{1,9})\+?\}$)", false, status);
    p->fetchLine = compileOne("fetchLine", R"(^\* \d+ FETCH \()", true, status);
    p->uidValidity = compileOne("uidValidity", R"(\[UIDVALIDITY ([0-9]{1,10})\])", true, status);
    // The closing non-digit or end of line forces the whole number to match: an 11-digit UID is
    // not found at all, instead of being cut to its first 10 digits.
    p->uid = compileOne("uid", R"(\bUID ([0-9]{1,10})(?:\D|$))", true, status);
    p->internalDate = compileOne("internalDate", R"re(\bINTERNALDATE "([^"]+)")re", true, status);
    p->size = compileOne("size", R"(\bRFC822\.SIZE ([0-9]{1,16})(?:\D|$))", true, status);
    // One character, or up to 61 inner ones between two alphanumeric ends: 1 to 63 in total, with
    // no hyphen first or last.
    p->hostLabel = compileOne("hostLabel", R"(^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$)", false, status);
    if (!status) return std::unexpected(status.error());
    return std::shared_ptr<const MailnetPatterns>(std::move(p));
}

} // namespace qh
