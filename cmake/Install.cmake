# Installation: the programs, the data files with the release's .nfo, the manual pages, the
# documents, the menu entry and its icons. The layout comes from InstallLayout.cmake.
#
# Manual pages and the changelog are installed compressed, as Debian wants them; gzip -n keeps
# the file name and time stamp out, so the same sources give the same bytes.
find_program(VELMARON_GZIP gzip REQUIRED)
function(velmaron_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${VELMARON_GZIP} -9 -n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${output}")
endfunction()

set(compressed)
file(GLOB man_sources ${PROJECT_SOURCE_DIR}/man/*.in)
foreach(source ${man_sources})
    get_filename_component(page ${source} NAME_WLE)
    configure_file(${source} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    velmaron_gzip(${CMAKE_BINARY_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    string(REGEX MATCH "[0-9]$" section ${page})
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The changelog in Debian's format; its newest entry must name this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^velmaron \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}:"
                        " ${newest}")
endif()
velmaron_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
list(APPEND compressed ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

foreach(program velmaron velmaron-capture)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${VELMARON_INSTALL_BINDIR})
    endif()
endforeach()
if(VELMARON_GAMES_LAYOUT AND TARGET velmaron-capture)
    # The recorder is a tool as much as a game: it is reachable from bin/ as well.
    file(RELATIVE_PATH to_program ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${VELMARON_INSTALL_BINDIR}/velmaron-capture)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links)
    file(CREATE_LINK ${to_program} ${CMAKE_BINARY_DIR}/links/velmaron-capture SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/links/velmaron-capture DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${VELMARON_DATA_DIR}/velmaron.000 ${VELMARON_DATA_DIR}/velmaron.001
              ${PROJECT_SOURCE_DIR}/velmaron.nfo
        DESTINATION ${VELMARON_INSTALL_DATADIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/velmaron.nfo
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The menu entry, which starts the demo by its installed path, and its icons. The path is known
# only when installing (`cmake --install --prefix` chooses another prefix than the configured
# one), so the entry is written then, from the prefix of that install.
if(IS_ABSOLUTE ${VELMARON_INSTALL_BINDIR})
    set(programs_at ${VELMARON_INSTALL_BINDIR})
else()
    set(programs_at "\${CMAKE_INSTALL_PREFIX}/${VELMARON_INSTALL_BINDIR}")
endif()
install(CODE "
    set(VELMARON_INSTALLED_PROGRAMS \"${programs_at}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/velmaron.desktop.in\"
                   \"${CMAKE_BINARY_DIR}/menu/velmaron.desktop\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/menu/velmaron.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${VELMARON_ICON_SIZES})
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/velmaron.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
