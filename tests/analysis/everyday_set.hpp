#pragma once
// The labelled set of everyday mails (tests/fixtures/everyday): each .eml is
// decoded and analysed the way import does it, and its brief is compared with
// the labels a careful reader gave it in labels.tsv (file, deadline or "-",
// status, category, security warning yes/no). Shared by the quality floor
// test and the brief_quality program.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis/analyzer.hpp"
#include "core/mime/decode.hpp"
#include "core/model/text.hpp"

namespace qh::test {

struct EverydayLabel {
    std::string file;
    std::string deadline; // empty when the mail asks for nothing by a date
    std::string status;
    std::string category;
    bool security = false;
};

struct EverydayResult {
    EverydayLabel label;
    Brief brief;
    bool decoded = false;
};

inline std::filesystem::path everydayDir() {
    return std::filesystem::path(QH_SOURCE_DIR) / "tests/fixtures/everyday";
}

inline std::vector<EverydayLabel> readEverydayLabels() {
    std::ifstream in(everydayDir() / "labels.tsv");
    std::vector<EverydayLabel> labels;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.starts_with('#')) continue;
        std::istringstream fields(line);
        EverydayLabel label;
        std::string security;
        std::getline(fields, label.file, '\t');
        std::getline(fields, label.deadline, '\t');
        std::getline(fields, label.status, '\t');
        std::getline(fields, label.category, '\t');
        std::getline(fields, security, '\t');
        if (label.deadline == "-") label.deadline.clear();
        label.security = security == "yes";
        labels.push_back(std::move(label));
    }
    return labels;
}

// Decodes one mail as file import does (no receive time: the Date header
// serves) and prepares subject and body as record intake does.
inline std::optional<Message> decodeEverydayMail(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream raw;
    raw << in.rdbuf();
    std::string bytes = raw.str();
    if (bytes.size() > kMaxRawMessageBytes) bytes.resize(kMaxRawMessageBytes);
    std::optional<Message> message = decodeMIME(bytes, Instant{});
    if (!message) return std::nullopt;
    message->subject = cleanHeader(message->subject, 540);
    message->body = clipText(message->body, kAnalysedBodyLimit);
    return message;
}

inline std::vector<EverydayResult> analyseEverydaySet(const RuleTables& rules) {
    std::vector<EverydayResult> results;
    for (EverydayLabel& label : readEverydayLabels()) {
        EverydayResult result;
        const std::optional<Message> message = decodeEverydayMail(everydayDir() / label.file);
        result.decoded = message.has_value();
        if (message) result.brief = analyzeMessage(rules, *message);
        result.label = std::move(label);
        results.push_back(std::move(result));
    }
    return results;
}

// The measures of a set, each a share from 0 to 1 (1 where nothing is counted).
struct BriefQuality {
    std::size_t mails = 0;
    double deadlineRecall = 1; // labelled date found exactly
    double falseDeadlines = 0; // a date on mails that ask nothing by a date
    double securityRecall = 1; // security warnings given the security action
    double securityFalse = 0;  // security action on mails that are no warning
    double urgentRecall = 1;
    double urgentPrecision = 1;
    double statusAgreement = 0;
    double categoryAgreement = 0;
    std::size_t lowerCaseSummaries = 0; // stored summaries that start in lower case
};

inline double share(std::size_t part, std::size_t whole, double none) {
    return whole == 0 ? none : static_cast<double>(part) / static_cast<double>(whole);
}

inline bool startsLowerCase(std::string_view text) {
    if (text.empty()) return false;
    const auto first = static_cast<unsigned char>(text.front());
    if (first >= 'a' && first <= 'z') return true;
    // ä ö ü (UTF-8 C3 A4, C3 B6, C3 BC)
    return text.size() > 1 && first == 0xC3 &&
           (static_cast<unsigned char>(text[1]) == 0xA4 || static_cast<unsigned char>(text[1]) == 0xB6 ||
            static_cast<unsigned char>(text[1]) == 0xBC);
}

inline BriefQuality measureBriefs(const std::vector<EverydayResult>& results) {
    std::size_t withDeadline = 0, deadlineHits = 0, withoutDeadline = 0, falseDeadlines = 0;
    std::size_t security = 0, securityHits = 0, notSecurity = 0, securityFalse = 0;
    std::size_t urgent = 0, urgentHits = 0, flaggedUrgent = 0;
    std::size_t statusSame = 0, categorySame = 0, lowerCase = 0;
    for (const EverydayResult& r : results) {
        const Brief& b = r.brief;
        if (!r.label.deadline.empty()) {
            ++withDeadline;
            deadlineHits += b.deadline == r.label.deadline ? 1 : 0;
        } else {
            ++withoutDeadline;
            falseDeadlines += b.deadline.empty() ? 0 : 1;
        }
        const bool securityAction = b.status == kStatusUrgent && b.action == kSecurityAction;
        if (r.label.security) {
            ++security;
            securityHits += securityAction ? 1 : 0;
        } else {
            ++notSecurity;
            securityFalse += securityAction ? 1 : 0;
        }
        const bool labelledUrgent = r.label.status == kStatusUrgent;
        const bool briefUrgent = b.status == kStatusUrgent;
        urgent += labelledUrgent ? 1 : 0;
        flaggedUrgent += briefUrgent ? 1 : 0;
        urgentHits += labelledUrgent && briefUrgent ? 1 : 0;
        statusSame += b.status == r.label.status ? 1 : 0;
        categorySame += b.category == r.label.category ? 1 : 0;
        lowerCase += startsLowerCase(b.summary) ? 1 : 0;
    }
    BriefQuality q;
    q.mails = results.size();
    q.deadlineRecall = share(deadlineHits, withDeadline, 1);
    q.falseDeadlines = share(falseDeadlines, withoutDeadline, 0);
    q.securityRecall = share(securityHits, security, 1);
    q.securityFalse = share(securityFalse, notSecurity, 0);
    q.urgentRecall = share(urgentHits, urgent, 1);
    q.urgentPrecision = share(urgentHits, flaggedUrgent, 1);
    q.statusAgreement = share(statusSame, results.size(), 0);
    q.categoryAgreement = share(categorySame, results.size(), 0);
    q.lowerCaseSummaries = lowerCase;
    return q;
}

} // namespace qh::test
