#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library alone (-DDDNS_BUILD_CLIENT=OFF -DDDNS_BUILD_DEMO=OFF) against a utility
# library of the device's own, one without the stand-in's log sink, as a device SDK holds it;
# installs it and checks that the install holds the library and its development files only,
# that the stand-in is neither built nor installed nor named, and that a consumer builds
# without libmd's files and runs with the device's library. Then ddns-client is built in the
# same tree against that library, which it leaves the log entries to.
#   external_utillib.sh CXX [FLAGS]
#   DDNS_CONSUMER_CMAKE_ARGS   further arguments for configuring the library and the consumer
#                              (a cross build's toolchain file and sysroot)
set -euo pipefail

cxx="$1"
flags_extra="${2:-}"
read -r -a extra <<<"$flags_extra"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
source_dir="$(cd "$here/../.." && pwd -P)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddns-utillib-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The device's SDK: the library under its SONAME with the development link, and its header.
# Both are the stand-in's without the log sink (UTILLIB_SetLogSink, UTILLIB_SetLogLevel and the
# entries' levels): the header with that part cut out, the library with its functions local.
device="$work/device"
mkdir -p "$device/lib" "$device/include"
sed -e '/^enum UTILLIB_LogLevel {/,/^};/d' \
    -e '/^\/\/ Receives every entry/,/^UTILLIB_API void UTILLIB_SetLogLevel(int level);/d' \
    "$source_dir/utillib/utillib.h" >"$device/include/utillib.h"
! grep -nE 'LogSink|LogLevel|UTILLIB_LOG_' "$device/include/utillib.h" ||
    fail "the device's utillib.h still has the log sink"
printf '{\n  global: *;\n  local: UTILLIB_SetLogSink; UTILLIB_SetLogLevel;\n};\n' >"$work/no-sink.map"
"$cxx" -std=c++17 -shared -fPIC -fvisibility=hidden "${extra[@]}" -I"$source_dir/utillib" \
    "$source_dir/utillib/utillib.cpp" "$source_dir/utillib/utillib_md5.cpp" -pthread \
    -Wl,-soname,libutillib.so.1 -Wl,--version-script="$work/no-sink.map" \
    -o "$device/lib/libutillib.so.1" || fail "building the device's utility library"
ln -s libutillib.so.1 "$device/lib/libutillib.so"
exports="$(readelf --dyn-syms -W "$device/lib/libutillib.so.1")"
! grep -E ' UTILLIB_Set(LogSink|LogLevel)$' <<<"$exports" ||
    fail "the device's libutillib.so exports the log sink"
grep -q ' UTILLIB_SDK_InfoPrint$' <<<"$exports" ||
    fail "the device's libutillib.so lacks UTILLIB_SDK_InfoPrint"

read -r -a cmake_args <<<"${DDNS_CONSUMER_CMAKE_ARGS:-}"
# The tree's programs link against libddns.so, which needs the device's library: a linker with
# a sysroot looks for it under the sysroot only, so its folder is named outright.
tree_link="$flags_extra -Wl,-rpath-link,$device/lib"
cmake -S "$source_dir" -B "$work/build" "${cmake_args[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags_extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$tree_link" -DCMAKE_SHARED_LINKER_FLAGS="$tree_link" \
    -DDDNS_UTILLIB="$device/lib/libutillib.so" -DDDNS_UTILLIB_INCLUDE="$device/include" \
    -DDDNS_BUILD_CLIENT=OFF -DDDNS_BUILD_DEMO=OFF \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "configuring"; }
cmake --build "$work/build" -j"$(nproc)" >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "building"; }
[ ! -e "$work/build/lib/libutillib.so" ] || fail "the stand-in was built"
programs="$(find "$work/build/bin" \( -name ddns-client -o -name demo-server \) 2>/dev/null)"
[ -z "$programs" ] || fail "built without DDNS_BUILD_CLIENT and DDNS_BUILD_DEMO: $programs"
prefix="$work/prefix"
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "installing"; }

