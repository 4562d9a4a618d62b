#pragma once
// The desktop notification for the core's `notice` event, and the page event
// `notice_opened` that a click on one becomes.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_reader.hpp"
#include "shell/platform.hpp"

namespace qh::shell {

// The notification for the `data` of a `notice` event: kind "urgent" (new
// urgent mail; its target is the first record) or "deadlines" (deadlines due
// tomorrow; its target is the deadlines view). None for any other kind, a
// count that is not a positive integer, or an urgent notice without a usable
// record id.
std::optional<NotificationSpec> noticeNotification(const json::Value& data);

// The data of `notice_opened` (a JSON object text) for a notification's
// target, or none when the target is not one noticeNotification sets (a
// click target can also come from outside the application).
std::optional<std::string> noticeOpenedData(std::string_view target);

} // namespace qh::shell
