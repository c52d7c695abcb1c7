#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it as someone outside
# this tree would: the installed qad finds the installed filter, no installed
# file names the build or source tree, each installed header compiles alone,
# the examples build through find_package and through pkg-config and print
# the expected dump of the bundled sample, the manual page renders, and the
# Debian package holds the same files and declares its dependencies.
#   scripts/install_check.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
sample=$root/samples/contacts.qad
expected=$root/examples/contacts.expected

fail() {
  echo "install check: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name libvs_qad.so.0 -printf '%h\n')
[ -n "$libdir" ] || fail "libvs_qad.so.0 not installed"
[[ $(readlink "$libdir/libvs_qad.so.0") == libvs_qad.so.0.*.* ]] ||
  fail "libvs_qad.so.0 is not a link to the versioned library libvs_qad.so.0.N.M"
objdump -p "$libdir/libvs_qad.so.0" | grep -q 'SONAME *libvs_qad.so.0$' || fail "no SONAME libvs_qad.so.0"
for f in bin/qad include/qad/vwqad.h include/qad/host/document.h share/man/man1/qad.1 \
  share/doc/qad/docs/host.md share/doc/qad/docs/qad.md share/doc/qad/docs/python.md \
  share/doc/qad/docs/performance.md; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

echo "-- no installed file names the build or the source tree"
if grep -rlaF -e "$build" -e "$root" "$prefix"; then fail "the files above name $build or $root"; fi
readelf -d "$prefix/bin/qad" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./' || fail "qad has no \$ORIGIN RUNPATH"

echo "-- the installed documentation's links reach installed files"
while IFS= read -r md; do
  { grep -o '](\([^)#]*\)' "$md" || true; } | sed 's/^](//' | { grep -v '://' || true; } |
    while IFS= read -r link; do
      [ -e "$(dirname "$md")/$link" ] || fail "${md#"$prefix"/} links $link, which is not installed"
    done
done < <(find "$prefix/share/doc/qad" -name '*.md')

echo "-- the installed qad finds the installed filter"
env -u QAD_FILTER "$prefix/bin/qad" --version
env -u QAD_FILTER "$prefix/bin/qad" export "$sample" -f csv -o "$work/sample.csv"
[ -s "$work/sample.csv" ] || fail "qad export wrote nothing"

check_python() {  # check_python ROOT: its Python package, if any, reads the sample
  local module
  module=$(find "$1" -name '_qad*.so' | head -1)
  [ -n "$module" ] || return 0
  (cd "$work" && env -u QAD_FILTER PYTHONPATH="$(dirname "$(dirname "$module")")" /usr/bin/python3 -c \
    "import qad, sys; print(len(qad.open(sys.argv[1])), 'records')" "$sample") ||
    fail "the Python package under $1 cannot read $sample"
}
echo "-- the installed Python package finds the installed filter"
check_python "$prefix"

echo "-- each installed header compiles alone, with include/ alone on the include path"
for header in "$prefix"/include/qad/*.h "$prefix"/include/qad/host/*.h; do
  printf '#include <%s>\n' "${header#"$prefix"/include/}" >"$work/header.cpp"
  c++ -std=c++20 -fsyntax-only -I"$prefix/include" "$work/header.cpp" ||
    fail "$header does not compile alone"
done
cc -std=c99 -pedantic -fsyntax-only -x c "$prefix/include/qad/vwqad.h" || fail "vwqad.h is not C"

check_dump() {  # check_dump PROGRAM HOW
  diff -u "$expected" <("$1" "$sample" "$libdir/libvs_qad.so.0") >"$work/diff" ||
    { cat "$work/diff"; fail "$(basename "$1") built through $2 printed other than $expected"; }
}

echo "-- the examples, through find_package"
cmake -S "$prefix/share/doc/qad/examples" -B "$work/examples" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/examples" >/dev/null
check_dump "$work/examples/dump_c" find_package
check_dump "$work/examples/dump_cpp" find_package
# Given no path, the C++ host library finds the filter of the package it was
# built with, wherever that was installed.
diff -u "$expected" <(cd / && env -u QAD_FILTER "$work/examples/dump_cpp" "$sample") >"$work/diff" ||
  { cat "$work/diff"; fail "dump_cpp without a filter path does not find the installed filter"; }

echo "-- the examples, through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c11 -Wall -Wextra -Werror "$prefix/share/doc/qad/examples/dump.c" \
  $(pkg-config --cflags vs_qad) -ldl -o "$work/dump_c"
# qad_host.pc's Cflags carry -std=c++20: the compiler's default is not enough.
c++ -Wall -Wextra -Werror "$prefix/share/doc/qad/examples/dump.cpp" \
  $(pkg-config --cflags --libs qad_host) -o "$work/dump_cpp"
check_dump "$work/dump_c" pkg-config
check_dump "$work/dump_cpp" pkg-config
# A host may also link the filter: the Libs line gives it.
printf '#include <qad/vwqad.h>\nint main(void) { RoutineTable t; VwGetRtns(t, VW_RTN_COUNT); return !t[0]; }\n' \
  >"$work/linked.c"
cc "$work/linked.c" $(pkg-config --cflags --libs vs_qad) -Wl,-rpath,"$libdir" -o "$work/linked"
"$work/linked" || fail "a program linked through pkg-config --libs vs_qad does not run"
[ "$(pkg-config --variable=filter vs_qad)" = "$libdir/libvs_qad.so.0" ] || fail "vs_qad.pc: wrong filter"

echo "-- the manual page"
MANWIDTH=80 man -l "$prefix/share/man/man1/qad.1" 2>"$work/man.err" | grep -q '^NAME' ||
  fail "qad.1 does not render"
# Layout warnings (a table too wide for 80 columns) are shown, not fatal.
[ ! -s "$work/man.err" ] || sed 's/^/install check: qad.1 at 80 columns: /' "$work/man.err" >&2

echo "-- the Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/deb/qad_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "$deb declares no library dependencies"
dpkg-deb -x "$deb" "$work/deb-root"
for f in usr/bin/qad usr/share/man/man1/qad.1 usr/include/qad/vwqad.h; do
  [ -e "$work/deb-root/$f" ] || fail "$deb lacks /$f"
done
find "$work/deb-root" -name libvs_qad.so.0 | grep -q . || fail "$deb lacks libvs_qad.so.0"
grep -q '^prefix=/usr$' "$(find "$work/deb-root" -name vs_qad.pc)" || fail "$deb: vs_qad.pc not for /usr"
if grep -rlaF -e "$build" -e "$root" "$work/deb-root"; then fail "$deb names the build tree"; fi
check_python "$work/deb-root"
echo "install check: passed ($(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends))"