libdir="$(dirname "$(find "$prefix" -name 'libddns.so' | head -n1)")"
[ -e "$libdir/libddns.so" ] || fail "libddns.so not installed"
# The library and its development files only: no program, no manual page.
lib="${libdir#"$prefix"/}"
while IFS= read -r f; do
    case "$f" in
    "$lib"/libddns.so | "$lib"/libddns.so.* | "$lib"/libddns_tls.so.*) ;;
    include/ddns/*.h | "$lib"/pkgconfig/ddns.pc | "$lib"/cmake/ddns/*.cmake) ;;
    *) fail "a library-only install holds $f" ;;
    esac
done < <(cd "$prefix" && find . ! -type d -printf '%P\n')
for f in "$lib/pkgconfig/ddns.pc" "$lib/cmake/ddns/ddnsConfig.cmake" include/ddns/ddns.h; do
    [ -e "$prefix/$f" ] || fail "a library-only install lacks $f"
done
leftover="$(find "$prefix" -name 'libutillib*' -o -name 'utillib.h')"
[ -z "$leftover" ] || fail "installed beside the device's utility library: $leftover"
named="$(grep -rl -e utillib "$libdir/pkgconfig" "$libdir/cmake" || true)"
[ -z "$named" ] || fail "the package files name the utility library: $named"
readelf -d "$libdir/libddns.so" | grep -q 'Shared library: \[libutillib\.so\.1\]' ||
    fail "libddns.so does not name libutillib.so.1"

# The consumers see only the installed package and the device's folder: pkg-config finds no
# other .pc file, and no Find module of libmd comes with the package.
link=(-Wl,--as-needed -Wl,-rpath-link,"$device/lib" -Wl,-rpath,"$libdir")
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs ddns)" || fail "pkg-config --cflags --libs ddns"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Werror "${extra[@]}" "$here/consumer/consumer.cpp" -o "$work/consumer-pc" \
    $flags "${link[@]}" || fail "consumer built with: $flags"
# A cross build's prefix becomes one of the roots that the toolchain lets CMake search.
if ((${#cmake_args[@]})); then cmake_args+=(-DCMAKE_FIND_ROOT_PATH="$prefix"); fi
cmake -S "$here/consumer" -B "$work/consumer-build" "${cmake_args[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags_extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags_extra ${link[*]}" >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer-build" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log" >&2; fail "the find_package consumer"; }
for exe in "$work/consumer-pc" "$work/consumer-build/consumer"; do
    LD_LIBRARY_PATH="$device/lib" "$exe" >"$work/run.out" 2>&1 || fail "$exe: $(cat "$work/run.out")"
    grep -q '^consumer ok$' "$work/run.out" || fail "$exe: $(cat "$work/run.out")"
    # The program's own loader lists what it loads (ldd knows only the machine's loaders);
    # under emulation that loader lies in the emulator's root.
    loader="$(readelf -l "$exe" | sed -n 's/.*program interpreter: \(.*\)\]$/\1/p')"
    resolved="$(LD_LIBRARY_PATH="$device/lib" "${QEMU_LD_PREFIX:-}$loader" --list "$exe" |
        sed -n 's/.*libutillib\.so\.1 => \([^ ]*\).*/\1/p')"
    [ "$resolved" = "$device/lib/libutillib.so.1" ] || fail "$exe loads libutillib from '$resolved'"
done

# ddns-client in the same tree (the library stays as built): it links without the sink, which
# the device's library does not have, and runs.
cmake "$work/build" -DDDNS_BUILD_CLIENT=ON >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "configuring with DDNS_BUILD_CLIENT"; }
cmake --build "$work/build" -j"$(nproc)" --target ddns-client >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "building ddns-client without the log sink"; }
client="$work/build/bin/ddns-client"
LD_LIBRARY_PATH="$device/lib" "$client" --version >"$work/run.out" 2>&1 ||
    fail "ddns-client --version: $(cat "$work/run.out")"
grep -q '^ddns-client ' "$work/run.out" || fail "ddns-client --version: $(cat "$work/run.out")"
echo "external utility library test passed"
