# SPDX-License-Identifier: Apache-2.0
# Debian's hardening build flags for release builds: fortified libc calls,
# stack protector, format checks, full RELRO with bindnow, and PIE. They come
# from dpkg-buildflags so they follow the distribution's policy; -g and -O are
# left to the build type, and the file-prefix mapping (a reproducibility
# option, not hardening) is dropped so that debuggers still find the sources.
# Sanitizer and fuzzing builds keep their own instrumentation instead.

option(REFERRAL_HARDENING "Debian's hardening flags (dpkg-buildflags) in release builds" ON)

set(_hardening_configs Release RelWithDebInfo MinSizeRel)

if(REFERRAL_HARDENING AND NOT REFERRAL_SANITIZE AND NOT REFERRAL_FUZZ)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (package dpkg-dev): release builds are not hardened")
  else()
    set(_hardening_flags)
    foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _status)
      if(NOT _status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
      endif()
      separate_arguments(_flags UNIX_COMMAND "${_flags}")
      list(FILTER _flags EXCLUDE REGEX "^-g[0-9]*$|^-O[0-9sgz]?$|^-f(file|debug|macro)-prefix-map=")
      set(_hardening_${kind} ${_flags})
    endforeach()

    string(JOIN "," _configs ${_hardening_configs})
    set(_release "$<CONFIG:${_configs}>")
    foreach(flag IN LISTS _hardening_CPPFLAGS)
      add_compile_options("$<${_release}:${flag}>")
    endforeach()
    foreach(flag IN LISTS _hardening_CXXFLAGS)
      add_compile_options("$<$<AND:${_release},$<COMPILE_LANGUAGE:CXX>>:${flag}>")
    endforeach()
    foreach(flag IN LISTS _hardening_CFLAGS)
      add_compile_options("$<$<AND:${_release},$<COMPILE_LANGUAGE:C>>:${flag}>")
    endforeach()
    foreach(flag IN LISTS _hardening_LDFLAGS)
      add_link_options("$<${_release}:${flag}>")
    endforeach()
    string(JOIN " " _shown ${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS} ${_hardening_LDFLAGS})
    message(STATUS "Hardening flags for ${_configs} builds: ${_shown}")
  endif()
endif()

# Position-independent executables in every build, as Debian's compiler
# defaults to; said explicitly so that CMake passes -pie at link time.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
