# SPDX-License-Identifier: Apache-2.0
# Shared part of the toolchain files: Debian's cross compilers for DDNS_CROSS_TRIPLET (they
# bring the target's C and C++ runtime under /usr/<triplet>) and the target's other libraries
# and CMake packages from a sysroot, DDNS_SYSROOT (or $DDNS_SYSROOT). scripts/sysroot makes one
# from Debian's packages without installing them; a full sysroot (a Buildroot staging folder,
# a Yocto recipe's sysroot) serves as well.
#
# What runs at build and test time runs under qemu-user with DDNS_QEMU_PREFIX as its root
# (default: the sysroot): the target's loader and libraries are looked for there first.
# scripts/sysroot makes one (qemu-root/) that holds the cross compiler's runtime beside the
# sysroot's libraries, so that the loader and the C library always come from one build.
set(CMAKE_C_COMPILER ${DDNS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DDNS_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DDNS_CROSS_TRIPLET})
set(CMAKE_STRIP ${DDNS_CROSS_TRIPLET}-strip CACHE FILEPATH "")

if(NOT DDNS_SYSROOT AND DEFINED ENV{DDNS_SYSROOT})
  set(DDNS_SYSROOT "$ENV{DDNS_SYSROOT}")
endif()
if(NOT DDNS_SYSROOT OR NOT IS_DIRECTORY "${DDNS_SYSROOT}")
  message(FATAL_ERROR "DDNS_SYSROOT ('${DDNS_SYSROOT}') names no folder: give the target's "
    "sysroot (scripts/sysroot ARCH DIR makes DIR/sysroot)")
endif()
get_filename_component(DDNS_SYSROOT "${DDNS_SYSROOT}" ABSOLUTE)
if(NOT DDNS_QEMU_PREFIX)
  set(DDNS_QEMU_PREFIX "${DDNS_SYSROOT}")
endif()
# The projects of CMake's own checks read this file again and need the same folders: a
# try_compile gets them as variables, a whole test project (check_ipo_supported's) only
# through the environment.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DDNS_SYSROOT DDNS_QEMU_PREFIX)
set(ENV{DDNS_SYSROOT} "${DDNS_SYSROOT}")

# The compiler looks in the sysroot for headers and libraries (and still finds its own
# runtime); the linker finds there the libraries that the sysroot's libraries need.
set(CMAKE_SYSROOT "${DDNS_SYSROOT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${DDNS_SYSROOT}/usr/lib/${DDNS_CROSS_TRIPLET}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${DDNS_SYSROOT}/usr/lib/${DDNS_CROSS_TRIPLET}")

find_program(DDNS_CROSS_EMULATOR_PATH ${DDNS_CROSS_EMULATOR})
if(DDNS_CROSS_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DDNS_CROSS_EMULATOR_PATH} -L ${DDNS_QEMU_PREFIX})
else()
  # Building still works; test discovery and the tests need the emulator (qemu-user).
  message(WARNING "${DDNS_CROSS_EMULATOR} not found: install qemu-user to run the tests")
endif()

# Libraries, headers and packages of the target only: the sysroot (CMAKE_SYSROOT is searched
# first) and the cross compiler's /usr/<triplet>, never the build machine's own. Programs are
# the build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${DDNS_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (CMake's FindPkgConfig and what the build runs) reads the sysroot's .pc files
# only and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${DDNS_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${DDNS_SYSROOT}/usr/lib/${DDNS_CROSS_TRIPLET}/pkgconfig:${DDNS_SYSROOT}/usr/lib/pkgconfig:${DDNS_SYSROOT}/usr/share/pkgconfig")
