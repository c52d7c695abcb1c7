#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it as someone outside
# this tree would: the installed qad finds the installed filter, no installed
# file names the build or source tree, each installed header compiles alone,
# the examples build through find_package and through pkg-config and print
# the expected dump of the bundled sample, the manual page renders, and the
# Debian packages are split as Debian splits a library, each with its
# copyright, declared dependencies and no lintian error, and install with
# dpkg into an empty root where the packaged qad reads the sample.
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
for f in bin/qad include/qad/vwqad.h include/qad/host/document.h share/man/man1/qad.1.gz \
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
  [ -n "$(find "$1" -name 'libqad_sqlite.so')" ] || return 0
  (cd "$work" && env -u QAD_FILTER PYTHONPATH="$(dirname "$(dirname "$module")")" /usr/bin/python3 -c \
    "import qad, sqlite3, sys; db = sqlite3.connect(':memory:'); db.enable_load_extension(True)
db.load_extension(qad.sqlite_extension()); assert qad.sqlite_extension().startswith(sys.argv[2])
print(db.execute('SELECT count(*) FROM qad(?)', (sys.argv[1],)).fetchone()[0], 'records through SQL')" \
    "$sample" "$1") || fail "the Python package under $1 does not find the SQLite extension under it"
}
echo "-- the installed Python package finds the installed filter and SQLite extension"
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

# The package names the installed SQLite extension, when there is one.
if [ -e "$prefix/lib/qad/libqad_sqlite.so" ]; then
  mkdir -p "$work/sqlite_target"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(find_sqlite CXX)' \
    'find_package(qad CONFIG REQUIRED)' 'file(GENERATE OUTPUT module CONTENT $<TARGET_FILE:qad::sqlite>)' \
    >"$work/sqlite_target/CMakeLists.txt"
  cmake -S "$work/sqlite_target" -B "$work/sqlite_target/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  [ "$(cat "$work/sqlite_target/build/module")" = "$prefix/lib/qad/libqad_sqlite.so" ] ||
    fail "find_package(qad) gives no qad::sqlite naming the installed extension"
fi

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
MANWIDTH=80 man -l "$prefix/share/man/man1/qad.1.gz" 2>"$work/man.err" | grep -q '^NAME' ||
  fail "qad.1 does not render"
# Layout warnings (a table too wide for 80 columns) are shown, not fatal.
[ ! -s "$work/man.err" ] || sed 's/^/install check: qad.1 at 80 columns: /' "$work/man.err" >&2

echo "-- the Debian packages"
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
if grep -q "CMake Warning" "$work/cpack.log"; then cat "$work/cpack.log"; fail "cpack warns"; fi
deb_of() {  # deb_of PACKAGE: the file of the package built
  ls "$work"/deb/"$1"_*.deb 2>/dev/null || fail "cpack made no package $1"
}
runtime=$(deb_of libvs-qad0)
dev=$(deb_of libvs-qad-dev)
tool=$(deb_of qad)
debs=("$runtime" "$dev" "$tool")
python=$(ls "$work"/deb/python3-qad_*.deb 2>/dev/null || true)
[ -z "$python" ] || debs+=("$python")
contents() {  # contents DEB: its files, one a line (./usr/...)
  dpkg-deb -c "$1" >"$work/contents" && awk '{print $6}' "$work/contents"
}
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  contents "$deb" | grep -qx "\./usr/share/doc/$name/copyright" || fail "$name has no copyright file"
  if contents "$deb" | grep -q qadwrite; then fail "$name holds qadwrite"; fi
  if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
      { cat "$work/lintian.log"; fail "lintian finds errors in $name"; }
  fi
done
command -v lintian >/dev/null || echo "install check: lintian is not installed: packages not linted" >&2

has() {  # has DEB PATH: the package holds PATH
  contents "$1" | grep -qxF "./$2" || fail "$(basename "$1") lacks /$2"
}
depends_on() {  # depends_on DEB WHAT: its Depends name WHAT
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$2" ||
    fail "$(basename "$1") does not depend on $2: $(dpkg-deb -f "$1" Depends)"
}
has "$runtime" usr/lib/libvs_qad.so.0
if contents "$runtime" | grep -q 'libvs_qad\.so$\|usr/include'; then
  fail "$(basename "$runtime") holds development files"
fi
[ "$(dpkg-deb -I "$runtime" shlibs)" = "libvs_qad 0 libvs-qad0 (>= 0.1)" ] ||
  fail "libvs-qad0's shlibs: $(dpkg-deb -I "$runtime" shlibs)"
dpkg-deb -I "$runtime" triggers | grep -qx 'activate-noawait ldconfig' || fail "libvs-qad0 runs no ldconfig"
for f in usr/lib/libvs_qad.so usr/include/qad/vwqad.h usr/include/qad/host/document.h \
  usr/lib/libqad_host.a usr/lib/cmake/qad/qadConfig.cmake usr/lib/pkgconfig/vs_qad.pc; do
  has "$dev" "$f"
done
depends_on "$dev" "libvs-qad0 (= $(dpkg-deb -f "$dev" Version))"
for f in usr/bin/qad usr/share/man/man1/qad.1.gz; do has "$tool" "$f"; done
depends_on "$tool" "libvs-qad0 (>= 0.1)"
depends_on "$tool" "$(dpkg-deb -f "$tool" Depends | tr ',' '\n' | sed 's/^ *//' | grep '^libc6 ')"
for format in CSV TSV "JSON Lines" SQLite "SQL statements" xlsx "web page" Markdown "terminal table"; do
  dpkg-deb -f "$tool" Description | tr '\n' ' ' | sed 's/  */ /g' | grep -qF "$format" ||
    fail "qad's description does not name $format"
done
if [ -n "$python" ]; then
  for d in python3-numpy python3-pandas "libvs-qad0 (>= 0.1)"; do depends_on "$python" "$d"; done
fi

echo "-- the Debian packages, installed with dpkg into an empty root"
root=$work/deb-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root has no shell: the packages' scripts, which do nothing, run outside it.
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
  --log=/dev/null -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-query --root="$root" -W -f='${Status}' "$name" | grep -q "install ok installed" ||
    fail "$name is not installed in $root"
done
if readelf -d "$root/usr/bin/qad" | grep -q 'RUNPATH\|RPATH'; then fail "/usr/bin/qad has a RUNPATH"; fi
grep -q '^prefix=/usr$' "$root/usr/lib/pkgconfig/vs_qad.pc" || fail "vs_qad.pc is not for /usr"
if grep -rlaF -e "$build" -e "$root" "$root/usr"; then fail "the packages name the build tree"; fi
# The system's library path, as the root's own: the filter is found by name.
env -u QAD_FILTER LD_LIBRARY_PATH="$root/usr/lib" "$root/usr/bin/qad" export "$sample" -o "$work/deb.csv"
cmp -s "$work/deb.csv" "$work/sample.csv" || fail "the packaged qad writes other CSV than the installed one"
LD_LIBRARY_PATH="$root/usr/lib" check_python "$root"
echo "install check: passed ($(cd "$work/deb" && ls ./*.deb | tr '\n' ' '); qad: Depends: $(dpkg-deb -f "$tool" Depends))"
