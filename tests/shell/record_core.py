#!/usr/bin/env python3
"""Stands in for QuellhafenCore in the application test's frame, notice and
calendar checks.

It answers every request with an empty state (a `calendar_export` with the
calendar text of QH_CORE_ICS and the number of ids asked for), sends `ready`
after the first answer (the page is listening by then) followed by the
`notice` events listed in QH_CORE_NOTICES (a JSON array of their data), and
appends each line it reads, as received, to the file named by QH_CORE_LOG, so
the test sees exactly which requests of the page reached the core.
"""
import json
import os
import sys
import time


def send(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def main():
    log = open(os.environ["QH_CORE_LOG"], "a", encoding="utf-8")
    ready = False
    for line in sys.stdin:
        log.write(line)
        log.flush()
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if msg.get("id") and msg.get("action") == "calendar_export":
            ids = (msg.get("args") or {}).get("ids")
            count = len(ids) if isinstance(ids, list) else 2
            send({"id": msg["id"], "ok": True, "data": {"ics": os.environ.get("QH_CORE_ICS", ""), "count": count}})
        elif msg.get("id"):
            send({"id": msg["id"], "ok": True, "data": {"records": []}})
        if not ready:
            ready = True
            send({"event": "ready", "data": None})
            for notice in json.loads(os.environ.get("QH_CORE_NOTICES", "[]")):
                # Apart, so that each notification is shown before the next
                # one of its kind replaces it.
                time.sleep(0.5)
                send({"event": "notice", "data": notice})


if __name__ == "__main__":
    main()
