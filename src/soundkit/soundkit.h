// The sound kit: its set-up screen, the sound device with its channels, memory and file
// services, the Scream Tracker 3 module player, the error report and the shut-down.
// Every operation that can fail returns an error code (0 for success); KitError reports one
// and ends the program. Modules are rendered by libopenmpt and played through the host.
#pragma once

#include <cstdint>

// Error codes and their texts.
enum KitErrorCode : int {
    kKitOk = 0,
    kKitUndefined = 1,
    kKitOutOfMemory = 2,
    kKitHeapCorrupted = 3,
    kKitInvalidBlock = 4,
    kKitOutOfResources = 5,
    kKitSdNotAvailable = 6,
    kKitUndefinedSd = 7,
    kKitBadSdParameters = 8,
    kKitSdInitFailed = 9,
    kKitModuleCorrupted = 10,
    kKitUnsupportedModule = 11,
    kKitInvalidChannel = 12,
    kKitInvalidInstrument = 13,
    kKitTimerInitFailed = 14,
    kKitTimerNotInitialised = 15,
    kKitAlreadyInitialised = 16,
    kKitNotInitialised = 17,
    kKitNoSdSelected = 18,
    kKitChannelsAlreadyOpen = 19,
    kKitChannelsNotOpen = 20,
    kKitFileOpen = 21,
    kKitFileNotOpen = 22,
    kKitFileNotFound = 23,
    kKitFileRead = 24,
    kKitFileWrite = 25,
    kKitFileSeek = 26,
    kKitFileClose = 27,
    kKitFileAccessDenied = 28,
    kKitUnexpectedEof = 29,
    kKitErrorCount = 30,
};

const char* KitErrorText(int code);

// The player's information record, filled on request.
struct KitModuleInfo {
    uint16_t numChannels; // channels the module plays on
    uint16_t newRow;      // set at each new row, cleared by each request
    uint16_t speed;       // ticks a row
    uint16_t tempo;       // beats a minute
    uint16_t songPos;     // order index of the row playing
    uint16_t pattern;     // pattern number
    uint16_t row;         // row within the pattern
    uint16_t reserved;
    const void* channels; // per-channel records
};

// One record for each channel of the playing module; `channels` above points to
// `numChannels` of them.
struct KitChannelInfo {
    uint16_t sdChannel; // the sound device channel the module channel plays on
};

struct KitFile;   // a file opened through the kit
struct KitModule; // a loaded module

// The sound settings: output device, mixing rate and output mode. The defaults are the first
// output device the host offers, 44100 Hz, 16-bit stereo.
constexpr int kKitNoSound = -1; // the "No Sound" device: nothing is heard, the music still runs
struct KitSettings {
    int device = 0;   // index into the host's output devices, or kKitNoSound
    int rate = 44100; // mixing rate, frames a second
    int channels = 2; // 1 mono, 2 stereo
    int bits = 16;    // 8 or 16 bits a sample
    bool operator==(const KitSettings&) const = default;
};
// The settings every program start begins with (see KitReset); a recorder presets them here
// before the run. The set-up screen starts from them.
void KitSetDefaults(const KitSettings& settings);
// The settings the kit holds now, which KitInit uses.
KitSettings KitCurrentSettings();

// The kit's own start-ups: error reporting, defaults, the sound-device records.
void KitStartup();
// The set-up screen: the user picks the output device, mixing rate and output mode with the
// arrow keys, Enter to confirm, Esc to cancel (the settings held before stay). Returns
// nonzero when confirmed, 0 when cancelled. In virtual time it is drawn once and the
// settings it shows are confirmed at once, without a key read.
int KitSetupScreen();
// Starts the kit's timer and opens the chosen sound device; a failure is reported by KitError.
void KitInit();
// Opens `count` sound device channels (1 to 32); a failure is reported by KitError.
void KitOpenChannels(int count);
// Memory from the program's heap.
int KitAllocMem(uint32_t size, void** block);
int KitFreeMem(void* block);
// Files. A file-error code pending in the run time is taken by the open, which then fails
// with kKitFileNotFound; a short read fails with kKitUnexpectedEof.
int KitFileOpen(const char* name, int mode, KitFile** file); // mode 1: reading
int KitFileRead(KitFile* file, void* buffer, uint32_t count);
int KitFileClose(KitFile* file);
// The Scream Tracker 3 player. Identify answers 1 exactly when bytes 44 to 47 of the header
// are "SCRM". The module's n channels play on the last n of the open channels, and playback
// stops at the song's end; get-information reports the row the listener hears.
int S3MIdentify(const uint8_t* header, int16_t* answer);
// The largest module file the player loads, in bytes: a Scream Tracker 3 module holds at most
// 99 samples of 64000 bytes and 100 patterns, well under this. A larger file is refused as
// kKitOutOfMemory from its size, before any of it is read.
constexpr int64_t kKitModuleSizeMax = 64ll << 20;
int S3MLoadModule(const char* name, void (*instrument)(), KitModule** module);
void KitPlayModule(KitModule* module, int extraChannels);
int S3MGetInformation(KitModuleInfo** info);
// Shuts the kit down, sets 80x25 colour text mode, writes "MIDAS Error: " and the code's text
// and ends the program with exit code 1.
[[noreturn]] void KitError(int code);
// Stops playback and releases the channels, the device and the timer, in the opposite order
// of their set-up; a second call does nothing.
void KitClose();

// Program start: nothing of the kit set up, the settings back to the defaults.
void KitReset();
