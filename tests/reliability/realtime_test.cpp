// The show in real time on the SDL host, with SDL's dummy video and audio drivers: the machine
// on its worker thread, the sound kit's player pulled by SDL's audio thread while the effects
// read the music clock, keys posted into SDL's queue as the window system posts them. These
// are the runs in which the program's threads meet, so they are the ones ThreadSanitizer runs.
#include "sandbox.h"

#include "host/sdl_host.h"

#include "support/sdl_events.h"
#include <SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using reliability::Sandbox;

using testing_support::PushKey;
using testing_support::PushQuit;

enum class Ending { Keys, CtrlC, WindowClosed };

struct RealTimeCase {
    const char* name;
    Ending ending;
    int spaces_first; // space bar presses before the ending
    std::vector<std::string> lines;
    int code;
};

void PrintTo(const RealTimeCase& c, std::ostream* os) {
    *os << c.name;
}

class RealTimeTest : public ::testing::TestWithParam<RealTimeCase> {
  protected:
    void SetUp() override {
        for (const char* name : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::setenv(name, "dummy", 1);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        KitSetDefaults({});
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(RealTimeTest, EndsAsTheKeysSayWithTheAudioThreadPlaying) {
    const RealTimeCase& c = GetParam();
    Sandbox box;
    for (const char* name : {"velmaron.000", "velmaron.001"}) {
        box.write(name, reliability::ReadBytes(reliability::fs::path(VELMARON_DATA_DIR) / name));
    }
    const pc::MachineConfig config = box.config();

    // Enter confirms the set-up screen; then a space bar press every so often ends the effect or
    // phase in progress. A press that lands between an effect's end and the keyboard flush is
    // lost, so the presses go on until the program has ended (or the ending has been posted).
    // After the end the window stays on its last screen until a key, unless it was closed.
    std::atomic<bool> ended{false};
    int code = -1;
    std::thread keys;
    // The close grace is not what these runs test: past it the host would end the whole test
    // program without a report when a loaded machine (or a sanitizer) slows the run's end.
    host::SdlOptions options;
    options.close_grace = 60.0;
    testing::internal::CaptureStdout();
    const int returned = host::RunWithSdl(
        [&](pc::Host& h) {
            keys = std::thread([&] {
                using namespace std::chrono_literals;
                std::this_thread::sleep_for(200ms);
                PushKey(SDL_SCANCODE_RETURN, 0);
                for (int presses = 0; !ended.load(); ++presses) {
                    std::this_thread::sleep_for(300ms);
                    if (presses == c.spaces_first && c.ending == Ending::CtrlC) {
                        PushKey(SDL_SCANCODE_C, KMOD_LCTRL);
                        break;
                    }
                    if (presses == c.spaces_first && c.ending == Ending::WindowClosed) {
                        PushQuit();
                        break;
                    }
                    PushKey(SDL_SCANCODE_SPACE, 0);
                }
                if (c.ending == Ending::WindowClosed) return;
                while (!ended.load()) std::this_thread::sleep_for(10ms);
                // Past the moment in which keys still count as typed ahead for the show.
                std::this_thread::sleep_for(700ms);
                PushKey(SDL_SCANCODE_SPACE, 0);
            });
            code = RunProgram(h, {}, config);
            ended.store(true);
            return code;
        },
        options);
    keys.join();
    std::vector<std::string> lines;
    std::istringstream out(testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(out, line);) lines.push_back(line);

    EXPECT_EQ(returned, c.code);
    EXPECT_EQ(code, c.code);
    // The clock the effects read had moved on: SDL's audio thread was playing the song.
    if (c.ending == Ending::Keys) {
        EXPECT_GT(MusicPos * 64 + MusicRow, 0);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(pc::dos::IsOpen(LibFile));
    const soundkit::State& kit = soundkit::Kit();
    EXPECT_EQ(kit.playing, nullptr);
    EXPECT_FALSE(kit.device);
    EXPECT_EQ(pc::GetExitProc(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RealTimeTest,
    ::testing::Values(
        RealTimeCase{"ToTheClosingText", Ending::Keys, -1, reliability::ClosingText(), 0},
        RealTimeCase{"CtrlCAfterOneKey", Ending::CtrlC, 1, {"^C"}, 255},
        RealTimeCase{"WindowClosedAfterFiveKeys", Ending::WindowClosed, 5, {"^C"}, 255}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
