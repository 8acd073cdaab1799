// Whole runs of the SDL host on SDL's dummy video and audio drivers: the program on its worker
// thread, events posted into SDL's queue as the window system would post them.
#include "host/sdl_host.h"

#include "os/environment.h"
#include "pc/machine.h"

#include "support/sdl_events.h"
#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = pc::KeyEvent::Kind;

// The tests share one process and its environment, so whatever a test sets would leak into the
// next one. This fixture notes the variables in SetUp and puts them back in TearDown. A variable
// set by a test but missing from the list in SetUp has to be cleared by that test itself.
class SdlRunTest : public testing::Test {
  protected:
    void SetUp() override {
        // The saving has to come before the two settings below, or TearDown would restore "dummy"
        // instead of the caller's own drivers. The last four are not changed here, but some tests
        // change them.
        Save("SDL_VIDEODRIVER");
        Save("SDL_AUDIODRIVER");
        Save("DISPLAY");
        Save("WAYLAND_DISPLAY");
        Save("ALSA_CONFIG_PATH");
        Save("SDL_DISKAUDIOFILE");
        os::SetEnvironment("SDL_VIDEODRIVER", "dummy");
        os::SetEnvironment("SDL_AUDIODRIVER", "dummy");
    }
    void TearDown() override {
        // A variable that was not set at the start is held as nullopt and is removed again, not
        // left behind as an empty string.
        for (const auto& [name, value] : saved_) os::SetEnvironment(name, value);
    }

