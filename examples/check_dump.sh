#!/usr/bin/env bash
# Runs an example host on a database and compares what it prints with the
# expected dump. Usage: check_dump.sh PROGRAM DATABASE FILTER EXPECTED
set -euo pipefail
program=$1 database=$2 filter=$3 expected=$4
if ! diff -u "$expected" <("$program" "$database" "$filter"); then
  echo "$(basename "$program") printed other than $expected (- expected, + printed)" >&2
  exit 1
fi
