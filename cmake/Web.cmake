# The web edition, configured with emcmake by scripts/web-build.sh: the demo's core compiled to
# WebAssembly on libopenmpt and zlib built for it (found through PKG_CONFIG_LIBDIR), under the
# web host, with the page from web/. The font source and the two data files come from a native
# build folder, VELMARON_NATIVE_DIR. Included from the top CMakeLists.txt; the programs are in
# src/web/, the web host's tests in tests/web/.
set(VELMARON_NATIVE_DIR "" CACHE PATH "Native build folder with the font source and data files")
set(VELMARON_WEB_OUT ${CMAKE_BINARY_DIR}/web CACHE PATH "The static folder of the page")
if(NOT EXISTS ${VELMARON_NATIVE_DIR}/generated/font_rom.cpp)
    message(FATAL_ERROR "VELMARON_NATIVE_DIR must name a native build folder with the font")
endif()

pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
# The toolchain looks for libraries in emscripten's own sysroot only: name their folders.
foreach(lib OPENMPT ZLIB)
    set_property(TARGET PkgConfig::${lib} APPEND PROPERTY
                 INTERFACE_LINK_DIRECTORIES ${${lib}_LIBRARY_DIRS})
endforeach()
find_package(Threads REQUIRED)
include(GNUInstallDirs)

# Threads (the machine, the sound thread) need every object built for shared memory; the
# program's exit unwinds the stack with an exception. The effects' loops and the picture's
# palette pass are vectorised for wasm's 128-bit SIMD, which every browser with threads and
# node run (with no reordering of arithmetic, so the pictures and the sound stay the same).
add_compile_options(-pthread -fexceptions -msimd128)
add_link_options(-pthread -fexceptions -msimd128)

# The web edition reads its data files from its own file system's root.
set(VELMARON_INSTALLED_DATA /)
set(VELMARON_DATA_FROM_PROGRAMS .)
set(VELMARON_FONT_SOURCE ${VELMARON_NATIVE_DIR}/generated/font_rom.cpp)
add_custom_target(velmaron_font)
add_subdirectory(src)
add_subdirectory(tests/web)

