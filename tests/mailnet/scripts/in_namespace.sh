#!/bin/sh
# Runs a command in a private network and mount namespace: only a loopback
# interface, and an /etc/hosts that maps the provider's host names, the WEB.DE
# preset's IMAP host and the test host imap.example.test to it.
# Exits with 77 (skipped) where namespaces cannot be made.
set -eu
hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
printf '127.0.0.1 localhost imap.gmx.net mail.gmx.net imap.web.de imap.example.test\n::1 localhost\n' > "$hosts"
if ! unshare --net --mount --propagation private true 2>/dev/null; then
  echo "no network namespaces here" >&2
  exit 77
fi
unshare --net --mount --propagation private sh -c \
  'ip link set lo up && mount --bind "$0" /etc/hosts && QH_MAILNET_NAMESPACE=1 exec "$@"' "$hosts" "$@"
