# Third-party libraries. Native builds take them from Debian's packages; the
# Windows cross-build uses the platform's own APIs plus static MinGW zlib, and
# sees the header-only libraries through a folder of their own so that
# /usr/include never lands on the cross include path.

set(MORVESK_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
foreach(_dir nlohmann utf8cpp)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/deps.sh")
  endif()
  file(COPY /usr/include/${_dir} DESTINATION ${MORVESK_HEADER_ONLY_DIR})
endforeach()

add_library(morvesk_header_only INTERFACE)
target_include_directories(morvesk_header_only SYSTEM INTERFACE ${MORVESK_HEADER_ONLY_DIR})

if(WIN32)
  find_library(MORVESK_MINGW_ZLIB NAMES libz.a z PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
  add_library(morvesk_zlib INTERFACE)
  target_link_libraries(morvesk_zlib INTERFACE ${MORVESK_MINGW_ZLIB})
  target_include_directories(morvesk_zlib SYSTEM INTERFACE /usr/x86_64-w64-mingw32/include)
else()
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  find_package(CLI11 CONFIG REQUIRED)
  # The figures of the service's instances and of the aggregator:
  # prometheus-cpp's core (registry, families, text format) only; nginx and
  # node_exporter serve the text, so its pull server is not needed.
  find_package(prometheus-cpp CONFIG REQUIRED)
  find_library(MORVESK_ISAL NAMES isal REQUIRED)
  find_path(MORVESK_ISAL_INCLUDE isa-l/crc.h REQUIRED)
  add_library(morvesk_isal INTERFACE)
  target_link_libraries(morvesk_isal INTERFACE ${MORVESK_ISAL})
  target_include_directories(morvesk_isal SYSTEM INTERFACE ${MORVESK_ISAL_INCLUDE})
endif()
