#pragma once
// iCalendar text read back by an independent parser (Python's icalendar, run
// as tests/support/read_ics.py): per file the calendar's VERSION, PRODID and
// CALSCALE and its events (uid, dtstamp, start, end, allDay, summary,
// description, alarms with action, trigger in seconds and description).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh::testing {

// Parses each text as one file; fails the test (and returns null) when the
// parser does not accept one.
nlohmann::json readCalendars(const std::vector<std::string>& texts);

} // namespace qh::testing
