// The music unit: the sound kit's set-up at start-up, loading and playing the module, the
// music clock every effect times itself by, the program's fatal-error stop and the exit
// procedure that shuts the sound kit down on every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The row the player started most recently: song position (order index) and pattern row.
extern uint16_t MusicPos;
extern uint16_t MusicRow;

void InitMusic();
void StartMusic(const char* fileName);
void ReadMusicClock();
[[noreturn]] void FatalError(const std::string& message);
void MusicExitProc();

// Program start: the clock at 0 and nothing of the sound kit set up.
void ResetMusic();

// Tests drive the clock by machine time instead of a playing module. With a script set,
// ReadMusicClock asks it for the position and row at the present machine time.
using MusicClockScript = std::function<void(double time, uint16_t& pos, uint16_t& row)>;
void SetMusicClockScript(MusicClockScript script);

// Observers of the clock for recording: `before` runs when a ReadMusicClock call begins,
// `after` once it has stored the values.
struct MusicClockObserver {
    std::function<void()> before;
    std::function<void(uint16_t pos, uint16_t row)> after;
};
void SetMusicClockObserver(MusicClockObserver observer);
