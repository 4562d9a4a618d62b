#!/usr/bin/env python3
"""Stands in for QuellhafenCore in the application test's frame check.

It answers every request with an empty state, sends `ready` after the first
answer (the page is listening by then), and appends each line it reads, as
received, to the file named by QH_CORE_LOG, so the test sees exactly which
requests of the page reached the core.
"""
import json
import os
import sys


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
        if msg.get("id"):
            send({"id": msg["id"], "ok": True, "data": {"records": []}})
        if not ready:
            ready = True
            send({"event": "ready", "data": None})


if __name__ == "__main__":
    main()
