# The publisher's side as one Debian package, morvesk-server (CPack DEB,
# scripts/build-deb.sh): the service and the aggregator in /usr/bin, the
# systemd units, the templates and examples under /usr/share/morvesk, and
# maintainer scripts (deploy/debian) that make the user and the folders.
set(MORVESK_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the morvesk-server package")
set(MORVESK_PACKAGE_MAINTAINER "morvesk publisher <publisher@example.org>"
    CACHE STRING "Maintainer field of the morvesk-server package: name <address>")

# Packing builds nothing on its own: scripts/build-deb.sh builds what goes in.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_deploy ${PROJECT_SOURCE_DIR}/deploy)
set(_doc share/doc/morvesk-server)
install(TARGETS morvesk-service morvesk-aggregate RUNTIME DESTINATION bin)
install(DIRECTORY ${_deploy}/systemd/ DESTINATION /lib/systemd/system
        FILES_MATCHING PATTERN "*.service" PATTERN "*.timer")
# The pause the instances' unit makes before every start.
install(PROGRAMS ${_deploy}/systemd/restart-pause DESTINATION lib/morvesk)
install(FILES ${_deploy}/systemd/morvesk-aggregate.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME morvesk-aggregate.conf)
# Every template of these folders, whatever their names; a folder not there yet is skipped.
install(DIRECTORY ${_deploy}/nginx ${_deploy}/haproxy ${_deploy}/prometheus DESTINATION share/morvesk OPTIONAL)
install(FILES ${_deploy}/aggregate.example.json DESTINATION share/morvesk)
install(FILES ${_deploy}/debian/morvesk-service.default DESTINATION /etc/default
        RENAME morvesk-service)
install(FILES ${_deploy}/debian/copyright DESTINATION ${_doc})

# The changelog of a native package, compressed without a time stamp.
string(TIMESTAMP MORVESK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_changelog ${CMAKE_BINARY_DIR}/package/changelog)
configure_file(${_deploy}/debian/changelog.in ${_changelog} @ONLY)
add_custom_command(OUTPUT ${_changelog}.gz
  COMMAND gzip -9nkf ${_changelog}
  DEPENDS ${_changelog})
add_custom_target(morvesk_package_changelog ALL DEPENDS ${_changelog}.gz)
install(FILES ${_changelog}.gz DESTINATION ${_doc})

# Manual pages made from the programs' own --help, so they cannot drift from it.
find_program(MORVESK_HELP2MAN help2man)
if(NOT MORVESK_HELP2MAN)
  message(FATAL_ERROR "help2man is missing (the package's manual pages are made with it): run scripts/deps.sh")
endif()
set(_manuals)
function(morvesk_manual program whatis)
  set(_page ${CMAKE_BINARY_DIR}/package/${program}.1.gz)
  add_custom_command(OUTPUT ${_page}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-man.sh $<TARGET_FILE:${program}>
            ${PROJECT_VERSION} ${whatis} ${_page} ${ARGN}
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/scripts/make-man.sh
    VERBATIM)
  set(_manuals ${_manuals} ${_page} PARENT_SCOPE)
endfunction()
morvesk_manual(morvesk-service "playlist service of the morvesk program and its publishing commands"
               publish replicate "known-builds add")
morvesk_manual(morvesk-aggregate "gathers playlists and publishes them for morvesk-service")
add_custom_target(morvesk_package_manuals DEPENDS ${_manuals})
install(FILES ${_manuals} DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvesk-server)
set(CPACK_PACKAGE_VERSION "${MORVESK_PACKAGE_VERSION}")
set(CPACK_PACKAGE_CONTACT "${MORVESK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVESK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS nginx)
# More machines: HAProxy in front, publications copied to mirrors by rsync (over ssh).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "haproxy, rsync, openssh-client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "playlist service and aggregator for the morvesk program
morvesk-service answers the protocol of the morvesk Windows program behind
nginx and publishes generations of the playlist files; morvesk-aggregate
gathers source playlists into what the service publishes. Includes the
systemd units and the nginx and HAProxy templates.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_deploy}/debian/conffiles ${_deploy}/debian/preinst ${_deploy}/debian/postinst
    ${_deploy}/debian/prerm ${_deploy}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
