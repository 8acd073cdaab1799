// Runs of the recorder and of the window program at the edges a user reaches, and the one test
// every such case passes. Each case runs its programs in a sandbox whose folder is also the
// temporary folder, and ends in one defined way: its exit code and message, its outputs whole
// (or absent), nothing left in the sandbox but the outputs named, and no encoder left running.
// The tables of cases, by theme, instantiate EdgeTest in files of their own.
#pragma once

#include "sandbox.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace edges {

namespace fs = std::filesystem;
using reliability::Sandbox;

inline const std::string kDataDir = VELMARON_DATA_DIR;

// The song reaches the closing text at about 2:50; the first loud write of a full disk comes
// within the first seconds.
constexpr double kShow = 165.0;

// How one recorder is started. In every argument "@" stands for the work folder.
struct Launch {
    std::vector<std::string> args;
    bool window_program = false;      // velmaron, the demo in a window, instead of the recorder
    std::vector<std::string> env;     // NAME=value added to the environment ("@" as in args)
    bool unanswering_display = false; // DISPLAY names an X server that never answers
    std::vector<std::string> wrapper; // a program the recorder runs under, as timeout
    std::vector<int> closed;          // descriptors the recorder starts with closed
    bool output_broken = false;       // standard output a pipe nobody reads any more
    long file_size_limit = 0;         // RLIMIT_FSIZE in bytes; 0 for none
    long memory_limit = 0;            // RLIMIT_AS in bytes; 0 for none
    bool memory_by_shim = false;      // memory_limit kept by the memory shim, as where the
                                      // kernel's limit does not take
    long open_files_limit = 0;        // RLIMIT_NOFILE; 0 for none
    bool as_nobody = false;           // started with the rights of user nobody
    std::vector<int> signals;         // sent 50 ms apart once `ready` holds
    std::function<bool(const Sandbox&, const std::string& out)> ready;
};

struct Child {
    pid_t pid = -1;
    fs::path out, err; // where its standard output and error go
    int code = -1;     // exit code, 128 + N after signal N
    std::string out_text, err_text;
};

// One case: what is made, what runs, and how it must end.
struct Edge {
    const char* name;
    std::function<void(const Sandbox&)> files; // made before the run
    std::vector<Launch> runs;                  // started together
    int code;                                  // of every run
    const char* message;                       // regex found in the first run's standard error
    std::vector<std::string> left;             // every name in the work folder afterwards
    std::function<void(const Sandbox&, const Child&)> check;
};

void PrintTo(const Edge& c, std::ostream* os);

class EdgeTest : public ::testing::TestWithParam<Edge> {};

// Moments to send a run its signals at (Launch::ready).

// The recording has begun: the encoder has written pictures into its work folder.
bool EncoderWriting(const Sandbox& box, const std::string& out);
// The demo has ended and written its closing text: the tail is being recorded.
bool ClosingTextWritten(const Sandbox& box, const std::string& out);
// The window program is connecting to a display that never answers (Launch::unanswering_display).
bool WaitingForTheDisplay(const Sandbox& box, const std::string& out);

// Checks of what a run left.

// A video every frame of which decodes, and its length in seconds.
void ExpectPlayable(const fs::path& video, double min_seconds, double max_seconds);
// The little-endian 32-bit word at `at`.
uint32_t U32(const reliability::Bytes& b, size_t at);
// A whole 16-bit stereo WAV file, its header telling its size exactly; returns its seconds.
double ExpectWholeWav(const fs::path& path, std::vector<uint32_t> rates = {44100});
// A trace every line of which is one JSON object of the fixed form, the calls numbered from
// 0; returns the machine time of the last.
double ExpectWholeTrace(const fs::path& path);

} // namespace edges
