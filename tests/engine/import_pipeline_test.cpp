#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/internal/import_pipeline.hpp"
#include "core/store/intake.hpp"

namespace qh {

namespace {

const RuleTables& rules() {
    static const auto tables = compileRuleTables();
    return **tables;
}

std::vector<Message> messages(std::size_t count) {
    static const char* kBodies[] = {
        "Bitte überweisen Sie 84,20 EUR bis zum 15.03.2025.",
        "Ihr Paket kommt morgen.",
        "Hast du am Wochenende Zeit? Sag mir bis Freitag Bescheid.",
    };
    std::vector<Message> out;
    for (std::size_t i = 0; i < count; ++i) {
        Message m;
        // Every fifth message repeats an earlier one's identifier.
        m.messageId = "<m" + std::to_string(i % 5 == 4 ? i - 1 : i) + "@example.org>";
        m.subject = "Betreff " + std::to_string(i);
        m.sender = "Absender <a" + std::to_string(i % 3) + "@example.org>";
        m.date = "2025-03-0" + std::to_string(1 + i % 9) + "T10:00:00+01:00";
        m.body = kBodies[i % 3];
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace

// Split over two threads or not, the records come out in message order with
// the same content as prepared on one thread, repeats included.
TEST(ImportPipeline, RecordsInMessageOrderAsOnOneThread) {
    for (const std::size_t count : {0U, 1U, 7U, 8U, 9U, 31U, 400U}) {
        const std::vector<Record> expected = prepareRecords(kImportAccount, messages(count), rules());
        const std::vector<Record> got = prepareImportRecords(messages(count), rules());
        EXPECT_EQ(got, expected) << count << " messages";
    }
}

} // namespace qh
