#!/usr/bin/env bash
# Fails when a command that `qad --help` lists has no section of its own in
# the manual page (docs/qad.md describes each command under "### `qad NAME ...`").
# Usage: check_man_page.sh QAD MAN_PAGE
set -euo pipefail
qad=$1 page=$2
commands=$("$qad" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {on = 0}')
[ -n "$commands" ] || { echo "no commands found in qad --help" >&2; exit 1; }
missing=0
for command in $commands; do
  if ! grep -Eq "^\.SS .*qad $command( |\\\\f|$)" "$page"; then
    echo "$page: no section for 'qad $command' (add one to docs/qad.md)" >&2
    missing=1
  fi
done
exit "$missing"
