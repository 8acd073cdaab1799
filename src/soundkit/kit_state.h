// The sound kit's own state, shared by its units: the settings, what has been set up (timer,
// sound device, channels), the files and modules it handed out, and the playing module.
#pragma once

#include "pc/dosfile.h"
#include "pc/host.h"
#include "soundkit/player.h"
#include "soundkit/soundkit.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace openmpt {
class module;
}

struct KitFile {
    pc::dos::File file;
};

struct KitModule {
    // Where the library's messages about the module go, for as long as the module lives:
    // nowhere, as they are no part of the program's output.
    std::ostream log{nullptr};
    std::unique_ptr<openmpt::module> song;
    uint16_t channels = 0;          // channels the module plays on
    std::vector<uint16_t> patterns; // the pattern of each order position
    KitModule();
    ~KitModule();
};

namespace soundkit {

constexpr int kMaxChannels = 32;

struct State {
    KitSettings settings;           // what KitInit uses
    bool timer = false;             // the kit's timer runs
    bool device = false;            // the sound device is open
    bool host_audio = false;        // ...through the host's sound output (else No Sound)
    pc::Host* host = nullptr;       // the host the device was opened on
    int64_t start_frame = 0;        // No Sound: the machine time the device opened, in frames
    int channels = 0;               // sound device channels open, 0 for none
    std::unique_ptr<Player> player; // from KitInit to KitClose
    std::vector<int16_t> scratch;   // No Sound: where the discarded sound goes
    std::vector<std::unique_ptr<KitFile>> files;
    std::vector<std::unique_ptr<KitModule>> modules;
    KitModule* playing = nullptr;
    std::vector<KitChannelInfo> channel_info; // of the playing module
    KitModuleInfo info{};                     // the record handed out by S3MGetInformation
    bool reported = false;                    // S3MGetInformation has filled the record since play
    std::string reason; // the host's reason for the failure KitError reports next, if any
};

State& Kit();
// The settings a program start begins with.
const KitSettings& DefaultSettings();

// The playing module's song has come to its end in the sound rendered so far: the clock
// stands still from then on.
bool SongEnded();

// Lets the player render up to the machine's present moment where the kit itself drives it:
// virtual time through the host, and No Sound in any time.
void CatchUp();

} // namespace soundkit
