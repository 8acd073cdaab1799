# The web edition, configured with emcmake by scripts/web-build.sh: the demo's core compiled to
# WebAssembly on libopenmpt and zlib built for it (found through PKG_CONFIG_LIBDIR), under the
# web host, with the page from web/. The font source and the two data files come from a native
# build folder, VELMARON_NATIVE_DIR. Included from the top CMakeLists.txt.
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

set(web_data ${VELMARON_NATIVE_DIR}/velmaron.000 ${VELMARON_NATIVE_DIR}/velmaron.001)

# The web host, and the page's program: the demo on it, its main on a thread of its own.
add_library(velmaron_webhost STATIC ${CMAKE_SOURCE_DIR}/src/host/web_host.cpp)
target_link_libraries(velmaron_webhost PUBLIC velmaron_core velmaron_keytable)
# EM_ASM's JavaScript names its arguments $0, $1, ...
set(em_asm_warnings -Wno-dollar-in-identifier-extension)
target_compile_options(velmaron_webhost PRIVATE ${VELMARON_WARNINGS} ${em_asm_warnings})

add_executable(velmaron_web ${CMAKE_SOURCE_DIR}/src/host/web_main.cpp)
target_link_libraries(velmaron_web PRIVATE velmaron_webhost)
target_compile_options(velmaron_web PRIVATE ${VELMARON_WARNINGS} ${em_asm_warnings})
target_link_options(velmaron_web PRIVATE
    -sPROXY_TO_PTHREAD=1 -sPTHREAD_POOL_SIZE=3 -sINITIAL_MEMORY=256MB -sENVIRONMENT=web,worker
    -sEXPORTED_FUNCTIONS=_main,_web_key,_web_take_picture,_malloc,_free
    -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString
    "SHELL:--preload-file ${VELMARON_NATIVE_DIR}/velmaron.000@/velmaron.000"
    "SHELL:--preload-file ${VELMARON_NATIVE_DIR}/velmaron.001@/velmaron.001")
set_target_properties(velmaron_web PROPERTIES OUTPUT_NAME velmaron SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${VELMARON_WEB_OUT}
                      LINK_DEPENDS "${web_data}")

# The page itself, copied beside the program.
set(page_files index.html velmaron-page.js velmaron-worklet.js)
set(page_outputs)
foreach(file ${page_files})
    add_custom_command(OUTPUT ${VELMARON_WEB_OUT}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${file} ${VELMARON_WEB_OUT}/${file}
        DEPENDS ${CMAKE_SOURCE_DIR}/web/${file})
    list(APPEND page_outputs ${VELMARON_WEB_OUT}/${file})
endforeach()
add_custom_target(web_page ALL DEPENDS ${page_outputs})

# velmaron-trace for node: the demo in virtual time recording its music clock trace and its
# music, for the comparison with the desktop build's velmaron-capture --trace --wav.
add_executable(velmaron_trace_node ${CMAKE_SOURCE_DIR}/src/host/headless.cpp
                                   ${CMAKE_SOURCE_DIR}/src/host/capture_trace.cpp
                                   ${CMAKE_SOURCE_DIR}/src/host/capture_output.cpp
                                   ${CMAKE_SOURCE_DIR}/src/host/capture_wav.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/web/trace_main.cpp)
target_link_libraries(velmaron_trace_node PRIVATE velmaron_core PkgConfig::ZLIB)
target_compile_options(velmaron_trace_node PRIVATE ${VELMARON_WARNINGS})
target_link_options(velmaron_trace_node PRIVATE
    -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sINITIAL_MEMORY=256MB -sENVIRONMENT=node)
set_target_properties(velmaron_trace_node PROPERTIES OUTPUT_NAME velmaron-trace SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The web host's own tests, under node, on GoogleTest built from Debian's libgtest-dev sources.
set(gtest_source /usr/src/googletest/googletest)
if(NOT EXISTS ${gtest_source}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest's sources are missing: apt-get install libgtest-dev")
endif()
add_library(gtest_wasm STATIC ${gtest_source}/src/gtest-all.cc ${gtest_source}/src/gtest_main.cc)
target_include_directories(gtest_wasm SYSTEM PUBLIC ${gtest_source}/include PRIVATE ${gtest_source})
add_executable(web_host_tests ${CMAKE_SOURCE_DIR}/tests/web/web_host_test.cpp
                              ${CMAKE_SOURCE_DIR}/tests/web/output_file_test.cpp
                              ${CMAKE_SOURCE_DIR}/src/host/capture_output.cpp)
target_link_libraries(web_host_tests PRIVATE velmaron_webhost gtest_wasm)
target_compile_options(web_host_tests PRIVATE ${VELMARON_WARNINGS})
target_link_options(web_host_tests PRIVATE
    -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sPTHREAD_POOL_SIZE=2 -sINITIAL_MEMORY=64MB -sENVIRONMENT=node)
set_target_properties(web_host_tests PROPERTIES SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
