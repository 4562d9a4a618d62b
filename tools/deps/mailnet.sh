#!/usr/bin/env bash
# The Dovecot package starts a system service on install; the tests run their
# own instances on their own ports, so the system one is stopped and disabled.
set -euo pipefail
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled dovecot >/dev/null 2>&1; then
  systemctl disable --now dovecot >/dev/null 2>&1 || true
fi
if [ -f /run/dovecot/master.pid ]; then
  kill "$(cat /run/dovecot/master.pid)" 2>/dev/null || true
fi
