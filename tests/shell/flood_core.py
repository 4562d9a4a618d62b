#!/usr/bin/env python3
"""Stands in for a misbehaving QuellhafenCore in the application test.

After the page's first request it writes lines that are not JSON objects, the
reply to that request, and then output without any newline until the shell
ends it for passing its limit of unfinished output (the largest line the core
writes, 64 MiB).
"""
import json
import sys

first = json.loads(sys.stdin.readline())
out = sys.stdout.buffer
out.write(b"not json\n[1,2]\n\xff\xfe\x00garbage\n\"text\"\n")
out.write(json.dumps({"id": first["id"], "ok": True, "data": {"records": []}}).encode() + b"\n")
out.flush()
block = b"x" * 65536
while True:
    out.write(block)
    out.flush()
