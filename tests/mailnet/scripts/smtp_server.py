#!/usr/bin/python3
"""A real SMTP submission server (aiosmtpd) for the tests, on 127.0.0.1:
implicit TLS on one port, STARTTLS with AUTH required on the other. Accepts
the user anna@gmx.de with the password geheim, or the users given with --user
instead; writes each delivered message (as received, dot-unstuffed) to
OUT/msg-N.eml and prints "delivered N". With --maildirs ROOT each message is
also delivered to ROOT/<local part of each recipient>/Maildir/new, as a mail
server would (Dovecot's homes, whose user names are the local parts).

Usage: smtp_server.py --pki DIR --out DIR [--ports TLS STARTTLS] [--login-only]
                      [--user ADDRESS PASSWORD]... [--maildirs ROOT]
Prints "ports TLS STARTTLS" when both listen."""

import argparse
import asyncio
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--pki", required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--ports", nargs=2, type=int)
parser.add_argument("--login-only", action="store_true")
parser.add_argument("--user", nargs=2, action="append", metavar=("ADDRESS", "PASSWORD"))
parser.add_argument("--maildirs")
args = parser.parse_args()
users = {a.encode(): p.encode() for a, p in (args.user or [("anna@gmx.de", "geheim")])}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{args.pki}/good.pem", f"{args.pki}/good.key")
    return ctx


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and users.get(auth_data.login) == auth_data.password
    return AuthResult(success=ok, handled=False)


def deliver_to_maildir(recipient, count, content):
    """Writes into tmp/, then renames into new/, so the IMAP server never sees
    half a message; the file belongs to the Maildir's owner."""
    maildir = os.path.join(args.maildirs, recipient.split("@")[0].lower(), "Maildir")
    if not os.path.isdir(maildir):
        return
    name = f"{os.getpid()}.D{count}.smtp"
    tmp = os.path.join(maildir, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(content)
    owner = os.stat(maildir)
    os.chown(tmp, owner.st_uid, owner.st_gid)
    os.rename(tmp, os.path.join(maildir, "new", name))


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        with open(f"{args.out}/msg-{Store.count}.eml", "wb") as f:
            f.write(envelope.original_content)
        if args.maildirs:
            for recipient in envelope.rcpt_tos:
                deliver_to_maildir(recipient, Store.count, envelope.original_content)
        print(f"delivered {Store.count}", flush=True)
        return "250 OK queued"


tls_port, starttls_port = args.ports or (free_port(), free_port())
exclude = ["PLAIN"] if args.login_only else []
common = dict(handler=Store(), hostname="127.0.0.1", authenticator=authenticator,
              auth_exclude_mechanism=exclude, server_hostname="localhost")
implicit = Controller(port=tls_port, ssl_context=context(), auth_require_tls=False, **common)
starttls = Controller(port=starttls_port, tls_context=context(), require_starttls=True, auth_require_tls=True,
                      **common)
implicit.start()
starttls.start()
print(f"ports {tls_port} {starttls_port}", flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
implicit.stop()
starttls.stop()
sys.exit(0)
