"""A full store of worst-case records: 16 accounts and 1600 records whose text
members sit at their byte limits and are made of <, > and &, which the core's
JSON writer escapes to six bytes each. Used by the application test and the
application benchmark."""
import json
import sys
import time

# Byte limits of the stored texts (record intake and analysis).
RECORD_LIMITS = {"localId": 650, "messageId": 990, "subject": 540, "sender": 390, "summary": 340,
                 "excerpt": 1900, "evidence": 320}


def hostile(n, salt):
    return ("<>&" * (n // 3 + 2))[salt % 3:salt % 3 + n]


def worst_state(now=None):
    """The state file's model; accounts inactive, records imported, so no
    synchronisation pass touches it."""
    now = time.time() if now is None else now
    accounts = [{
        "imapServer": hostile(253, a), "imapPort": 993, "imapUsername": hostile(254, a), "id": "%032d" % a,
        "provider": "imap", "email": hostile(254, a), "label": hostile(100, a), "active": False,
        "last": "0001-01-01T00:00:00Z", "error": "imap_login", "sourceId": hostile(620, a),
        "revision": 1, "cursor": {"validity": 1, "uid": 1}, "limited": True} for a in range(16)]
    records = []
    for i in range(1600):
        r = {"id": "%032x" % (i + 1), "account": "import"}
        r.update({k: hostile(n, i) for k, n in RECORD_LIMITS.items()})
        r.update({"date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - i * 3600)), "category": "beruf",
                  "action": "Frist und nächsten Schritt im Original prüfen", "deadline": "2026-12-24",
                  "status": "open"})
        records.append(r)
    return {"version": 1, "accounts": accounts, "records": records}


if __name__ == "__main__":
    # worst_store.py PATH: writes the state file (as the core would read it).
    with open(sys.argv[1], "w") as f:
        json.dump(worst_state(), f, ensure_ascii=False, separators=(",", ":"))
