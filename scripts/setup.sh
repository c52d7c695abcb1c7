#!/usr/bin/env bash
# Installs what the project needs to build and test (Debian; run as root or with sudo).
# Safe to run again: packages already present are skipped.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libsqlite3-dev sqlite3 python3 valgrind time strace
  nlohmann-json3-dev zlib1g-dev pkg-config dpkg-dev file pandoc man-db tmux lintian
  python3-dev pybind11-dev python3-numpy python3-pandas python3-dask python3-distributed
  python3-pytest python3-openpyxl chromium libreoffice-calc-nogui postgresql
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
