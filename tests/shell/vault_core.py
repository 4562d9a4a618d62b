#!/usr/bin/env python3
"""Stands in for QuellhafenCore in the application test's vault check.

The real core asks the keychain only inside sign-in flows that need mail
servers, so this program speaks the core's side of the pipe instead: it answers
the page's first request, sends `ready`, then one vault save and one vault read
for the same key, and writes the two answers, one JSON line each, to the file
named by QH_VAULT_LOG. It then serves `state` requests until its input ends.
"""
import json
import os
import sys

KEY = "imap:0123456789abcdef0123456789abcdef"
SECRET = os.environ.get("QH_VAULT_SECRET", "geheim")


def send(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def answer(vault_id):
    for line in sys.stdin:
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if msg.get("vaultId") == vault_id:
            return msg
        if msg.get("id"):
            send({"id": msg["id"], "ok": True, "data": {"records": []}})
    return None


def main():
    log = open(os.environ["QH_VAULT_LOG"], "a", encoding="utf-8")
    first = json.loads(sys.stdin.readline())
    send({"id": first["id"], "ok": True, "data": {"records": []}})
    send({"event": "ready", "data": None})
    send({"vaultId": 1, "operation": "save", "account": KEY, "secret": SECRET})
    log.write(json.dumps(answer(1)) + "\n")
    send({"vaultId": 2, "operation": "read", "account": KEY})
    log.write(json.dumps(answer(2)) + "\n")
    log.close()
    answer(0)


if __name__ == "__main__":
    main()
