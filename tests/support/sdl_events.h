// Input for tests of the SDL host: key strokes and a quit pushed into SDL's event queue, as
// the window system would deliver them.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace testing_support {

inline void PushKeyEdge(SDL_Scancode key, uint16_t mods, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    e.key.keysym.mod = mods;
    SDL_PushEvent(&e);
}

inline void PushKeyDown(SDL_Scancode key, uint16_t mods) {
    PushKeyEdge(key, mods, true);
}

inline void PushKeyUp(SDL_Scancode key, uint16_t mods) {
    PushKeyEdge(key, mods, false);
}

// A press and its release.
inline void PushKey(SDL_Scancode key, uint16_t mods) {
    PushKeyDown(key, mods);
    PushKeyUp(key, mods);
}

inline void PushQuit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

} // namespace testing_support
