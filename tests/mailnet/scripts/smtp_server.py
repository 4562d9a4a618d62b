#!/usr/bin/python3
"""A real SMTP submission server (aiosmtpd) for the tests, on 127.0.0.1:
implicit TLS on one port, STARTTLS with AUTH required on the other. Accepts
the user anna@gmx.de with the password geheim; writes each delivered message
(as received, dot-unstuffed) to OUT/msg-N.eml and prints "delivered N".

Usage: smtp_server.py --pki DIR --out DIR [--ports TLS STARTTLS] [--login-only]
Prints "ports TLS STARTTLS" when both listen."""

import argparse
import asyncio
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
args = parser.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{args.pki}/good.pem", f"{args.pki}/good.key")
    return ctx


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"anna@gmx.de" and auth_data.password == b"geheim"
    return AuthResult(success=ok, handled=False)


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        with open(f"{args.out}/msg-{Store.count}.eml", "wb") as f:
            f.write(envelope.original_content)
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
