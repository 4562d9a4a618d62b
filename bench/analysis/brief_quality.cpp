// How well the briefs of the labelled everyday mails (tests/fixtures/everyday)
// agree with a careful reader: deadline recall, false deadlines, security
// warnings, urgent recall and precision, status and category agreement.
// Runs the real MIME decoding and analysis. With "-v", every disagreement is
// listed as well.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "core/analysis/analyzer.hpp"
#include "tests/analysis/everyday_set.hpp"

// Compiles the rule tables, analyses the whole labelled set in one call and uses the results
// twice: mail by mail against the labels, and as a whole in measureBriefs for the printed shares.
// The loop always runs to count undecoded mails, but compares and lists only under "-v". The exit
// status depends on the tables compiling and every mail decoding, so poor agreement alone still
// ends in success.
int main(int argc, char** argv) {
    const bool verbose = argc > 1 && std::string_view(argv[1]) == "-v";
    auto rules = qh::compileRuleTables();
    if (!rules) {
        std::cerr << rules.error().describe() << "\n";
        return EXIT_FAILURE;
    }
    const auto results = qh::test::analyseEverydaySet(**rules);
    std::size_t undecoded = 0;
    for (const auto& r : results) {
        // Counted before the verbose check, so the total and the exit status are the same with and
        // without "-v".
        if (!r.decoded) ++undecoded;
        if (!verbose) continue;
        const qh::Brief& b = r.brief;
        // The label holds a plain yes or no while the brief shows a warning through its action
        // text, so equality with kSecurityAction yields the matching flag. In the printed pairs
        // the brief's value comes first, the label's second.
        const bool securityAction = b.action == qh::kSecurityAction;
        if (b.deadline != r.label.deadline || b.status != r.label.status || b.category != r.label.category ||
            securityAction != r.label.security)
            std::printf("%-32s deadline %-10s/%-10s status %-7s/%-7s category %-12s/%-12s security %d/%d\n"
                        "    evidence: %s\n",
                        r.label.file.c_str(), b.deadline.c_str(), r.label.deadline.c_str(), b.status.c_str(),
                        r.label.status.c_str(), b.category.c_str(), r.label.category.c_str(),
                        securityAction ? 1 : 0, r.label.security ? 1 : 0, b.evidence.c_str());
    }
    const qh::test::BriefQuality q = qh::test::measureBriefs(results);
    // measureBriefs gives fractions: 0.875 is printed as 87.5 %.
    auto percent = [](double share) { return share * 100.0; };
    std::printf("mails                      %zu (undecoded %zu)\n", q.mails, undecoded);
    std::printf("deadline recall            %5.1f %%\n", percent(q.deadlineRecall));
    std::printf("false deadlines            %5.1f %%\n", percent(q.falseDeadlines));
    std::printf("security recall            %5.1f %%\n", percent(q.securityRecall));
    std::printf("security false alarms      %5.1f %%\n", percent(q.securityFalse));
    std::printf("urgent recall              %5.1f %%\n", percent(q.urgentRecall));
    std::printf("urgent precision           %5.1f %%\n", percent(q.urgentPrecision));
    std::printf("status agreement           %5.1f %%\n", percent(q.statusAgreement));
    std::printf("category agreement         %5.1f %%\n", percent(q.categoryAgreement));
    std::printf("summaries in lower case    %zu of %zu\n", q.lowerCaseSummaries, q.mails);
    return undecoded == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
