# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit big-endian PowerPC (Debian's powerpc-linux-gnu
# toolchain), run under user-mode qemu. Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(QXB_CROSS_TRIPLE powerpc-linux-gnu)
set(CMAKE_C_COMPILER ${QXB_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QXB_CROSS_TRIPLE}-g++)

# Target libraries come only from the cross sysroot. Headers and package
# configs may also come from the host, because the only ones the project
# takes from there are header-only (nlohmann_json, arch-independent under
# /usr/include, /usr/share/cmake, /usr/lib/cmake); host libraries live in
# the host's multiarch directory, which is never searched for this target.
set(CMAKE_FIND_ROOT_PATH /usr/${QXB_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads only the target's own .pc files: the host's libftdi1 is no library
# for this target, and without a powerpc one the FTDI port is not built.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QXB_CROSS_TRIPLE}/pkgconfig:/usr/${QXB_CROSS_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Static executables need no target loader or shared libraries at run time,
# so qemu-ppc runs them without -L. -pthread keeps glibc's thread support
# linked in whole for GoogleTest's threads.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -pthread")
set(CMAKE_C_FLAGS_INIT "-pthread")
set(CMAKE_CXX_FLAGS_INIT "-pthread")
set(THREADS_PREFER_PTHREAD_FLAG ON)

# No binfmt handler is assumed: every target program (tests, test listing
# for gtest_discover_tests, generators run at build time) goes through this.
find_program(QXB_QEMU_PPC NAMES qemu-ppc qemu-ppc-static
             DOC "user-mode qemu for 32-bit PowerPC")
if(NOT QXB_QEMU_PPC)
  message(FATAL_ERROR "qemu-ppc not found (Debian package qemu-user)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${QXB_QEMU_PPC};-cpu;460exb")
