/*
 * Runs the whole show on a given host: it boots the machine, clears state left by an earlier run,
 * sets up console, sound kit and music, plays the effects in a fixed order and prints the closing
 * text. The exit code comes back through an exception caught at the end, so a stop deep inside an
 * effect takes the same path as a normal finish.
 */
#include "demo/program.h"

#include "data/libfile.h"
#include "data/music.h"
#include "effects/effects.h"
#include "effects/picture_warp.h"
#include "effects/shaded_tunnel.h"
#include "gfx/toolkit.h"
#include "os/arguments.h"
#include "os/program.h"
#include "pc/console.h"
#include "pc/system.h"
#include "soundkit/soundkit.h"

#include <filesystem>

uint8_t RetraceWait = 0;

const char* const kClosingText[19] = {
    "Hello there! This is Quill of Velmaron, with a small demo for you!!!",
    "Sorry that it is so rough in places; it was finished in a hurry...",
    "Greetings go out to Nibs, Mira, Tobo, Kessa, and the whole crew,",
    "to everybody here at the party hall, and to all who sent us tracks",
    "and letters. Thanks for watching it through to the end, mates!",
    "Our entry in the other competition is much better, go see it!!!",
    "See you at the next one!",
    "",
    "Read the .nfo file for more detail though.",
    "",
    "Credits:",
    " gfx, music and code - Quill of Velmaron",
    " MiDAS soundsystem - Velmaron sound crew",
    " Tweaked videomode code - Nibs / Lattice",
    "",
    "Written for the Velmaron Winter Meet, shown by Quill!!",
    "",
    "If you show this demo somewhere, add your own contact details here, and:",
    "please write to Quill by e-mail at quill@velmaron.example, any time...",
};

// The switch counts only as the sole argument: "/R" alone gives 0, while "/R" with a second
// argument leaves 1.
void SetRetraceWaitFromCommandLine() {
    RetraceWait = 1;
    if (pc::ParamCount() == 1) {
        const std::string arg = pc::ParamStr(1);
        if (arg == "/R" || arg == "/r") RetraceWait = 0;
    }
}

void FlushKeyboard() {
    while (pc::console::key_pressed()) pc::console::read_key();
}

// Emptying the keyboard after each part keeps a key pressed during one from reaching the next.
void RunEffects() {
    ShadedTunnel();
    FlushKeyboard();
    VoxelLandscape();
    FlushKeyboard();
    TunnelAndThing();
    FlushKeyboard();
    PictureWarp();
    FlushKeyboard();
}

namespace {

void MainBody() {
    SetRetraceWaitFromCommandLine();
    SetMode13h();
    // The music starts before the effects because they time themselves by its clock.
    StartMusic("velmaron.000");
    RunEffects();
    SetTextMode();
    // The pending file-error code is fetched and dropped, so a failed library read is not reported
    // here.
    TakeFileError();
    pc::console::text_mode(3);
    for (const char* line : kClosingText) pc::console::write_line(line);
}

} // namespace

// These globals outlive a run, so a second run in the same process would otherwise start with the
// first one's values.
void ResetProgramState() {
    RetraceWait = 0;
    ResetShadedTunnel();
    ResetPictureWarp();
    ResetLibFile();
    ResetMusic();
}

// Beside the program, then where an install puts the data: the data folder of the prefix the
// program stands in, found the same way from the program's folder as in the tree it was
// installed to (so an installed tree can be moved), then the one it was configured for.
std::vector<std::string> DefaultDataDirs() {
    std::vector<std::string> dirs;
    const std::filesystem::path exe = os::PathOf(os::ProgramPath());
    if (!exe.empty()) {
        dirs.push_back(os::NameOf(exe.parent_path()));
        // Normalizing folds any ".." in the joined path by text alone, without looking at the
        // disk.
        dirs.push_back(
            os::NameOf((exe.parent_path() / VELMARON_DATA_FROM_PROGRAMS).lexically_normal()));
    }
    dirs.emplace_back(VELMARON_INSTALLED_DATA_DIR);
    return dirs;
}

int RunProgram(pc::Host& host, std::vector<std::string> args, const pc::MachineConfig& config) {
    pc::MachineConfig machine = config;
    // Folders given by the caller replace the default list entirely; they are not added to it.
    if (machine.data_dirs.empty()) machine.data_dirs = DefaultDataDirs();
    pc::boot(host, std::move(args), machine);
    ResetProgramState();
    try {
        pc::console::startup();
        KitStartup();
        InitMusic();
        MainBody();
        // Halt leaves by throwing ProgramExit, whose code becomes the result. Other exceptions
        // pass on to the caller.
        pc::Halt(0);
    } catch (const pc::ProgramExit& e) {
        return e.code;
    }
}
