#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and builds small consumers against it, once
# through pkg-config and once through find_package(ddns), then runs them.
#   run.sh BUILD_DIR CXX [FLAGS]
# FLAGS are added to every consumer compile and link (a sanitizer build's libraries need them).
set -euo pipefail

build_dir="$1"
cxx="$2"
read -r -a extra <<<"${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddns-install-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install"
}

libdir="$(dirname "$(find "$prefix" -name 'libddns.so' | head -n1)")"
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "libddns.so not installed"
for f in libddns.so libutillib.so; do [ -e "$libdir/$f" ] || fail "$f not installed"; done
soname="$(readelf -d "$libdir/libddns.so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')"
[[ "$soname" =~ ^libddns\.so\.[0-9]+$ ]] || fail "SONAME of libddns.so is '$soname'"
[ -e "$libdir/$soname" ] || fail "$soname link not installed"
for h in ddns.h ddns_export.h base_ddns.h ddns_manager.h PFHelper.h base64.h utillib.h; do
    [ -f "$prefix/include/$h" ] || fail "include/$h not installed"
done
for h in ddns_worker.h ddns_reply.h pf_log.h; do
    [ ! -e "$prefix/include/$h" ] || fail "internal header $h installed"
done
"$prefix/bin/ddns-client" --version | grep -q '^ddns-client ' || fail "installed ddns-client"

# Every installed header compiles on its own against the installed tree.
for h in "$prefix"/include/*.h; do
    printf '#include "%s"\n' "$(basename "$h")" >"$work/one.cpp"
    "$cxx" -std=c++17 -fsyntax-only -Wall -Werror "${extra[@]}" -I"$prefix/include" "$work/one.cpp" ||
        fail "$(basename "$h") does not compile on its own"
done

# pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs ddns)" || fail "pkg-config --cflags --libs ddns"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Werror "${extra[@]}" "$here/consumer/consumer.cpp" -o "$work/consumer-pc" \
    $flags || fail "consumer built with: $flags"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc" || fail "consumer built with pkg-config"

# find_package(ddns).
cmake -S "$here/consumer" -B "$work/consumer-build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${3:-}" -DCMAKE_EXE_LINKER_FLAGS="${3:-}" \
    >"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    fail "configuring the find_package consumer"
}
cmake --build "$work/consumer-build" >>"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    fail "building the find_package consumer"
}
"$work/consumer-build/consumer" || fail "consumer built with find_package"
echo "install test passed"
