# SPDX-License-Identifier: Apache-2.0
# Configure-time checks of the toolchain and of the device's utility library. Functions, so
# that the CMAKE_REQUIRED_* and try_compile settings they use stay in their own scope.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)

# The exported C++ names (ddns/exports.map) are those of libstdc++'s C++11 ABI
# (std::__cxx11::basic_string, [abi:cxx11]): built with the old ABI they would be missing from
# the library without a word. Fails when the old ABI comes from the flags (those of the build
# type too), a directory definition, a CMake definition -D_GLIBCXX_USE_CXX11_ABI=0 or the
# compiler's default.
function(ddns_require_cxx11_abi)
  set(why "ddns/exports.map names libstdc++'s C++11 ABI (std::__cxx11), and the library's C++ exports would be missing: build without _GLIBCXX_USE_CXX11_ABI=0")
  if(DEFINED _GLIBCXX_USE_CXX11_ABI AND NOT _GLIBCXX_USE_CXX11_ABI)
    message(FATAL_ERROR "_GLIBCXX_USE_CXX11_ABI=0: ${why}")
  endif()
  get_directory_property(definitions COMPILE_DEFINITIONS)
  list(TRANSFORM definitions PREPEND -D)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(CMAKE_REQUIRED_DEFINITIONS ${definitions})
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS_${config}}")
  set(CMAKE_REQUIRED_QUIET ON)
  # Compiled only: the preprocessor tells.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # Checked again whenever the compiler or the flags change.
  string(MD5 key "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_REQUIRED_FLAGS};${definitions}")
  check_cxx_source_compiles("#include <string>
#if !defined(_GLIBCXX_USE_CXX11_ABI) || !_GLIBCXX_USE_CXX11_ABI
#error the old ABI
#endif
int main() { return 0; }" DDNS_CXX11_ABI_${key})
  if(NOT DDNS_CXX11_ABI_${key})
    message(FATAL_ERROR "The C++ compiler does not use libstdc++'s C++11 ABI "
      "(_GLIBCXX_USE_CXX11_ABI is 0 or not defined; CMAKE_CXX_FLAGS '${CMAKE_CXX_FLAGS}'): ${why}")
  endif()
endfunction()

# ddns_utillib_has_log_sink(RESULT LIBRARY INCLUDE_DIR): RESULT ON when the utility library
# LIBRARY with the utillib.h of INCLUDE_DIR declares and exports UTILLIB_SetLogSink.
function(ddns_utillib_has_log_sink result library include_dir)
  set(CMAKE_REQUIRED_INCLUDES "${include_dir}")
  set(CMAKE_REQUIRED_LIBRARIES "${library}" ${CMAKE_THREAD_LIBS_INIT})
  # Checked again for another library or header.
  string(MD5 key "${library};${include_dir}")
  check_cxx_symbol_exists(UTILLIB_SetLogSink utillib.h DDNS_UTILLIB_LOG_SINK_${key})
  if(DDNS_UTILLIB_LOG_SINK_${key})
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()
