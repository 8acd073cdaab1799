// Fuzz target: the music file's bytes on their way to the first reading of the music clock.
// The music unit's start-up sets the sound kit up (set-up screen, initialise, 14 channels,
// the library file: the one in the current folder, else an empty directory), StartMusic reads,
// identifies, loads and plays the bytes, the machine runs on for a few hundredths of a second so
// the player renders some of the song, and ReadMusicClock asks where it stands. Every way this can
// end (an error stop of the kit or of the music unit, or the normal end) goes through the exit
// chain.
#include "harness.h"

#include "data/libfile.h"
#include "data/music.h"
#include "pc/console.h"
#include "pc/system.h"
#include "soundkit/kit_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double kPlaySeconds = 0.04;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library the music unit's start-up opens: a directory with no members.
    const std::vector<uint8_t> library(kLibDirSize, 0);
    fuzz::Scratch::get().write("velmaron.001", library.data(), library.size());
    // A low mixing rate keeps rendering cheap; the player's paths are the same.
    KitSetDefaults({0, 8000, 1, 16});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The music file by its full path, so that no velmaron.000 in the current folder is taken.
    const std::string music = fuzz::Scratch::get().write("velmaron.000", data, size);
    const auto host = fuzz::Boot(pc::heap::kDefaultBudget);
    try {
        pc::console::startup();
        KitStartup();
        InitMusic();
        StartMusic(music.c_str());
        pc::idle_until(pc::now() + kPlaySeconds);
        ReadMusicClock();
        pc::Halt(0);
    } catch (const pc::ProgramExit&) {
    }
    // Whichever way the run ended, the exit chain closed the library and shut the kit down.
    const soundkit::State& kit = soundkit::Kit();
    if (pc::dos::IsOpen(LibFile) || kit.device || kit.playing != nullptr || !kit.files.empty()) {
        __builtin_trap();
    }
    return 0;
}
