# morvesk-service: our own HTTPS playlist service for the demo and the
# end-to-end tests (POSIX only, never shipped). Everything but main() is a
# library so the tests link the code the service runs.
pkg_check_modules(MORVESK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(morvesk_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keystore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filearea.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp)
target_include_directories(morvesk_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(morvesk_server PUBLIC
  morvesk_cipher morvesk_util PkgConfig::MORVESK_HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_executable(morvesk-service ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(morvesk-service PRIVATE morvesk_server)
