#!/usr/bin/env bash
# Builds the library against a utility library of the device's own (here the stand-in of a
# finished build, copied to a folder of its own as a device SDK would hold it), installs it,
# and checks that the stand-in is neither built nor installed nor named, and that a consumer
# builds without libmd's files and runs with the device's library.
#   external_utillib.sh BUILD_DIR CXX [FLAGS]
#   DDNS_CONSUMER_CMAKE_ARGS   further arguments for configuring the library and the consumer
#                              (a cross build's toolchain file and sysroot)
set -euo pipefail

build_dir="$(cd "$1" && pwd -P)"
cxx="$2"
flags_extra="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
source_dir="$(cd "$here/../.." && pwd -P)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddns-utillib-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The device's SDK: the library under its SONAME with the development link, and its header.
device="$work/device"
mkdir -p "$device/lib" "$device/include"
real="$(readlink -f "$build_dir/lib/libutillib.so")"
[ -f "$real" ] || fail "no libutillib.so in $build_dir/lib"
cp "$real" "$device/lib/libutillib.so.1"
ln -s libutillib.so.1 "$device/lib/libutillib.so"
cp "$source_dir/utillib/utillib.h" "$device/include/"

read -r -a cmake_args <<<"${DDNS_CONSUMER_CMAKE_ARGS:-}"
cmake -S "$source_dir" -B "$work/build" "${cmake_args[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags_extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags_extra" -DCMAKE_SHARED_LINKER_FLAGS="$flags_extra" \
    -DDDNS_UTILLIB="$device/lib/libutillib.so" -DDDNS_UTILLIB_INCLUDE="$device/include" \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "configuring"; }
cmake --build "$work/build" -j"$(nproc)" >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "building"; }
[ ! -e "$work/build/lib/libutillib.so" ] || fail "the stand-in was built"
prefix="$work/prefix"
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "installing"; }

libdir="$(dirname "$(find "$prefix" -name 'libddns.so' | head -n1)")"
[ -e "$libdir/libddns.so" ] || fail "libddns.so not installed"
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
read -r -a extra <<<"$flags_extra"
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
echo "external utility library test passed"
