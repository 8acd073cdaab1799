// The command line of velmaron-capture: what to record, how, and how the demo is run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace capture {

// Exit codes of the recorder's own failures, apart from the demo's own codes (0, 1, 203, 255).
constexpr int kExitUsage = 64;        // a wrong command line
constexpr int kExitDataError = 65;    // the song cannot lead the show to its end
constexpr int kExitNoInput = 66;      // the data folder does not exist
constexpr int kExitSoftware = 70;     // an internal failure
constexpr int kExitOsError = 71;      // memory or threads ran out
constexpr int kExitCantCreate = 73;   // an output cannot be opened
constexpr int kExitIoError = 74;      // an output failed while recording
constexpr int kExitInterrupted = 130; // Ctrl-C; SIGTERM and SIGHUP give 128 + their number
// The longest time any option takes, in seconds: an hour, twenty times the show, and within
// what a WAV file holds at the highest mixing rate.
constexpr double kMaxTime = 3600.0;

struct Shot {
    double time = 0.0; // machine time in seconds
    std::string path;
};

struct Options {
    std::string video;                 // video file, empty for none
    int scale = 3;                     // video and picture size: 320*scale x 240*scale
    bool raw = false;                  // pictures at the screen's own size, not at scale
    int fps = 60;                      // video frames a second
    std::string frames_dir;            // every picture as a PNG, empty for none
    int frames_every = 1;              // --frames keeps one picture of every this many
    std::vector<Shot> shots;           // single pictures
    std::string wav;                   // the music as rendered, empty for none
    std::string trace;                 // the music clock trace, empty for none
    std::vector<double> keys;          // machine times of space-bar presses
    int rate = 44100;                  // mixing rate of the sound set-up
    bool no_retrace = false;           // the demo's /R switch
    std::optional<size_t> heap_budget; // bytes; the demo's default when unset
    std::optional<double> until;       // machine time to stop at
    double tail = 0.0;                 // seconds the last screen is recorded after the demo ends
    std::string data_dir; // folder of velmaron.000 and velmaron.001; empty: as the demo
    bool quiet = false;   // of the recorder's own lines only warnings and errors
};

enum class Action { Run, Help, Version, Error };

struct ParseResult {
    Action action = Action::Run;
    Options options;
    std::string error;     // for Action::Error
    bool help_hint = true; // whether the help could tell the user more about the error
};

ParseResult ParseCommandLine(int argc, char* const argv[]);
std::string HelpText();

// Seconds written as S, M:S or H:M:S, each part digits with at most one decimal point; false
// for anything else (signs, exponents, hexadecimal, spaces).
bool ParseSeconds(const std::string& text, double& seconds);

// Whether the run may stop once the shots are taken: no output but shots needs the rest.
bool OnlyShots(const Options& options);

// The shot taken last, or 0 when there is none.
double LastShot(const Options& options);

// Seconds for messages, to six figures and no more than they need: 30, 2.5, 168.917.
std::string FormatSeconds(double t);

} // namespace capture
