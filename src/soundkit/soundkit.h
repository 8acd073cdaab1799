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
    uint16_t numChannels;  // channels the module plays on
    uint16_t newRow;       // set at each new row, cleared by each request
    uint16_t speed;        // ticks a row
    uint16_t tempo;        // beats a minute
    uint16_t songPos;      // order index of the row playing
    uint16_t pattern;      // pattern number
    uint16_t row;          // row within the pattern
    uint16_t reserved;
    const void* channels;  // per-channel records
};

struct KitFile;    // a file opened through the kit
struct KitModule;  // a loaded module

// The kit's own start-ups: error reporting, defaults, the sound-device records.
void KitStartup();
// The set-up screen: the user picks the output device, mixing rate and output mode.
// Returns nonzero when confirmed, 0 when cancelled.
int KitSetupScreen();
void KitInit();
void KitOpenChannels(int count);
int KitAllocMem(uint32_t size, void** block);
int KitFreeMem(void* block);
int KitFileOpen(const char* name, int mode, KitFile** file);  // mode 1: reading
int KitFileRead(KitFile* file, void* buffer, uint32_t count);
int KitFileClose(KitFile* file);
int S3MIdentify(const uint8_t* header, int16_t* answer);
int S3MLoadModule(const char* name, void (*instrument)(), KitModule** module);
void KitPlayModule(KitModule* module, int extraChannels);
int S3MGetInformation(KitModuleInfo** info);
[[noreturn]] void KitError(int code);
void KitClose();

// Program start: nothing of the kit set up.
void KitReset();
