#pragma once
// English month and day-of-week abbreviations, as mail dates (RFC 5322) and
// IMAP dates (RFC 3501) write them.

#include <array>
#include <optional>
#include <string_view>

#include "core/base/ascii.hpp"

namespace qh {

inline constexpr std::array<std::string_view, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Sunday first, as struct tm counts the days of the week.
inline constexpr std::array<std::string_view, 7> kWeekdayAbbreviations = {"Sun", "Mon", "Tue", "Wed",
                                                                          "Thu", "Fri", "Sat"};

// The month (1 to 12) whose abbreviation is `name`, ignoring ASCII case.
inline std::optional<int> monthOfAbbreviation(std::string_view name) {
    for (std::size_t i = 0; i < kMonthAbbreviations.size(); ++i)
        if (equalsIgnoreCase(name, kMonthAbbreviations[i])) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// Whether `name` is a day-of-week abbreviation, ignoring ASCII case.
inline bool isWeekdayAbbreviation(std::string_view name) {
    for (const std::string_view day : kWeekdayAbbreviations)
        if (equalsIgnoreCase(name, day)) return true;
    return false;
}

} // namespace qh
