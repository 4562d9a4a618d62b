#!/usr/bin/python3
"""A mail server that plays one script on one connection, for protocol tests.

Usage: scripted_server.py --pki DIR [--cert STEM] [--tls {none,implicit,tls10}] [--host ADDR] SCRIPT
Prints the port it listens on (default 127.0.0.1) as the first line of its output.

Script lines (one per line, '#' starts a comment line):
  S: text          send text and CR LF
  C: text          read one line and compare it (a trailing '*' matches any rest)
  FETCH: head | s  send "* head BODY[]<0> {n}", a small message with subject s, ")"
  REPEAT n: text   send text and CR LF n times
  SEGMENT: a || b  send the lines a and b (each with CR LF) in one write
  BIGFETCH n: head | size
                   send "* head BODY[]<0> {size}", a message of size bytes, ")"
                   n times
  UIDS n: first count
                   send n lines "* SEARCH" with the UIDs first .. first+count-1
  FILL n: text     send text, n bytes 'x' and CR LF
  STREAM           send bytes without a line end until the client goes
  DRIP: text       send text one byte per second
  STARTTLS         upgrade the connection to TLS (server side)
  DATA             read message lines up to the lone dot; print them on stdout
  HOLD             take whatever arrives, answer nothing, until the client goes
  MARK             print "mark" on standard output (the test waits for it)
  CLOSE            close the connection at once
After the last line the server waits for the client to close; a line that does
not match, or anything the client sends after the last line, makes it print
"MISMATCH" on standard error and exit with status 3."""

import argparse
import socket
import ssl
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--pki", required=True)
parser.add_argument("--cert", default="good")
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--tls", default="implicit", choices=["none", "implicit", "tls10"])
parser.add_argument("script")
args = parser.parse_args()


def context(tls10=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{args.pki}/{args.cert}.pem", f"{args.pki}/{args.cert}.key")
    if tls10:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
    return ctx


class Peer:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("latin-1")

    def wait_closed(self):
        self.sock.settimeout(120)
        try:
            extra = self.buffer + self.sock.recv(65536)
        except (OSError, ssl.SSLError):
            return
        if extra:
            print(f"MISMATCH: unexpected {extra[:200]!r}", file=sys.stderr)
            sys.exit(3)


def message(subject):
    if subject == "-":  # the core's own code mail: never a message
        return b"X-Quellhafen-Verification: 1\r\nSubject: Code\r\n\r\nx\r\n"
    return (f"From: Anna <anna@example.org>\r\nSubject: {subject}\r\n"
            f"Date: Sat, 02 Mar 2024 14:03:09 +0100\r\n\r\nHallo, {subject}.\r\n").encode()


def big_message(size):
    head = b"From: Anna <anna@example.org>\r\nSubject: Gross\r\n\r\n"
    line = b"Hallo, hier ist viel Text. " * 3 + b"\r\n"
    body = line * (size // len(line) + 1)
    return head + body[:size - len(head)]


def play(peer, lines):
    for raw in lines:
        if not raw.strip() or raw.startswith("#"):
            continue
        op, _, text = raw.partition(": ")
        if raw in ("STREAM", "STARTTLS", "CLOSE", "DATA", "MARK", "HOLD"):
            op = raw
        if op == "S":
            peer.send(text.encode("latin-1") + b"\r\n")
        elif op == "C":
            got = peer.line()
            ok = got is not None and (got == text or (text.endswith("*") and got.startswith(text[:-1])))
            if not ok:
                print(f"MISMATCH: expected {text!r}, got {got!r}", file=sys.stderr)
                sys.exit(3)
        elif op == "FETCH":
            head, _, subject = text.partition(" | ")
            body = message(subject)
            peer.send(f"* {head} BODY[]<0> {{{len(body)}}}\r\n".encode() + body + b")\r\n")
        elif op.startswith("REPEAT "):
            peer.send((text.encode("latin-1") + b"\r\n") * int(op.split()[1]))
        elif op == "SEGMENT":
            peer.send(b"".join(part.strip().encode("latin-1") + b"\r\n" for part in text.split("||")))
        elif op.startswith("BIGFETCH "):
            head, _, size = text.partition(" | ")
            body = big_message(int(size))
            response = f"* {head} BODY[]<0> {{{len(body)}}}\r\n".encode() + body + b")\r\n"
            for _ in range(int(op.split()[1])):
                peer.send(response)
        elif op.startswith("UIDS "):
            first, count = (int(x) for x in text.split())
            line = ("* SEARCH " + " ".join(str(u) for u in range(first, first + count))).encode() + b"\r\n"
            for _ in range(int(op.split()[1])):
                peer.send(line)
        elif op.startswith("FILL "):
            peer.send(text.encode("latin-1") + b"x" * int(op.split()[1]) + b"\r\n")
        elif op == "STREAM":
            block = b"x" * 65536
            while True:
                peer.send(block)
        elif op == "DRIP":
            for byte in text.encode("latin-1"):
                peer.send(bytes([byte]))
                time.sleep(1)
        elif op == "STARTTLS":
            peer.sock = context().wrap_socket(peer.sock, server_side=True)
        elif op == "DATA":
            while (got := peer.line()) not in (".", None):
                print(got, flush=True)
        elif op == "HOLD":
            while peer.sock.recv(65536):
                pass
            return
        elif op == "MARK":
            print("mark", flush=True)
        elif op == "CLOSE":
            peer.sock.close()
            return
        else:
            print(f"bad script line {raw!r}", file=sys.stderr)
            sys.exit(2)
    peer.wait_closed()


def main():
    with open(args.script, encoding="utf-8") as f:
        lines = f.read().splitlines()
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((args.host, 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(120)
    conn, _ = listener.accept()
    listener.close()
    try:
        if args.tls != "none":
            conn = context(args.tls == "tls10").wrap_socket(conn, server_side=True)
        play(Peer(conn), lines)
    except (OSError, ssl.SSLError):
        pass  # the client gave up; its own result is what the test checks


main()
