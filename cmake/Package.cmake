# The Debian package, made by CPack's DEB generator: `cpack -G DEB` in a build folder configured
# with the games layout and the prefix /usr, as scripts/package.sh does it.
#
# The package is reproducible: CPack takes the time stamps inside it from SOURCE_DATE_EPOCH
# (the script sets it to the commit's time), directories get fixed permissions, and the
# compressed documents carry no time stamps of their own.
set(VELMARON_MAINTAINER "the Velmaron team <velmaron@example.org>"
    CACHE STRING "Maintainer of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmaron)
set(CPACK_PACKAGE_VENDOR "the Velmaron team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELMARON_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "1990s PC demo: four full-screen effects timed to a tracker soundtrack")
# Debian shows the description as it is written: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Velmaron is a complete real-time audiovisual demo written as for an MS-DOS PC"
    "with a VGA card, running on a small emulated PC of its own: a shaded tunnel"
    "over a cloud texture, a voxel landscape, a textured tunnel and a wobbling"
    "object in a tweaked 256x256 mode, and a rippling picture warp, all timed to"
    "its own Scream Tracker 3 soundtrack. It runs in a window or full screen and"
    "ends with its closing text."
    "."
    "The package also holds velmaron-capture, which records the show without a"
    "window or sound device, deterministically, as video (with ffmpeg), PNG"
    "frames, WAV sound and a clock trace.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
