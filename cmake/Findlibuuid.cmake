# SPDX-License-Identifier: Apache-2.0
# Finds libuuid (uuid_generate, <uuid/uuid.h>) and gives the imported target libuuid::libuuid.
# Installed with the ddns package, so a consumer finds libuuid on its own machine.
find_path(LIBUUID_INCLUDE_DIR uuid/uuid.h)
find_library(LIBUUID_LIBRARY uuid)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(libuuid REQUIRED_VARS LIBUUID_LIBRARY LIBUUID_INCLUDE_DIR)
mark_as_advanced(LIBUUID_INCLUDE_DIR LIBUUID_LIBRARY)
if(libuuid_FOUND AND NOT TARGET libuuid::libuuid)
  add_library(libuuid::libuuid UNKNOWN IMPORTED)
  set_target_properties(libuuid::libuuid PROPERTIES
    IMPORTED_LOCATION "${LIBUUID_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBUUID_INCLUDE_DIR}")
endif()
