# Where an install puts the programs and the data, and where the programs look for the data.
#
# The default is the usual prefix layout: programs in bin/, data in share/velmaron/.
# VELMARON_GAMES_LAYOUT places them as Debian places games: programs in games/ (the recorder
# also reachable from bin/), data in share/games/velmaron/. The Debian package is built so.
option(VELMARON_GAMES_LAYOUT "Install programs in games/ and data in share/games/velmaron/" OFF)

if(VELMARON_GAMES_LAYOUT)
    set(VELMARON_INSTALL_BINDIR games)
    set(VELMARON_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/games/velmaron)
else()
    set(VELMARON_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(VELMARON_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/velmaron)
endif()

# The data folder the programs were configured for, and the way to it from the programs' own
# folder, so that an installed tree still finds its data after it was moved as a whole.
set(VELMARON_INSTALLED_DATA ${CMAKE_INSTALL_PREFIX}/${VELMARON_INSTALL_DATADIR})
file(RELATIVE_PATH VELMARON_DATA_FROM_PROGRAMS ${CMAKE_INSTALL_PREFIX}/${VELMARON_INSTALL_BINDIR}
     ${VELMARON_INSTALLED_DATA})
