# Installation and the Debian package (`cpack -G DEB` in the build folder):
# the executable, the systemd units, the flags file and the credentials file,
# each at the place the install prefix gives it. For the package the prefix
# is /usr (tools/package), which puts the units in /lib/systemd/system and the
# configuration in /etc.
include(GNUInstallDirs)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(kiro_unitdir /lib/systemd/system)
else()
  set(kiro_unitdir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(kiro_sysconfdir ${CMAKE_INSTALL_FULL_SYSCONFDIR})
set(kiro_packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(kiro_packaging_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# The units name the paths of this install; both services share one block of
# sandbox settings.
set(KIRO_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(KIRO_SYSCONFDIR ${kiro_sysconfdir})
set(KIRO_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
file(READ ${kiro_packaging}/systemd/hardening.conf KIRO_HARDENING)
string(STRIP "${KIRO_HARDENING}" KIRO_HARDENING)
set(kiro_units kiro.service kiro-once.service kiro-once.timer)
set(kiro_unit_files "")
foreach(unit ${kiro_units})
  configure_file(${kiro_packaging}/systemd/${unit}.in ${kiro_packaging_out}/systemd/${unit} @ONLY)
  list(APPEND kiro_unit_files ${kiro_packaging_out}/systemd/${unit})
endforeach()

# The Debian changelog of this version, compressed as Debian policy asks
# (gzip -9, no name or time stamp inside).
string(TIMESTAMP kiro_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KIRO_MAINTAINER "kiro developers <kiro@example.com>")
configure_file(${kiro_packaging}/debian/changelog.in ${kiro_packaging_out}/changelog @ONLY)
find_program(KIRO_GZIP gzip REQUIRED)
execute_process(COMMAND ${KIRO_GZIP} -9nf ${kiro_packaging_out}/changelog COMMAND_ERROR_IS_FATAL ANY)

install(TARGETS kiro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${kiro_unit_files} DESTINATION ${kiro_unitdir})
install(FILES ${kiro_packaging}/default/kiro DESTINATION ${kiro_sysconfdir}/default)
# The key pair's file: only its owner (root) may read it; the service gets a
# copy through systemd's credential directory.
install(FILES ${kiro_packaging}/credentials DESTINATION ${kiro_sysconfdir}/kiro
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${kiro_packaging}/debian/copyright
              ${kiro_packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README links to the measurements beside it.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${kiro_packaging}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kiro)

file(WRITE ${kiro_packaging_out}/conffiles
     "${kiro_sysconfdir}/default/kiro\n${kiro_sysconfdir}/kiro/credentials\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kiro)
set(CPACK_PACKAGE_VERSION ${KIRO_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${KIRO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps DNS A records pointed at this machine's public address")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kiro asks IP-echo URLs for the machine's public address and keeps one A
record per configured node code in an Alibaba Cloud DNS zone pointed at it.
It runs as a systemd service (kiro.service) or one round at a time from a
timer (kiro-once.timer); the access key pair is read from
/etc/kiro/credentials, which only the service may read.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${kiro_packaging_out}/conffiles ${kiro_packaging}/debian/postinst
    ${kiro_packaging}/debian/prerm ${kiro_packaging}/debian/postrm)
include(CPack)
