#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the configure step refuses, and the TLS switch, in configure runs only:
# -DDDNS_TLS=ON without Mbed TLS fails and names the package, AUTO then configures without the
# TLS module, OFF leaves the module out where Mbed TLS is found, ON builds it there; the old
# C++ ABI (_GLIBCXX_USE_CXX11_ABI=0, in the flags or as a definition) fails with the reason.
#   switches.sh BUILD_DIR CXX [FLAGS]
#   BUILD_DIR is the tree under test: where it has the TLS module, Mbed TLS is there to find.
#   DDNS_CONSUMER_CMAKE_ARGS   further arguments for configuring (a cross build's toolchain
#                              file and sysroot)
set -euo pipefail

build_dir="$(cd "$1" && pwd -P)"
cxx="$2"
flags_extra="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
source_dir="$(cd "$here/../.." && pwd -P)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddns-switches-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

read -r -a cmake_args <<<"${DDNS_CONSUMER_CMAKE_ARGS:-}"
# configure DIR ARGUMENT...: configures DIR with the tree's compiler; its output in DIR.log.
configure() {
    local dir="$1"
    shift
    cmake -S "$source_dir" -B "$dir" "${cmake_args[@]}" -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_COMPILER="$cxx" "$@" >"$dir.log" 2>&1
}
# has_tls_target DIR: whether the build system of DIR makes the TLS module.
has_tls_target() {
    # grep reads the whole list: with -q the build tool would die of a closed pipe.
    cmake --build "$1" --target help | grep -w ddns_tls >/dev/null
}

# DDNS_TLS, with Mbed TLS hidden from the find module and then visible.
tls="$work/tls"
hide=-DCMAKE_DISABLE_FIND_PACKAGE_MbedTLS=ON
show=-DCMAKE_DISABLE_FIND_PACKAGE_MbedTLS=OFF
! configure "$tls" -DCMAKE_CXX_FLAGS="$flags_extra" -DDDNS_TLS=ON "$hide" ||
    fail "-DDDNS_TLS=ON configured without Mbed TLS"
grep -q 'libmbedtls-dev' "$tls.log" || fail "-DDDNS_TLS=ON without Mbed TLS: $(cat "$tls.log")"
configure "$tls" -DDDNS_TLS=AUTO "$hide" || fail "-DDDNS_TLS=AUTO without Mbed TLS: $(cat "$tls.log")"
! has_tls_target "$tls" || fail "-DDDNS_TLS=AUTO builds the TLS module without Mbed TLS"
configure "$tls" -DDDNS_TLS=OFF "$show" || fail "-DDDNS_TLS=OFF: $(cat "$tls.log")"
! has_tls_target "$tls" || fail "-DDDNS_TLS=OFF builds the TLS module"
if [ -e "$build_dir/lib/libddns_tls.so.1" ]; then
    configure "$tls" -DDDNS_TLS=ON "$show" || fail "-DDDNS_TLS=ON with Mbed TLS: $(cat "$tls.log")"
    has_tls_target "$tls" || fail "-DDDNS_TLS=ON with Mbed TLS builds no TLS module"
fi
! configure "$tls" -DDDNS_TLS=maybe || fail "-DDDNS_TLS=maybe configured"
grep -q 'DDNS_TLS must be AUTO, ON or OFF' "$tls.log" || fail "-DDDNS_TLS=maybe: $(cat "$tls.log")"

# The old C++ ABI, each way it may come (the configure runs above show the usual ABI passes).
# abi_refused NAME ARGUMENT...: a fresh tree configured with the arguments fails with the reason.
abi_refused() {
    local dir="$work/abi-$1"
    shift
    ! configure "$dir" -DCMAKE_CXX_FLAGS="$flags_extra" "$@" ||
        fail "configured with the old C++ ABI: $*"
    # CMake wraps the message's lines.
    tr -s ' \n' '  ' <"$dir.log" | grep -qF "C++11 ABI (std::__cxx11)" ||
        fail "$*: $(cat "$dir.log")"
}
abi_refused flags -DCMAKE_CXX_FLAGS="$flags_extra -D_GLIBCXX_USE_CXX11_ABI=0"
abi_refused build-type -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -D_GLIBCXX_USE_CXX11_ABI=0"
abi_refused definition -D_GLIBCXX_USE_CXX11_ABI=0
echo "switches test passed"
