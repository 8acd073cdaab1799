# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain, posix thread model
# (g++-mingw-w64-x86-64-posix), against static libraries that scripts/cross-windows.sh builds
# from Debian's sources. VELMARON_WINDOWS_DEPS names their prefix (as a cache variable or in
# the environment). Everything is linked statically, so the programs need no DLLs. Programs
# built here run under wine: the generators of the data files at build time, and ctest's test
# programs, through CMAKE_CROSSCOMPILING_EMULATOR, in the wine prefix VELMARON_WINEPREFIX
# (default: wine/ in the build folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

if(NOT VELMARON_WINDOWS_DEPS AND DEFINED ENV{VELMARON_WINDOWS_DEPS})
    set(VELMARON_WINDOWS_DEPS $ENV{VELMARON_WINDOWS_DEPS})
endif()
if(NOT VELMARON_WINDOWS_DEPS OR NOT EXISTS ${VELMARON_WINDOWS_DEPS}/lib/pkgconfig)
    message(FATAL_ERROR "VELMARON_WINDOWS_DEPS must name the prefix of the Windows libraries "
                        "(scripts/cross-windows.sh)")
endif()
set(VELMARON_WINDOWS_DEPS ${VELMARON_WINDOWS_DEPS} CACHE PATH "The Windows libraries' prefix")
# try_compile runs in projects of its own, which see the prefix only through the environment.
set(ENV{VELMARON_WINDOWS_DEPS} ${VELMARON_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMARON_WINDOWS_DEPS)

set(VELMARON_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMARON_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMARON_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMARON_MINGW}-windres)
# Static programs, and no link time in their headers: the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

set(CMAKE_FIND_ROOT_PATH ${VELMARON_WINDOWS_DEPS} /usr/${VELMARON_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only; their paths are absolute already.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} ${VELMARON_WINDOWS_DEPS}/lib/pkgconfig)

if(NOT VELMARON_WINEPREFIX)
    if(DEFINED ENV{WINEPREFIX})
        set(VELMARON_WINEPREFIX $ENV{WINEPREFIX})
    else()
        set(VELMARON_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
    endif()
endif()
set(VELMARON_WINEPREFIX ${VELMARON_WINEPREFIX} CACHE PATH "The wine prefix the programs run in")
find_program(VELMARON_WINE NAMES wine wine64 REQUIRED)
find_program(VELMARON_ENV env REQUIRED)
# No mono or gecko installer: a prefix made on the first run needs neither. Wine keeps its
# server's socket under TMPDIR, which the tests point into a folder of their own: it stays in
# /tmp, so that every program of the prefix reaches the same server. (A Windows program's
# temporary folder is TEMP, from the prefix's registry; scripts/cross-windows.sh points it at
# the tests' folder.)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMARON_ENV} WINEPREFIX=${VELMARON_WINEPREFIX} TMPDIR=/tmp
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${VELMARON_WINE})
