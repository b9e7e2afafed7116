# Build settings: the service address and the protection key are given at
# configure time and never stored in the source. The key is written into the
# generated header as a byte array, so no character of it needs escaping and
# it never appears in a build log.

set(MORVESK_MAIN_HOST "" CACHE STRING "Playlist service origin, https://host[:port] without a trailing slash")
set(MORVESK_PROTECT_KEY_FILE "" CACHE FILEPATH "File holding the protection key (one line break at its end allowed); preferred")
set(MORVESK_PROTECT_KEY "" CACHE STRING "Protection key itself; lands in CMakeCache.txt, so prefer the file")
set(MORVESK_CA_BUNDLE "" CACHE FILEPATH "Optional PEM file trusted instead of the system store (tests)")
mark_as_advanced(MORVESK_PROTECT_KEY)

# Given as a file, the key stays out of command lines and of the cache,
# which holds only the path. One line break at its end is not part of it.
if(NOT MORVESK_PROTECT_KEY_FILE STREQUAL "")
  if(NOT EXISTS "${MORVESK_PROTECT_KEY_FILE}")
    message(FATAL_ERROR "MORVESK_PROTECT_KEY_FILE names a file that does not exist: ${MORVESK_PROTECT_KEY_FILE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MORVESK_PROTECT_KEY_FILE}")
  file(READ "${MORVESK_PROTECT_KEY_FILE}" _key_text)
  string(REGEX REPLACE "\r?\n$" "" _protect_key "${_key_text}")
  unset(_key_text)
  # A key left in the cache by an earlier configure must not linger there.
  set(MORVESK_PROTECT_KEY "" CACHE STRING "Protection key itself; lands in CMakeCache.txt, so prefer the file" FORCE)
else()
  set(_protect_key "${MORVESK_PROTECT_KEY}")
endif()

# Without the program (MORVESK_PROGRAM off) both may be missing; the settings
# header then holds them empty, and nothing that reads them is built.
set(_for_the_package "; or, for the publisher's package alone, pass -DMORVESK_PROGRAM=OFF (scripts/build-deb.sh does)")
if(MORVESK_PROGRAM AND MORVESK_MAIN_HOST STREQUAL "")
  message(FATAL_ERROR "MORVESK_MAIN_HOST is not set: pass -DMORVESK_MAIN_HOST=https://host[:port]${_for_the_package}")
endif()
if(NOT MORVESK_MAIN_HOST STREQUAL "" AND NOT MORVESK_MAIN_HOST MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "MORVESK_MAIN_HOST must be an https origin like https://host[:port] with no path and no trailing slash")
endif()

# A key with a semicolon would be split into a list by most CMake commands,
# so it is only ever handled through string(LENGTH/HEX).
string(LENGTH "${_protect_key}" MORVESK_PROTECT_KEY_LENGTH)
if(MORVESK_PROGRAM AND MORVESK_PROTECT_KEY_LENGTH EQUAL 0)
  message(FATAL_ERROR "The protection key is not set: pass -DMORVESK_PROTECT_KEY_FILE=<file holding 18 printable ASCII characters>${_for_the_package}")
endif()
if(NOT MORVESK_PROTECT_KEY_LENGTH EQUAL 0 AND
   (NOT MORVESK_PROTECT_KEY_LENGTH EQUAL 18 OR NOT "${_protect_key}" MATCHES "^[ -~]+$"))
  message(FATAL_ERROR "The protection key must be exactly 18 printable ASCII characters")
endif()

if(NOT MORVESK_CA_BUNDLE STREQUAL "" AND NOT EXISTS "${MORVESK_CA_BUNDLE}")
  message(FATAL_ERROR "MORVESK_CA_BUNDLE names a file that does not exist: ${MORVESK_CA_BUNDLE}")
endif()

function(morvesk_bytes_literal text out)
  string(HEX "${text}" _hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " _bytes "${_hex}")
  set(${out} "${_bytes}" PARENT_SCOPE)
endfunction()

morvesk_bytes_literal("${MORVESK_MAIN_HOST}" MORVESK_MAIN_HOST_BYTES)
morvesk_bytes_literal("${_protect_key}" MORVESK_PROTECT_KEY_BYTES)
unset(_protect_key)
morvesk_bytes_literal("${MORVESK_CA_BUNDLE}" MORVESK_CA_BUNDLE_BYTES)
string(LENGTH "${MORVESK_MAIN_HOST}" MORVESK_MAIN_HOST_LENGTH)
string(LENGTH "${MORVESK_CA_BUNDLE}" MORVESK_CA_BUNDLE_LENGTH)

set(MORVESK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${MORVESK_GENERATED_DIR}/settings.h @ONLY)

# The version is the project's (CMakeLists.txt), for the program and its
# version resource alike; the resource wants four numbers.
set(MORVESK_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
if(NOT PROJECT_VERSION_PATCH STREQUAL "")
  set(MORVESK_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${MORVESK_GENERATED_DIR}/version.h @ONLY)
