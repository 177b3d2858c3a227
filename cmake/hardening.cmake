# SPDX-License-Identifier: Apache-2.0
# Debian's hardening build flags for release builds: fortified libc calls,
# stack protector, format checks, full RELRO with bindnow, and PIE. They come
# from dpkg-buildflags so they follow the distribution's policy; -g and -O are
# left to the build type, and the file-prefix mapping (a reproducibility
# option, not hardening) is dropped so that debuggers still find the sources.
# Where dpkg-buildflags leaves them out (bookworm on amd64 does), stack clash
# protection and control-flow protection (IBT and shadow stack) are added, so
# that hardening-check finds every feature it knows of.
# "None" is the build type of Debian's own package builds (dh_auto_configure),
# which bring dpkg-buildflags' flags in the environment: a flag already there
# is not added twice.
# Sanitizer and fuzzing builds keep their own instrumentation instead.

option(REFERRAL_HARDENING "Debian's hardening flags (dpkg-buildflags) in release builds" ON)

set(_hardening_configs Release RelWithDebInfo MinSizeRel None)

if(REFERRAL_HARDENING AND NOT REFERRAL_SANITIZE AND NOT REFERRAL_FUZZ)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (package dpkg-dev): release builds are not hardened")
  else()
    include(CheckCCompilerFlag)
    include(CheckCXXCompilerFlag)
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

    # The two protections dpkg-buildflags may lack, for each language, where
    # the compiler has them for this target (-fcf-protection is x86 only).
    foreach(flag -fstack-clash-protection -fcf-protection)
      string(REGEX REPLACE "[^A-Za-z0-9]" "_" _name "${flag}")
      check_c_compiler_flag(${flag} REFERRAL_C_HAS${_name})
      check_cxx_compiler_flag(${flag} REFERRAL_CXX_HAS${_name})
      if(REFERRAL_C_HAS${_name} AND NOT "${flag}" IN_LIST _hardening_CFLAGS)
        list(APPEND _hardening_CFLAGS ${flag})
      endif()
      if(REFERRAL_CXX_HAS${_name} AND NOT "${flag}" IN_LIST _hardening_CXXFLAGS)
        list(APPEND _hardening_CXXFLAGS ${flag})
      endif()
    endforeach()

    # The linker marks a program as fit for IBT and shadow stacks only when
    # every object says so, and bookworm's C start-up files (Scrt1.o, crti.o,
    # crtn.o) carry no such note although all of our own code is built with
    # -fcf-protection: state it at link time. Enforcement needs a C library and
    # every shared library of the process marked as well (bookworm's glibc,
    # Qt and libxml2 are not), so the note alone switches nothing on.
    if(REFERRAL_CXX_HAS_fcf_protection)
      include(CheckLinkerFlag)
      check_linker_flag(CXX "-Wl,-z,ibt,-z,shstk" REFERRAL_LD_HAS_CET_MARKING)
      if(REFERRAL_LD_HAS_CET_MARKING AND NOT "-Wl,-z,ibt,-z,shstk" IN_LIST _hardening_LDFLAGS)
        list(APPEND _hardening_LDFLAGS "-Wl,-z,ibt,-z,shstk")
      endif()
    endif()

    # A flag the environment already gave CMake (CFLAGS, CXXFLAGS, LDFLAGS)
    # is not added again; preprocessor flags go to both languages, so they
    # count as given when both have them.
    separate_arguments(_given_CFLAGS UNIX_COMMAND "${CMAKE_C_FLAGS}")
    separate_arguments(_given_CXXFLAGS UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
    separate_arguments(_given_LDFLAGS UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
    set(_given_CPPFLAGS ${_given_CFLAGS})
    list(FILTER _given_CPPFLAGS INCLUDE REGEX "^-[DUW]")
    foreach(flag IN LISTS _given_CPPFLAGS)
      if(NOT flag IN_LIST _given_CXXFLAGS)
        list(REMOVE_ITEM _given_CPPFLAGS ${flag})
      endif()
    endforeach()
    foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
      if(_given_${kind} AND _hardening_${kind})
        list(REMOVE_ITEM _hardening_${kind} ${_given_${kind}})
      endif()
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
    if(_shown STREQUAL "")
      set(_shown "(all given by the environment)")
    endif()
    message(STATUS "Hardening flags added for ${_configs} builds: ${_shown}")
  endif()
endif()

# Position-independent executables in every build, as Debian's compiler
# defaults to; said explicitly so that CMake passes -pie at link time.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
