#!/usr/bin/env python3
"""Reads iCalendar files with an independent parser and prints what it saw
as one JSON object: per file the calendar's properties and its events."""
import json
import sys

from icalendar import Calendar


def text(component, name):
    value = component.get(name)
    return None if value is None else str(value)


def event(component):
    start = component.get("dtstart").dt
    end = component.get("dtend").dt
    alarms = []
    for alarm in component.walk("VALARM"):
        alarms.append({
            "action": text(alarm, "action"),
            "trigger": alarm.get("trigger").dt.total_seconds(),
            "description": text(alarm, "description"),
        })
    return {
        "uid": text(component, "uid"),
        "dtstamp": component.get("dtstamp").dt.isoformat(),
        "start": start.isoformat(),
        "end": end.isoformat(),
        "allDay": not hasattr(start, "hour") and not hasattr(end, "hour"),
        "summary": text(component, "summary"),
        "description": text(component, "description"),
        "alarms": alarms,
    }


def main():
    files = []
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            calendar = Calendar.from_ical(f.read())
        files.append({
            "version": text(calendar, "version"),
            "prodid": text(calendar, "prodid"),
            "calscale": text(calendar, "calscale"),
            "events": [event(e) for e in calendar.walk("VEVENT")],
        })
    json.dump(files, sys.stdout)


main()
