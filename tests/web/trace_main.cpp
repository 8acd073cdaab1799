// velmaron-trace: the demo in virtual time on the headless host, recording the music clock
// trace exactly as velmaron-capture --trace does (the same lines, call for call), and the
// music as --wav does. Built for WebAssembly and run under node, it shows the core compiled
// to wasm runs the show, and plays its music, as the desktop build does.
//   velmaron-trace --trace FILE [--wav FILE] [--keys T1,T2,...] [/R]
#include "data/music.h"
#include "demo/program.h"
#include "capture/trace.h"
#include "capture/wav.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "soundkit/soundkit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kSpaceScan = 0x39;
constexpr uint8_t kSpaceChar = 0x20;
constexpr int kRate = 44100;
constexpr int kChannels = 2;

// No picture is drawn: only the clock and the music are recorded, as velmaron-capture does
// when it has no picture output.
class TraceHost final : public host::HeadlessHost {
  public:
    bool wants_picture(double) override { return false; }
    void present(const pc::Frame&) override {}
};

int Usage() {
    std::fprintf(stderr,
                 "usage: velmaron-trace --trace FILE [--wav FILE] [--keys T1,T2,...] [/R]\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    std::string trace_path;
    std::string wav_path;
    std::vector<double> keys;
    std::vector<std::string> demo_args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace" && i + 1 < argc) {
            trace_path = argv[++i];
        } else if (a == "--wav" && i + 1 < argc) {
            wav_path = argv[++i];
        } else if (a == "--keys" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string t; std::getline(list, t, ',');) keys.push_back(std::atof(t.c_str()));
        } else if (a == "/R" || a == "/r") {
            demo_args.push_back(a);
        } else {
            return Usage();
        }
    }
    if (trace_path.empty()) return Usage();

    capture::TraceWriter trace;
    std::string error;
    if (!trace.open(trace_path, error)) {
        std::fprintf(stderr, "velmaron-trace: %s\n", error.c_str());
        return 73;
    }
    capture::WavWriter wav;
    if (!wav_path.empty() && !wav.open(wav_path, kRate, kChannels, error)) {
        std::fprintf(stderr, "velmaron-trace: %s\n", error.c_str());
        return 73;
    }
    TraceHost host;
    host.echo_stdout = true;
    // As the recorder: each block begins where the sound rendered so far ends.
    host.on_audio = [&wav, &host](const int16_t* samples, int frames, int) {
        if (wav.is_open()) wav.write(host.audio_frames_rendered(), samples, frames);
    };
    for (const double t : keys) host.add_key(t, kSpaceScan, kSpaceChar);
    MusicClockObserver observer;
    observer.before = [&trace] {
        const pc::vga::State& v = pc::machine().vga;
        trace.begin(pc::now(), v.window, v.dac);
    };
    observer.after = [&trace](uint16_t pos, uint16_t row) { trace.end(pos, row); };
    SetMusicClockObserver(std::move(observer));
    // As the recorder: the set-up screen confirms at once with these settings.
    KitSettings sound;
    sound.device = 0;
    sound.rate = kRate;
    sound.channels = kChannels;
    sound.bits = 16;
    KitSetDefaults(sound);

    int code = 0;
    try {
        code = RunProgram(host, demo_args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-trace: %s\n", e.what());
        code = 70;
    }
    SetMusicClockObserver({});
    if (wav.is_open() && !wav.finish(static_cast<int64_t>(std::ceil(host.now() * kRate)), error)) {
        std::fprintf(stderr, "velmaron-trace: %s\n", error.c_str());
        return 74;
    }
    if (!trace.close(error)) {
        std::fprintf(stderr, "velmaron-trace: %s\n", error.c_str());
        return 74;
    }
    std::fprintf(stderr, "velmaron-trace: %.2f s of the demo, %llu clock readings\n", host.now(),
                 static_cast<unsigned long long>(trace.calls()));
    return code;
}
