# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place, and the Debian package CPack makes of it: the five
# programs, their manual pages (the version filled in from the project's), and one bash
# completion script under each program's name, where bash-completion looks it up.
include(GNUInstallDirs)

install(TARGETS qxb svf2qxb qxbasm qxbdis qxbsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QXB_MAN_PAGES qxb.1 svf2qxb.1 qxbasm.1 qxbdis.1 qxbsim.1 qxb-chain.5 qxb-scan-log.5)
set(QXB_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(QXB_VERSION ${PROJECT_VERSION})
# Installed gzipped, as Debian's policy has them (-n: no name or time in the header, so
# the package is the same from build to build); build/man keeps the plain pages for the lint.
set(QXB_GZIPPED)
foreach(page IN LISTS QXB_MAN_PAGES)
  configure_file(${QXB_ROOT}/man/${page} ${QXB_MAN_DIR}/${page} @ONLY)
  string(REGEX REPLACE "^.*\\." "" section ${page})
  add_custom_command(OUTPUT ${QXB_MAN_DIR}/gz/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${QXB_MAN_DIR}/gz
                     COMMAND gzip -9n -c ${QXB_MAN_DIR}/${page} > ${QXB_MAN_DIR}/gz/${page}.gz
                     DEPENDS ${QXB_MAN_DIR}/${page} VERBATIM)
  list(APPEND QXB_GZIPPED ${QXB_MAN_DIR}/gz/${page}.gz)
  install(FILES ${QXB_MAN_DIR}/gz/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The package's own documents: the licence in Debian's machine-readable form and the changelog.
set(QXB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qxb)
add_custom_command(OUTPUT ${QXB_MAN_DIR}/gz/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${QXB_MAN_DIR}/gz
                   COMMAND gzip -9n -c ${QXB_ROOT}/packaging/changelog > ${QXB_MAN_DIR}/gz/changelog.gz
                   DEPENDS ${QXB_ROOT}/packaging/changelog VERBATIM)
list(APPEND QXB_GZIPPED ${QXB_MAN_DIR}/gz/changelog.gz)
add_custom_target(qxb_gzipped_docs ALL DEPENDS ${QXB_GZIPPED})
install(FILES ${QXB_MAN_DIR}/gz/changelog.gz ${QXB_ROOT}/packaging/copyright DESTINATION ${QXB_DOC_DIR})

foreach(program qxb svf2qxb qxbasm qxbdis qxbsim)
  install(FILES ${QXB_ROOT}/completion/qxb.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxb)
# A placeholder address of the form Debian asks for; a packager sets their own.
set(QXB_PACKAGE_MAINTAINER "The QXB Project <maintainers@qxb.example>" CACHE STRING
    "Maintainer field of the Debian package: NAME <ADDRESS>")
set(CPACK_PACKAGE_CONTACT "${QXB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QXB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player of QXB JTAG byte-code files, with an SVF compiler and a simulated chain")
# One line of the control file each (Debian's checker asks for lines of at most 80).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "qxb plays QXB files, a compact binary JTAG byte-code that programs, erases\n"
  "and verifies the devices of a JTAG chain: on its board through the GPIO\n"
  "controller, off the board on a virtual board with a simulated chain, or\n"
  "over remote_bitbang. svf2qxb compiles SVF files, qxbasm and qxbdis turn\n"
  "the byte-code into text and back, and qxbsim serves a simulated chain to\n"
  "remote_bitbang clients such as OpenOCD.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the shared libraries the programs really link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
