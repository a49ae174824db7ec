# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM, hard-float (Debian armhf): Debian's cross compiler, the target's libraries from
# a sysroot, and qemu-arm for what runs at build and test time.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake \
#       -DDDNS_SYSROOT=build-armhf/sysroot   (made by scripts/sysroot armhf build-armhf)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DDNS_CROSS_TRIPLET arm-linux-gnueabihf)
set(DDNS_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
