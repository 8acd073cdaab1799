# The SDL host (a real window, keyboard and sound device) and the velmaron program on it.
# Included from src/CMakeLists.txt, so paths are relative to src/.
add_library(velmaron_sdl STATIC ${CMAKE_CURRENT_SOURCE_DIR}/host/sdl_host.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/host/sdl_audio.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/host/sdl_picture.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/host/sharp_scale.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/host/stop_signals.cpp)
target_link_libraries(velmaron_sdl PUBLIC velmaron_core velmaron_host_shared PkgConfig::SDL2
                                           Threads::Threads ${CMAKE_DL_LIBS})
target_compile_options(velmaron_sdl PRIVATE ${VELMARON_WARNINGS})

# A console program on Windows too (its main is its own, SDL_MAIN_HANDLED, no -mwindows): its
# messages and the closing text on standard output reach the console it was started from.
add_executable(velmaron ${CMAKE_CURRENT_SOURCE_DIR}/demo/main.cpp)
target_link_libraries(velmaron PRIVATE velmaron_sdl)
target_compile_options(velmaron PRIVATE ${VELMARON_WARNINGS})