  private:
    // Copies the text at once, because the pointer from getenv may stop being valid when the
    // environment is changed later. A null pointer becomes nullopt, which keeps "not set" apart
    // from "set to nothing".
    void Save(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using testing_support::PushKey;
using testing_support::PushKeyDown;
using testing_support::PushKeyUp;
using testing_support::PushQuit;

// For runs that test something else than the hold after the program's end.
host::SdlOptions NoHold() {
    host::SdlOptions o;
    o.hold_after_end = false;
    return o;
}

// For runs that close the window or raise a stopping signal and test something else than the
// close grace: past the grace the host ends the whole process, which would take the test
// program down without a report when a loaded machine (or a sanitizer) makes the run's end
// slower than the 3 s default.
host::SdlOptions Patient(host::SdlOptions o = {}) {
    // Only the grace is replaced. Options already set in the argument stay as they are, and a
    // window can still be held after the program's end.
    o.close_grace = 60.0;
    return o;
}

bool Has(const std::vector<pc::KeyEvent>& events, Kind kind) {
    return std::any_of(events.begin(), events.end(),
                       [kind](const pc::KeyEvent& e) { return e.kind == kind; });
}

// Collects input until an event of `kind` has come, for at most five seconds.
std::vector<pc::KeyEvent> InputUntil(pc::Host& h, Kind kind) {
    // When the five seconds run out, the result simply lacks the wanted kind. Nothing fails in
    // here, so callers have to check what they got.
    std::vector<pc::KeyEvent> events;
    const double give_up = h.now() + 5.0;
    while (!Has(events, kind) && h.now() < give_up) {
        // Waits in slices of a tenth of a second, so that the give-up time is looked at again even
        // when no input comes at all.
        h.wait_for_input(h.now() + 0.1);
        h.poll_input(events);
    }
    return events;
}

// All three events are queued before the first poll, with the quit last. Once Close has come, the
// two keys before it have had their turn, so a list of exactly two events shows that Alt+Enter was
// held back and not merely late.
TEST_F(SdlRunTest, KeysReachTheProgramButAltEnterDoesNot) {
    std::vector<pc::KeyEvent> events;
    const int code = host::RunWithSdl(
        [&events](pc::Host& h) {
            PushKey(SDL_SCANCODE_RETURN, KMOD_LALT);
            PushKey(SDL_SCANCODE_A, KMOD_LSHIFT);
            PushQuit();
            events = InputUntil(h, Kind::Close);
            return 42;
        },
        Patient());
    EXPECT_EQ(code, 42);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Key);
    // 0x1E is the PC keyboard's scan code for A, not SDL's own number for that key. The capital
    // letter comes from the Shift state sent along with it.
    EXPECT_EQ(events[0].scan, 0x1E);
    EXPECT_EQ(events[0].ascii, 'A');
    EXPECT_EQ(events[1].kind, Kind::Close);
}

// The signal is raised on the program's own thread and comes back to it as input. The run must
// also return without a key being pressed, since nobody here posts one to end a hold.
TEST_F(SdlRunTest, TerminalInterruptBecomesBreak) {
    std::vector<pc::KeyEvent> events;
    const int code = host::RunWithSdl(
        [&events](pc::Host& h) {
            std::raise(SIGINT);
            events = InputUntil(h, Kind::Break);
            return 7;
        },
        Patient());
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(Has(events, Kind::Break));
}

TEST_F(SdlRunTest, PresentsPicturesOfEveryShapeAndWaitsUntilTheTimeHasCome) {
    std::vector<double> late;
    host::RunWithSdl(
        [&late](pc::Host& h) {
            // The picture's size changes between groups of frames within one run. The 0.8 narrows
            // the square picture: of a box 960 wide it fills 768.
            const struct {
                int w, h;
                double fraction;
            } shapes[] = {{320, 200, 1.0}, {256, 256, 0.8}, {720, 400, 1.0}};
            uint64_t index = 0;
            for (const auto& s : shapes) {
                pc::Frame f;
                f.width = s.w;
                f.height = s.h;
                f.width_fraction = s.fraction;
                for (int i = 0; i < 5; ++i) {
                    // Gives each of the five frames its own colour. The largest factor, 5, makes
                    // 0x50A0F0, so no channel overflows into its neighbour.
                    f.pixels.assign(static_cast<size_t>(s.w) * s.h, 0x102030u * (i + 1));
                    // The index runs on over the shapes, from 0 to 14, and does not start again
                    // with each size.
                    f.index = index++;
                    f.time = h.now();
                    h.present(f);
                    const double t = h.now() + 0.01;
                    h.wait_until(t);
                    // Measures how far past the asked time the wait came back. A negative value
                    // would mean it returned too early; lateness has no upper limit here, as a
                    // loaded machine may cause it.
                    late.push_back(h.now() - t);
                }
            }
            return 0;
        },
        NoHold());
    ASSERT_EQ(late.size(), 15u);
    for (double d : late) EXPECT_GE(d, 0.0);
}

// Supplies silence and counts the frames asked of it, which shows whether the device really pulls
// sound. It writes two int16_t values per frame, so it fits only the two-channel formats that
// these tests open.
class CountingSource : public pc::AudioSource {
  public:
    void render(int16_t* out, int frames) override {
        std::fill(out, out + frames * 2, int16_t{0});
        frames_ += frames;
    }
    // Atomic because the program's thread polls it while render may be running on another thread.
    std::atomic<int64_t> frames_{0};
};

TEST_F(SdlRunTest, AudioDevicePullsFromTheSource) {
    for (const int bits : {16, 8}) {
        CountingSource source;
        std::vector<std::string> devices;
        bool opened = false;
        std::string error;
        // No valid latency is negative, so a value that was never filled in fails the check for at
        // least 0 below.
        double latency = -1.0;
        double latency_closed = -1.0;
        host::RunWithSdl(
            [&](pc::Host& h) {
                devices = h.audio_devices();
                opened = h.open_audio(0, {44100, 2, bits}, &source, error);
                const double give_up = h.now() + 5.0;
                // If opening failed the loop is skipped, and the assertion after the run then
                // reports the error text without five seconds of waiting.
                while (opened && source.frames_.load() == 0 && h.now() < give_up) {
                    h.wait_until(h.now() + 0.01);
                }
                // Has to be read while the device is open, since after close_audio the latency is
                // expected to be exactly 0.
                latency = h.audio_latency();
                h.close_audio();
                latency_closed = h.audio_latency();
                return 0;
            },
            NoHold());
        ASSERT_FALSE(devices.empty());
        ASSERT_TRUE(opened) << error;
        EXPECT_GT(source.frames_.load(), 0) << bits << "-bit";
        EXPECT_GE(latency, 0.0);
        // The limit is 2048 frames at 44100 a second, about 46.4 ms; the tiny addition only
        // absorbs rounding.
        EXPECT_LE(latency, 2.0 * 1024 / 44100 + 1e-9);
        EXPECT_EQ(latency_closed, 0.0);
    }
}

TEST_F(SdlRunTest, OpeningAMissingAudioDeviceFailsWithAReason) {
    CountingSource source;
    // Starts out true, so that the false expected below can only have come from open_audio.
    bool opened = true;
    std::string error;
    host::RunWithSdl(
        [&](pc::Host& h) {
            // Valid indexes end at size() - 1, so the size itself is the first one that names no
            // device. With an empty list this is 0.
            const int past_the_end = static_cast<int>(h.audio_devices().size());
            opened = h.open_audio(past_the_end, {44100, 2, 16}, &source, error);
            return 0;
        },
        NoHold());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(error.empty());
}

// Sound output as a system without any gives it, and a device that is there and then fails.
struct SoundCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool offered; // a device is offered, so the set-up screen does not choose No Sound itself
    bool opens;   // and opening it works
};

