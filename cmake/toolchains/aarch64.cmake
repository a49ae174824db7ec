# SPDX-License-Identifier: Apache-2.0
# 64-bit ARM (Debian arm64): Debian's cross compiler, the target's libraries from its multiarch
# directory, and qemu-aarch64 for what runs at build and test time.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake \
#       -DDDNS_SYSROOT=build-aarch64/sysroot   (made by scripts/sysroot aarch64 build-aarch64)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DDNS_CROSS_TRIPLET aarch64-linux-gnu)
set(DDNS_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
