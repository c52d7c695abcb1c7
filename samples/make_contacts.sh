#!/usr/bin/env bash
# Rebuilds samples/contacts.qad from contacts.schema and contacts.csv with the
# project's own writer. Usage: samples/make_contacts.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cmake -S "$here/.." -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target qadwrite >/dev/null
"$build/writer/qadwrite" csv "$here/contacts.schema" "$here/contacts.csv" \
  --version 4 --date-style 9 --time-style 1 --currency '$' --currency-pos 1 \
  --money-decimals 2 -o "$here/contacts.qad"
echo "wrote $here/contacts.qad"
