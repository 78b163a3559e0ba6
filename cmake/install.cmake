# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place, and the Debian package CPack makes of it: the five
# programs, their manual pages (the version filled in from the project's), and one bash
# completion script under each program's name, where bash-completion looks it up.
include(GNUInstallDirs)

install(TARGETS qxb svf2qxb qxbasm qxbdis qxbsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QXB_MAN_PAGES qxb.1 svf2qxb.1 qxbasm.1 qxbdis.1 qxbsim.1 qxb-chain.5 qxb-scan-log.5)
set(QXB_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(QXB_VERSION ${PROJECT_VERSION})
foreach(page IN LISTS QXB_MAN_PAGES)
  configure_file(${QXB_ROOT}/man/${page} ${QXB_MAN_DIR}/${page} @ONLY)
  string(REGEX REPLACE "^.*\\." "" section ${page})
  install(FILES ${QXB_MAN_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

foreach(program qxb svf2qxb qxbasm qxbdis qxbsim)
  install(FILES ${QXB_ROOT}/completion/qxb.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxb)
set(CPACK_PACKAGE_CONTACT "The QXB Project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player of QXB JTAG byte-code files, with an SVF compiler and a simulated chain")
set(CPACK_PACKAGE_DESCRIPTION
    "qxb plays QXB files on its board or on a virtual board with a simulated JTAG chain; svf2qxb compiles SVF, qxbasm and qxbdis turn the byte-code into text and back, qxbsim serves the simulated chain over remote_bitbang.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the shared libraries the programs really link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
