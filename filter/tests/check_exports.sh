#!/usr/bin/env bash
# Compares the dynamic symbols the library defines with the checked-in list.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^$' | sort)
if ! diff <(sort "$expected") <(echo "$actual"); then
  echo "exported symbols of $library differ from $expected (< expected, > actual)" >&2
  exit 1
fi
