#!/usr/bin/env bash
# The whole-process import of 400 .eml files by the core (start until
# "ready", four file_import requests of 100 paths each, their replies, the end
# of the process) against `mu index` of the same 400 files, side by side with
# hyperfine. Each run starts without state: the core with no state file, mu
# with a freshly initialised, empty database (the initialisation is not timed).
# Usage: bench/core/import_vs_mu.sh [build folder, default build/rel] [hyperfine options,
#        default --warmup 3 --min-runs 20]
set -euo pipefail

# One import through the core: `drive CORE STATEDIR REQUESTS`. The requests go
# out together once the core is ready; the process ends when its input does.
if [[ ${1:-} == --drive ]]; then
  coproc CORE { exec "$2" --state "$3/state.json" --apple /none/apple-mail.js 2>/dev/null; }
  line=
  until [[ $line == '{"event":"ready"'* ]]; do
    read -r line <&"${CORE[0]}" || exit 1
  done
  cat "$4" >&"${CORE[1]}"
  replies=0
  while ((replies < 4)); do
    read -r line <&"${CORE[0]}" || exit 1
    [[ $line == '{"id":'* ]] || continue
    [[ $line == *'"ok":true'* && $line == *'"added":100'* ]] || exit 1
    replies=$((replies + 1))
  done
  input=${CORE[1]}
  exec {input}>&-
  wait "$CORE_PID"
  exit
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/rel}
shift || true
core=$build/bin/QuellhafenCore
[[ -x $core ]] || { echo "no core at $core (build QuellhafenCore first)" >&2; exit 1; }
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v mu >/dev/null || missing+=(maildir-utils)
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/maildir/cur" "$work/maildir/new" "$work/maildir/tmp"

# 400 varied messages: plain text and HTML, German and English, some with
# quoted-printable bodies. Each file is also linked into a maildir for mu.
subjects=("Ihre Rechnung" "Termin am Donnerstag" "Bestellung versandt" "Rückmeldung Sommersemester"
  "Your flight booking" "Kontoauszug" "Einladung zum Kaffee" "Mahnung")
bodies=(
  "Sehr geehrte Frau Beispiel,\nanbei erhalten Sie Ihre Rechnung über 84,20 EUR. Bitte überweisen Sie den Betrag bis zum 15.03.2026.\nMit freundlichen Grüßen\nIhre Stadtwerke"
  "Hallo Anna,\nkönnen wir den Termin am Donnerstag um 14 Uhr verschieben? Sag mir bis Freitag Bescheid.\nLiebe Grüße\nTom"
  "Dear customer,\nyour parcel is on its way and will arrive tomorrow. Track it at https://tracking.example.com/0034\nKind regards"
  "Liebe Studierende,\ndie Rückmeldung für das Sommersemester ist bis zum 31.01.2026 möglich.\nIhr Studierendensekretariat"
)
for ((i = 0; i < 400; i++)); do
  file=$work/files/nachricht$i.eml
  body=${bodies[i % 4]}
  {
    printf 'From: Absender %d <absender%d@example.org>\r\n' $((i % 37)) $((i % 37))
    printf 'To: Nutzer <nutzer@example.org>\r\n'
    printf 'Subject: %s %d\r\n' "${subjects[i % 8]}" "$i"
    printf 'Message-ID: <import-%d@example.org>\r\n' "$i"
    printf 'Date: Tue, %d Mar 2026 09:%02d:00 +0100\r\n' $((1 + i % 28)) $((i % 60))
    printf 'MIME-Version: 1.0\r\n'
    if ((i % 3 == 0)); then
      printf 'Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>%b</p><p>%s</p></body></html>\r\n' \
        "$body" "$(printf 'Absatz %d. ' $(seq 1 $((i % 40))))"
    else
      printf 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%b\r\n%s\r\n' \
        "$body" "$(printf 'Zeile %d. ' $(seq 1 $((i % 40))))"
    fi
  } >"$file"
  ln "$file" "$work/maildir/cur/$i.import:2,S"
done
for ((r = 0; r < 4; r++)); do
  paths=
  for ((i = r * 100; i < (r + 1) * 100; i++)); do
    paths+="${paths:+,}\"$work/files/nachricht$i.eml\""
  done
  printf '{"id":%d,"action":"file_import","args":{"paths":[%s]}}\n' $((r + 1)) "$paths"
done >"$work/requests"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
options=("$@")
((${#options[@]})) || options=(--warmup 3 --min-runs 20)
hyperfine -N "${options[@]}" \
  --prepare "rm -rf $work/state" \
  -n "core: start, import 400 .eml, reply" "bash $root/bench/core/import_vs_mu.sh --drive $core $work/state $work/requests" \
  --prepare "sh -c 'rm -rf $work/mu && mu init --quiet --muhome=$work/mu --maildir=$work/maildir >/dev/null'" \
  -n "mu index, same 400 files" "mu index --quiet --muhome=$work/mu"
