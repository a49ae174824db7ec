# SPDX-License-Identifier: Apache-2.0
# 32-bit little-endian MIPS (Debian mipsel): Debian's cross compiler, the target's libraries
# from a sysroot, and qemu-mipsel for what runs at build and test time.
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel.cmake \
#       -DDDNS_SYSROOT=build-mipsel/sysroot   (made by scripts/sysroot mipsel build-mipsel)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(DDNS_CROSS_TRIPLET mipsel-linux-gnu)
set(DDNS_CROSS_EMULATOR qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
