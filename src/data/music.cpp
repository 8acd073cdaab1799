/*
 * Sets up the sound kit and the library file, starts the module, and copies the player's position
 * into the two globals that serve as the music clock. The clock moves only when it is read, either
 * from the playing module or from a script put in its place. InitMusic comes before StartMusic,
 * and it hooks in the exit procedure that closes the library and the kit.
 */
#include "data/music.h"

#include "data/libfile.h"
#include "gfx/mode256.h"
#include "gfx/toolkit.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/system.h"
#include "soundkit/soundkit.h"

uint16_t MusicPos = 0;
uint16_t MusicRow = 0;

namespace {

constexpr int kChannels = 14;
constexpr uint32_t kHeaderSize = 1084;

pc::ExitProcedure SavedExitProc = nullptr;
KitModule* Module = nullptr;
MusicClockScript ClockScript;
MusicClockObserver ClockObserver;

// Every kit call that returns an error code is tested; a failure goes to the kit's report.
void Check(int error) {
    if (error != kKitOk) KitError(error);
}

} // namespace

void MusicExitProc() {
    // The earlier procedure goes back first, so this one is no longer installed while it cleans
    // up.
    pc::SetExitProc(SavedExitProc);
    if (pc::dos::IsOpen(LibFile)) pc::dos::Close(LibFile);
    KitClose();
}

void InitMusic() {
    SavedExitProc = pc::GetExitProc();
    pc::SetExitProc(MusicExitProc);
    SetMode13h();
    SetMode256x256();
    SetTextMode();
    KitSetupScreen(); // confirmed or cancelled, the kit's settings are used as they stand
    KitInit();
    KitOpenChannels(kChannels);
    OpenLibFile(LibFile, LibDirectory, "velmaron.001", 0);
}

// Reads just the first 1084 bytes to identify the format, and loads the module by name only once
// that check has passed.
void StartMusic(const char* fileName) {
    void* header = nullptr;
    Check(KitAllocMem(kHeaderSize, &header));
    KitFile* file = nullptr;
    Check(KitFileOpen(fileName, 1, &file));
    Check(KitFileRead(file, header, kHeaderSize));
    Check(KitFileClose(file));
    int16_t answer = 0;
    Check(S3MIdentify(static_cast<const uint8_t*>(header), &answer));
    if (answer != 1) FatalError("Corrupted music file!");
    Check(KitFreeMem(header));
    Check(S3MLoadModule(fileName, nullptr, &Module));
    KitPlayModule(Module, 0);
}

namespace {

void ReadClock() {
    // The script gets the globals by reference; values it leaves alone keep their last reading.
    if (ClockScript) {
        pc::sync();
        ClockScript(pc::now(), MusicPos, MusicRow);
        return;
    }
    KitModuleInfo* info = nullptr;
    S3MGetInformation(&info);
    // Without player information the clock stands at its last values.
    if (info == nullptr) return;
    MusicPos = info->songPos;
    MusicRow = info->row;
}

} // namespace

void ReadMusicClock() {
    if (ClockObserver.before) ClockObserver.before();
    ReadClock();
    if (ClockObserver.after) ClockObserver.after(MusicPos, MusicRow);
}

// An error stop is a failure, so it ends with exit code 1.
void FatalError(const std::string& message) {
    SetTextMode();
    pc::console::write_line("Error: " + message);
    KitClose();
    pc::Halt(1);
}

// The clock script and observer are left in place, so those set before a run survive its reset.
void ResetMusic() {
    MusicPos = 0;
    MusicRow = 0;
    SavedExitProc = nullptr;
    Module = nullptr;
    KitReset();
}

void SetMusicClockScript(MusicClockScript script) {
    ClockScript = std::move(script);
}

void SetMusicClockObserver(MusicClockObserver observer) {
    ClockObserver = std::move(observer);
}
