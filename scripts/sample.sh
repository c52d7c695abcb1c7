#!/usr/bin/env bash
# Builds the project and exports the bundled sample database as CSV.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)" --target qad vs_qad >/dev/null
build/tool/qad info samples/contacts.qad
echo
build/tool/qad export samples/contacts.qad -f table