// GoogleTest finds this function by the argument's type and uses it to show the parameter by its
// name instead of dumping the struct's bytes.
void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.name;
}

class SdlSoundTest : public SdlRunTest, public testing::WithParamInterface<SoundCase> {};

TEST_P(SdlSoundTest, OnlyADeviceThatCanOpenIsOfferedAndNoDriverTalksOnStandardError) {
    // Replaces the fixture's dummy driver and has to happen before the run starts SDL. The
    // variables used by the cases are all among those the fixture restores.
    for (const auto& [name, value] : GetParam().env) os::SetEnvironment(name, value);
    CountingSource source;
    std::vector<std::string> devices;
    bool opened = false;
    std::string error;
    testing::internal::CaptureStderr();
    const int code = host::RunWithSdl(
        [&](pc::Host& h) {
            devices = h.audio_devices();
            // With no device listed, opening is not even tried and the error stays empty. That is
            // why a reason is demanded further down only for a device that was offered and then
            // failed.
            if (!devices.empty()) opened = h.open_audio(0, {44100, 2, 16}, &source, error);
            // Runs in every case, so closing is also tried with no device open, and it must not
            // disturb the program's code 3.
            h.close_audio();
            return 3;
        },
        NoHold());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(!devices.empty(), GetParam().offered) << testing::PrintToString(devices);
    EXPECT_EQ(opened, GetParam().opens) << error;
    if (GetParam().offered && !GetParam().opens) {
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SdlSoundTest,
    testing::Values(
        SoundCase{"Dummy", {{"SDL_AUDIODRIVER", "dummy"}}, true, true},
        // ALSA with nothing configured lists no device and cannot open its default one, as
        // on a system with no sound card and no sound server.
        SoundCase{"NoSoundCard",
                  {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", "/dev/null"}},
                  false,
                  false},
        // The disk driver always lists its one device; it fails when its file cannot be made.
        SoundCase{"OfferedButFailing",
                  {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/nonexistent/sound.raw"}},
                  true,
                  false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SdlRunTest, AnExceptionFromTheProgramReachesTheCaller) {
    // The program throws on the worker thread, so the host has to carry the exception over to the
    // thread that called RunWithSdl. No options are given, which means that this end must not be
    // held for a key either.
    EXPECT_THROW(host::RunWithSdl([](pc::Host&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

// How the hold after the program's end is ended, and by whom.
enum class HoldEnd { Key, WindowClosed, Terminated, FullScreenAndBackThenKey };

struct HoldCase {
    const char* name;
    HoldEnd end;
    int code;          // the program's
    const char* title; // the window's while it holds
};

class SdlHoldTest : public SdlRunTest, public testing::WithParamInterface<HoldCase> {};

// Three threads take part: this one stays inside RunWithSdl, the program runs on the host's
// worker, and `person` plays the viewer. `ended` tells the viewer that the program is finishing,
// and `returned` tells it whether the hold is already over.
TEST_P(SdlHoldTest, TheWindowStaysAfterTheEndUntilAKeyOrItsCloseWithTheProgramsCode) {
    host::SdlOptions options = Patient();
    // Keys within the first 0.3 s of the hold do not end it. The early key below falls inside this
    // time, and the later ones come well after it.
    options.hold_guard = 0.3;
    std::atomic<bool> ended{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> still_there_after_the_end{false};
    std::atomic<bool> still_there_after_an_early_key{false};
    // The window belongs to the main thread: its title reaches the test through the host's
    // hook, under a lock, never by reading the window from this test's own thread.
    std::mutex title_mutex;
    std::string window_title = "(no title set)";
    std::string held_title;
    options.title_changed = [&](const std::string& t) {
        std::lock_guard lock(title_mutex);
        window_title = t;
    };
    std::thread person([&] {
        using namespace std::chrono_literals;
        while (!ended.load()) std::this_thread::sleep_for(5ms);
        // A key typed right at the end belongs to the show: the window stays.
        PushKey(SDL_SCANCODE_SPACE, 0);
        // Twice the guard time, so that an early key which was only delayed, not dropped, would
        // have closed the window by now.
        std::this_thread::sleep_for(600ms);
        still_there_after_an_early_key = !returned.load();
        {
            std::lock_guard lock(title_mutex);
            held_title = window_title;
        }
        std::this_thread::sleep_for(200ms);
        still_there_after_the_end = !returned.load();
        switch (GetParam().end) {
        case HoldEnd::Key:
            // A modifier key on its own is enough to end the hold.
            PushKey(SDL_SCANCODE_LSHIFT, 0);
            break;
        case HoldEnd::WindowClosed:
            PushQuit();
            break;
        case HoldEnd::Terminated:
            // A signal during the hold ends it like a key does, and the run still returns the
            // program's own code, 9 in that case.
            std::raise(SIGTERM);
            break;
        case HoldEnd::FullScreenAndBackThenKey:
            // Alt is pressed first and let go last: that is no key for closing the window.
            for (int i = 0; i < 2; ++i) {
                // One round switches to full screen and the second one back. Key down and key up
                // are sent apart so that Alt encloses Return, as on a real keyboard.
                PushKeyDown(SDL_SCANCODE_LALT, KMOD_LALT);
                PushKey(SDL_SCANCODE_RETURN, KMOD_LALT);
                PushKeyUp(SDL_SCANCODE_LALT, 0);
                std::this_thread::sleep_for(200ms);
            }
            // Checked again, because the earlier look came before the two switches, and either of
            // them could have closed the window.
            still_there_after_the_end = !returned.load();
            PushKey(SDL_SCANCODE_RSHIFT, 0);
            break;
        }
    });
    const int code = host::RunWithSdl(
        [&ended](pc::Host& h) {
            pc::Frame f;
            f.width = 720;
            f.height = 400;
            f.pixels.assign(static_cast<size_t>(f.width) * f.height, 0xAAAAAAu);
            h.present(f);
            ended = true;
            return GetParam().code;
        },
        options);
    returned = true;
    // Joining comes before held_title is read below, which makes that read safe without the lock.
    person.join();
    EXPECT_EQ(code, GetParam().code);
    EXPECT_TRUE(still_there_after_an_early_key.load());
    EXPECT_TRUE(still_there_after_the_end.load());
    EXPECT_EQ(held_title, GetParam().title);
}

// The title follows the program's code: the cases with 0 expect this text, those with 1, 9 and 255
// expect the other.
constexpr const char* kEnded = "Velmaron (ended: press a key to close)";
constexpr const char* kStopped = "Velmaron (stopped: press a key to close)";

INSTANTIATE_TEST_SUITE_P(
    Endings, SdlHoldTest,
    testing::Values(HoldCase{"Key", HoldEnd::Key, 9, kStopped},
                    HoldCase{"WindowClosed", HoldEnd::WindowClosed, 9, kStopped},
                    HoldCase{"Terminated", HoldEnd::Terminated, 9, kStopped},
                    HoldCase{"KeyAfterTheClosingText", HoldEnd::Key, 0, kEnded},
                    HoldCase{"KeyAfterABreak", HoldEnd::Key, 255, kStopped},
                    HoldCase{"WindowClosedAfterAnErrorStop", HoldEnd::WindowClosed, 1, kStopped},
                    HoldCase{"AltEnterTwiceThenKey", HoldEnd::FullScreenAndBackThenKey, 0, kEnded}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SdlRunTest, WhileTheWindowHoldsTheMachinesClockRunsOnSoTheCursorBlinks) {
    host::SdlOptions options;
    // Without a guard the single key sent below ends the hold, however soon it comes.
    options.hold_guard = 0.0;
    // The hook is called with a time to run to, and it lets the emulated machine idle up to that
    // time. The frame counter read at the end can go on rising only through this.
    options.while_held = [](pc::Host&, double until) { pc::idle_until(until); };
    uint64_t frames_at_the_end = 0;
    std::atomic<bool> ended{false};
    std::thread person([&ended] {
        using namespace std::chrono_literals;
        while (!ended.load()) std::this_thread::sleep_for(5ms);
        // Two blinks of the cursor: it changes every 8 frames at 70 a second.
        std::this_thread::sleep_for(500ms);
        PushKey(SDL_SCANCODE_SPACE, 0);
    });
    const int code = host::RunWithSdl(
        [&](pc::Host& h) {
            pc::boot(h, {}); // the power-on text screen, its cursor on
            pc::idle_until(pc::now() + 0.05);
            // Written before `ended` is set and read after the run has returned, so a plain
            // integer is enough.
            frames_at_the_end = pc::machine().clock.frames;
            ended = true;
            return 0;
        },
        options);
    person.join();
    EXPECT_EQ(code, 0);
    // 0.5 s at 70 retraces a second: the held screen went on being drawn.
    EXPECT_GE(pc::machine().clock.frames, frames_at_the_end + 20);
}

// SIGTERM reaches the program as Close, the same kind that closing the window gives, whereas
// SIGINT comes as Break.
TEST_F(SdlRunTest, NoHoldAfterAStoppingSignal) {
    std::vector<pc::KeyEvent> events;
    const int code = host::RunWithSdl(
        [&events](pc::Host& h) {
            std::raise(SIGTERM);
            events = InputUntil(h, Kind::Close);
            return 255;
        },
        Patient());
    // Returning at all shows that nothing held the window for a key.
    EXPECT_EQ(code, 255);
    EXPECT_TRUE(Has(events, Kind::Close));
}

TEST_F(SdlRunTest, AProgramThatIgnoresAStoppingSignalIsEndedAfterTheGrace) {
    // The run starts threads, and a plain fork of a process with threads is unreliable. This style
    // starts the test program afresh for the child and runs only this test there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host::SdlOptions options;
    options.close_grace = 0.2;
    EXPECT_EXIT(host::RunWithSdl(
                    [](pc::Host& h) {
                        std::raise(SIGTERM);
                        // The program does not poll its input, so it cannot notice the Close. Only
                        // the host's grace of 0.2 s can end this process.
                        for (;;) h.wait_until(h.now() + 1.0);
                        // Not reached, but it gives the lambda its int return type; without it the
                        // type would be void.
                        return 0;
                    },
                    options),
                testing::ExitedWithCode(255), "");
}

TEST_F(SdlRunTest, ASecondInterruptEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host::SdlOptions options;
    // Far longer than the test takes, so an exit here cannot be put down to the grace running out.
    options.close_grace = 60.0;
    EXPECT_EXIT(host::RunWithSdl(
                    [](pc::Host& h) {
                        std::raise(SIGINT);
                        // Gives the host time to take in the first interrupt, so that the next one
                        // counts as a second.
                        h.wait_until(h.now() + 0.1);
                        std::raise(SIGINT);
                        for (;;) h.wait_until(h.now() + 1.0);
                        return 0;
                    },
                    options),
                testing::ExitedWithCode(128 + SIGINT), "");
}

TEST_F(SdlRunTest, AnUnknownFilterIsNamedAndTheSharpOneUsed) {
    os::SetEnvironment("VELMARON_FILTER", "blurry");
    testing::internal::CaptureStderr();
    const int code = host::RunWithSdl([](pc::Host&) { return 4; }, NoHold());
    const std::string err = testing::internal::GetCapturedStderr();
    // The fixture does not keep this variable, so it is removed here, ahead of the checks, to keep
    // later runs from seeing it.
    os::SetEnvironment("VELMARON_FILTER", std::nullopt);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(err, "velmaron: VELMARON_FILTER=blurry is not one of sharp, nearest, linear; using "
                   "sharp\n");
}

TEST_F(SdlRunTest, AVideoDriverThatCannotStartIsReportedWithSdlsOwnReason) {
    os::SetEnvironment("SDL_VIDEODRIVER", "nosuch");
    // A display is named on purpose: the fault lies with the driver asked for, and the last check
    // makes sure that the message does not blame DISPLAY.
    os::SetEnvironment("DISPLAY", ":0");
    testing::internal::CaptureStderr();
    bool ran = false;
    const int code = host::RunWithSdl([&ran](pc::Host&) {
        ran = true;
        // The program would give 0, so the 1 expected below has to come from the host.
        return 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(ran);
    EXPECT_NE(err.find("SDL_VIDEODRIVER=nosuch: "), std::string::npos) << err;
    EXPECT_NE(err.find("nosuch not available"), std::string::npos) << err;
    EXPECT_EQ(err.find("DISPLAY=:0"), std::string::npos) << err;
}

TEST_F(SdlRunTest, NoDisplayEndsWithOneLineAndCodeOne) {
    // The fixture's dummy driver has to go too, since it needs no display and would let the run
    // succeed.
    os::SetEnvironment("SDL_VIDEODRIVER", std::nullopt);
    os::SetEnvironment("DISPLAY", std::nullopt);
    os::SetEnvironment("WAYLAND_DISPLAY", std::nullopt);
    bool ran = false;
    testing::internal::CaptureStderr();
    const int code = host::RunWithSdl([&ran](pc::Host&) {
        ran = true;
        return 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(ran);
    // Compares all of the output, so a further line from SDL or a driver would fail the test as
    // well.
    EXPECT_EQ(err, "velmaron: no display found (DISPLAY is not set); to watch the demo without a "
                   "display, record it with velmaron-capture --video demo.mkv\n");
}

// The counterpart to the ignored signal: here the window's close starts the grace, and the process
// ends with the same code.
TEST_F(SdlRunTest, AProgramThatOutlivesTheClosedWindowIsEndedWithCode255) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host::SdlOptions options;
    options.close_grace = 0.2;
    EXPECT_EXIT(host::RunWithSdl(
                    [](pc::Host& h) {
                        PushQuit();
                        for (;;) h.wait_until(h.now() + 1.0);
                        return 0;
                    },
                    options),
                testing::ExitedWithCode(255), "");
}

} // namespace
