# Cross-compiling for arm64 Linux with Debian's aarch64-linux-gnu toolchain
# (crossbuild-essential-arm64) against a sysroot of Debian's arm64 packages, which
# scripts/cross-arm64.sh makes. VELMARON_SYSROOT names it (as a cache variable or in the
# environment). Programs built here run under qemu-user: the generators of the data files at
# build time, and ctest's test programs, through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT VELMARON_SYSROOT AND DEFINED ENV{VELMARON_SYSROOT})
    set(VELMARON_SYSROOT $ENV{VELMARON_SYSROOT})
endif()
if(NOT VELMARON_SYSROOT OR NOT EXISTS ${VELMARON_SYSROOT}/usr/include)
    message(FATAL_ERROR "VELMARON_SYSROOT must name an arm64 sysroot (scripts/cross-arm64.sh)")
endif()
set(VELMARON_SYSROOT ${VELMARON_SYSROOT} CACHE PATH "The arm64 sysroot")
# try_compile runs in projects of its own, which see the sysroot only through the environment.
set(ENV{VELMARON_SYSROOT} ${VELMARON_SYSROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMARON_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT ${VELMARON_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The sysroot's libraries name each other by their places on an arm64 system.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${VELMARON_SYSROOT}/lib/aarch64-linux-gnu:${VELMARON_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${CMAKE_EXE_LINKER_FLAGS_INIT})

set(CMAKE_FIND_ROOT_PATH ${VELMARON_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only, and puts the sysroot before their paths.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VELMARON_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VELMARON_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VELMARON_SYSROOT})

find_program(VELMARON_QEMU NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMARON_QEMU} -L ${VELMARON_SYSROOT})
