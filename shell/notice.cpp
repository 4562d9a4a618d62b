/*
 * Turns a notice from the core into a desktop notification, and a click on that notification into
 * data for the page. The two directions share the target text: noticeNotification writes either
 * "id:" plus a record id or the fixed deadlines target, and noticeOpenedData accepts just these
 * two forms. A change to one function's format must be made in the other.
 */
#include "shell/notice.hpp"

#include <cstdint>

#include "core/base/json_writer.hpp"
#include "shell/mail_link.hpp"
#include "shell/settings.hpp"

namespace qh::shell {

namespace {

constexpr std::string_view kRecordTarget = "id:";
constexpr std::string_view kDeadlinesTarget = "view:fristen";
constexpr std::string_view kNoSubject = "(ohne Betreff)";

// A missing member and one that is not a string both read as empty, so callers need a single
// check.
std::string memberText(const json::Value& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The unsigned reading comes first so that large counts are not squeezed into a signed type. 0, -3
// and 2.5 all give none.
std::optional<std::uint64_t> positiveCount(const json::Value& data) {
    auto it = data.find("count");
    if (it == data.end()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() > 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

} // namespace

std::optional<NotificationSpec> noticeNotification(const json::Value& data) {
    if (!data.is_object()) return std::nullopt;
    const std::string kind = memberText(data, "kind");
    const auto count = positiveCount(data);
    if (!count) return std::nullopt;
    std::string subject = memberText(data, "subject");
    if (subject.empty()) subject = kNoSubject;
    const std::string n = std::to_string(*count);
    NotificationSpec spec;
    // The kind serves as tag, so a new urgent notice replaces the previous urgent one but leaves a
    // deadlines notice alone.
    spec.tag = kind;
    if (kind == "urgent") {
        const std::string id = memberText(data, "id");
        // Also refuses an empty id, which is what a missing one reads as.
        if (!isPlainLine(id, kMaxNoticeTargetBytes)) return std::nullopt;
        spec.title = *count == 1 ? std::string("Neue dringende E-Mail") : n + " neue dringende E-Mails";
        spec.body = subject;
        spec.target = std::string(kRecordTarget) + id;
        return spec;
    }
    if (kind == "deadlines") {
        spec.title = *count == 1 ? std::string("Morgen fällig: 1 Frist") : "Morgen fällig: " + n + " Fristen";
        // The subject stands for one deadline, so a count of 3 gives the subject and "und 2
        // weitere".
        spec.body = *count == 1 ? subject : subject + " und " + std::to_string(*count - 1) + " weitere";
        spec.target = kDeadlinesTarget;
        return spec;
    }
    return std::nullopt;
}

std::optional<std::string> noticeOpenedData(std::string_view target) {
    JsonWriter w;
    if (target == kDeadlinesTarget) {
        w.beginObject().member("view", "fristen").endObject();
        return w.take();
    }
    if (!target.starts_with(kRecordTarget)) return std::nullopt;
    const std::string_view id = target.substr(kRecordTarget.size());
    // The prefix is already cut off, so the id meets the same limit as when the target was built.
    if (!isPlainLine(id, kMaxNoticeTargetBytes)) return std::nullopt;
    w.beginObject().member("id", id).endObject();
    return w.take();
}

} // namespace qh::shell
