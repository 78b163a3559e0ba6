# SPDX-License-Identifier: Apache-2.0
# GoogleTest: the installed package natively; built from Debian's sources when
# cross compiling, since the packaged libraries are for the host only.
if(CMAKE_CROSSCOMPILING)
  set(QXB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${QXB_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QXB_GTEST_SOURCE_DIR} (install Debian's googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # gtest links Threads::Threads itself; with static glibc that must stay on.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(THREADS_PREFER_PTHREAD_FLAG ON)

  # Third-party code: keep the project's warnings but not -Werror, which a
  # newer compiler would turn into a failed build of code we do not own.
  get_directory_property(_qxb_saved_options COMPILE_OPTIONS)
  set(_qxb_gtest_options ${_qxb_saved_options})
  list(REMOVE_ITEM _qxb_gtest_options -Werror)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_qxb_gtest_options}")
  add_subdirectory(${QXB_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_qxb_saved_options}")

  # The sources define these aliases themselves; older releases did not.
  foreach(_qxb_lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_qxb_lib})
      add_library(GTest::${_qxb_lib} ALIAS ${_qxb_lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
  foreach(_qxb_lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_qxb_lib})
      message(FATAL_ERROR "GoogleTest found without GTest::${_qxb_lib} (install libgtest-dev and libgmock-dev)")
    endif()
  endforeach()
endif()
