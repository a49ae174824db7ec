# Shared part of the toolchain files: Debian's cross compilers for DDNS_CROSS_TRIPLET, with the
# target's libraries and CMake packages installed as multiarch packages (dpkg
# --add-architecture; e.g. libgtest-dev:armhf) under /usr/lib/<triplet>.
#
# The emulator runs without -L: with the target's multiarch C library installed, its loader
# is where the executables look for it (/lib/ld-*.so), and qemu's default of / finds it.
# Pointing -L at the cross compiler's own tree would mix that tree's loader with the
# multiarch C library, which crashes threaded programs.
set(CMAKE_C_COMPILER ${DDNS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DDNS_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DDNS_CROSS_TRIPLET})
set(CMAKE_STRIP ${DDNS_CROSS_TRIPLET}-strip CACHE FILEPATH "")

find_program(DDNS_CROSS_EMULATOR_PATH ${DDNS_CROSS_EMULATOR})
if(DDNS_CROSS_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DDNS_CROSS_EMULATOR_PATH})
else()
  # Building still works; test discovery and the tests need the emulator (qemu-user).
  message(WARNING "${DDNS_CROSS_EMULATOR} not found: install qemu-user to run the tests")
endif()

# Libraries, headers and packages of the target only: /usr/lib/<triplet> (and the cross
# compiler's /usr/<triplet>), never the build machine's own. Programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${DDNS_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
