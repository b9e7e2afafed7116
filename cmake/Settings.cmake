# Build settings: the service address and the protection key are given at
# configure time and never stored in the source. The key is written into the
# generated header as a byte array, so no character of it needs escaping and
# it never appears in a build log.

set(MORVESK_MAIN_HOST "" CACHE STRING "Playlist service origin, https://host[:port] without a trailing slash")
set(MORVESK_PROTECT_KEY "" CACHE STRING "Protection key shared with the service: 18 printable ASCII characters")
set(MORVESK_CA_BUNDLE "" CACHE FILEPATH "Optional PEM file trusted instead of the system store (tests)")
mark_as_advanced(MORVESK_PROTECT_KEY)

if(MORVESK_MAIN_HOST STREQUAL "")
  message(FATAL_ERROR "MORVESK_MAIN_HOST is not set: pass -DMORVESK_MAIN_HOST=https://host[:port]")
endif()
if(NOT MORVESK_MAIN_HOST MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "MORVESK_MAIN_HOST must be an https origin like https://host[:port] with no path and no trailing slash")
endif()

# A key with a semicolon would be split into a list by most CMake commands,
# so it is only ever handled through string(LENGTH/HEX).
string(LENGTH "${MORVESK_PROTECT_KEY}" _key_length)
if(_key_length EQUAL 0)
  message(FATAL_ERROR "MORVESK_PROTECT_KEY is not set: pass -DMORVESK_PROTECT_KEY=<18 printable ASCII characters>")
endif()
if(NOT _key_length EQUAL 18 OR NOT "${MORVESK_PROTECT_KEY}" MATCHES "^[ -~]+$")
  message(FATAL_ERROR "MORVESK_PROTECT_KEY must be exactly 18 printable ASCII characters")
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
morvesk_bytes_literal("${MORVESK_PROTECT_KEY}" MORVESK_PROTECT_KEY_BYTES)
morvesk_bytes_literal("${MORVESK_CA_BUNDLE}" MORVESK_CA_BUNDLE_BYTES)
string(LENGTH "${MORVESK_MAIN_HOST}" MORVESK_MAIN_HOST_LENGTH)
string(LENGTH "${MORVESK_CA_BUNDLE}" MORVESK_CA_BUNDLE_LENGTH)

set(MORVESK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${MORVESK_GENERATED_DIR}/settings.h @ONLY)
