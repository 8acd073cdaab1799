// Faults from outside the data files, each in every place it can strike: Ctrl-Break and the
// closed window in each effect and phase and on the set-up screen, a sound device that cannot
// be opened, and the heap running out in each effect. Every one ends the program through the
// exit chain: the library file closed, the sound kit shut down, the music stopped.
//
// The music clock is scripted to move on one song position every half second of machine time,
// so the effects follow one another quickly and each fault lands in the effect whose part of
// the song it is timed for; the module itself is loaded and played as in any run.
#include "sandbox.h"

#include "soundkit/fixtures.h"

#include <gtest/gtest.h>

namespace {

using reliability::Bytes;
using reliability::Sandbox;
using Kind = pc::KeyEvent::Kind;

constexpr size_t kBlock = 65536;
constexpr double kPositionSeconds = 0.5;

Bytes Module() {
    return s3m::write(kit_testing::PlayableModule(4, 2));
}

Bytes Library() {
    return kit_testing::DemoLibrary();
}

// The song moves on 64 rows every half second.
void ScriptTheClock() {
    SetMusicClockScript([](double t, uint16_t& pos, uint16_t& row) {
        const auto r = static_cast<uint32_t>(t * 64 / kPositionSeconds);
        pos = static_cast<uint16_t>(r / 64);
        row = static_cast<uint16_t>(r % 64);
    });
}

// The video mode as the VGA's registers define it: graphics or text, and its size in pixels
// or character cells.
struct Screen {
    bool graphics;
    int width;
    int height;
    bool operator==(const Screen&) const = default;
};
constexpr Screen kMode13h{true, 320, 200};
constexpr Screen kMode256{true, 256, 256};
constexpr Screen kText{false, 80, 25};
std::ostream& operator<<(std::ostream& os, const Screen& s) {
    return os << (s.graphics ? "graphics " : "text ") << s.width << 'x' << s.height;
}
Screen ScreenNow() {
    const pc::vga::Geometry g = pc::vga::geometry(pc::machine().vga);
    return {g.graphics, g.width, g.height};
}

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box_.write("velmaron.000", Module());
        box_.write("velmaron.001", Library());
        made_ = reliability::Snap(box_.work());
        ScriptTheClock();
        host_.set_deadline(60.0);
    }
    void TearDown() override {
        SetMusicClockScript({});
        KitSetDefaults({});
    }
    reliability::Outcome Run(size_t heap = pc::heap::kDefaultBudget) {
        return reliability::Run(host_, box_, box_.config(heap));
    }
    void ExpectCleanExit(const reliability::Outcome& out) {
        reliability::ExpectExitChainRan(host_);
        EXPECT_TRUE(out.work == made_) << "the run changed its working folder";
        EXPECT_EQ(out.root, std::vector<std::string>{"work"});
        EXPECT_EQ(out.descriptors_left, 0);
    }

    Sandbox box_;
    reliability::Snapshot made_;
    host::HeadlessHost host_;
};

// Where a break strikes: a moment of machine time inside one effect or phase, given by the
// scripted song position, and the screen that part of the show leaves.
struct Moment {
    const char* name;
    double position; // song position, fractions included
    Screen screen;
};

constexpr Moment kMoments[] = {
    {"ShadedTunnel", 2.0, kMode13h},       {"VoxelLandscape", 6.0, kMode13h},
    {"TexturedTunnel", 10.0, kMode13h},    {"WarpedObject", 13.0, kMode256},
    {"PictureWarpPhase1", 15.0, kMode256}, {"PictureWarpPhase2", 16.5, kMode256},
    {"PictureWarpPhase3", 17.5, kMode256}, {"PictureWarpPhase4", 20.0, kMode256},
};

struct BreakCase {
    Moment at;
    Kind kind;
};
void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << (c.kind == Kind::Break ? "Ctrl-Break in " : "window closed in ") << c.at.name;
}

class BreakTest : public FaultTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTest, EndsWithCaretCAndCode255InTheModeOfTheMoment) {
    const BreakCase& c = GetParam();
    host_.add_event(c.at.position * kPositionSeconds, {c.kind, 0, 0});
    const reliability::Outcome out = Run();
    EXPECT_EQ(out.lines, std::vector<std::string>{"^C"});
    EXPECT_EQ(out.code, 255);
    EXPECT_EQ(ScreenNow(), c.at.screen);
    // Nothing after the break: the run ended within the part of the show it struck.
    EXPECT_LT(host_.now(), (c.at.position + 1) * kPositionSeconds);
    ExpectCleanExit(out);
}

std::vector<BreakCase> BreakCases() {
    std::vector<BreakCase> cases;
    for (const Kind kind : {Kind::Break, Kind::Close}) {
        for (const Moment& m : kMoments) cases.push_back({m, kind});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPart, BreakTest, ::testing::ValuesIn(BreakCases()),
                         [](const auto& p) {
                             return std::string(p.param.kind == Kind::Break ? "CtrlBreakIn"
                                                                            : "WindowClosedIn") +
                                    p.param.at.name;
                         });

// The set-up screen reads keys only in real time; there the break ends the program before the
// kit is initialised or the library opened.
class SetupBreakTest : public ::testing::TestWithParam<Kind> {};

TEST_P(SetupBreakTest, OnTheSetupScreenEndsWithCaretCAndCode255) {
    Sandbox box;
    box.write("velmaron.000", Module());
    box.write("velmaron.001", Library());
    const reliability::Snapshot made = reliability::Snap(box.work());
    kit_testing::RealTimeHost host;
    host.add_event(0.5, {GetParam(), 0, 0});
    host.set_deadline(30.0);
    const reliability::Outcome out = reliability::Run(host, box, box.config());
    EXPECT_EQ(out.lines, std::vector<std::string>{"^C"});
    EXPECT_EQ(out.code, 255);
    EXPECT_EQ(host.now(), 0.5) << "the break was not taken at the set-up screen's key read";
    EXPECT_EQ(ScreenNow(), kText);
    reliability::ExpectExitChainRan(host);
    EXPECT_TRUE(out.work == made);
    EXPECT_EQ(out.root, std::vector<std::string>{"work"});
    EXPECT_EQ(out.descriptors_left, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SetupBreakTest, ::testing::Values(Kind::Break, Kind::Close),
                         [](const auto& p) {
                             return std::string(p.param == Kind::Break ? "CtrlBreak"
                                                                       : "WindowClosed");
                         });

TEST_F(FaultTest, ASoundDeviceThatCannotBeOpenedStopsWithTheKitsLineAndCode1) {
    host_.audio_open_error = "device busy";
    const reliability::Outcome out = Run();
    EXPECT_EQ(out.lines,
              std::vector<std::string>{"MIDAS Error: Sound Device initialization failed"});
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(ScreenNow(), kText) << "the report sets text mode";
    ExpectCleanExit(out);
}

// The heap running out. Effects 1 to 3 give their blocks back when they end, and none of
// effects 2 and 3 needs more blocks than effect 1 (two; effect 2 takes a third only when one is
// free), so no budget lets effect 1 run and then fails effect 2 or 3: for those the memory is
// taken away between the effects, as a resident program would take it, at the first moment of
// machine time after the previous effect has given its blocks back.
struct OutOfMemory {
    const char* name;
    size_t budget;
    double taken_after; // song position after which memory is taken; 0 for none
    size_t taken;       // bytes taken then
    std::vector<std::string> lines;
    int code;
    Screen screen;
    size_t peak; // most heap bytes the show had in use before it stopped
};

void PrintTo(const OutOfMemory& c, std::ostream* os) {
    *os << c.name;
}

class OutOfMemoryTest : public FaultTest, public ::testing::WithParamInterface<OutOfMemory> {};

TEST_P(OutOfMemoryTest, StopsWithRuntimeError203AtTheEffectAfterTheExitChain) {
    const OutOfMemory& c = GetParam();
    bool taken = c.taken == 0;
    host_.on_time = [&](double t) {
        pc::heap::State& heap = pc::machine().heap;
        if (taken || t < c.taken_after * kPositionSeconds || pc::heap::blocks_in_use(heap) != 0) {
            return;
        }
        taken = pc::heap::allocate(heap, c.taken) != nullptr;
        heap.peak = 0; // what the show itself had in use is measured, not the intruder
    };
    // The ends of the effects come from the clock; keys would end them early.
    const reliability::Outcome out = Run(c.budget);
    EXPECT_TRUE(taken);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(ScreenNow(), c.screen);
    if (c.peak != 0) {
        EXPECT_EQ(pc::machine().heap.peak, c.peak + c.taken);
    }
    ExpectCleanExit(out);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, OutOfMemoryTest,
    ::testing::Values(
        OutOfMemory{"NoRoomForTheHeaderBuffer",
                    1024,
                    0,
                    0,
                    {"MIDAS Error: Out of conventional memory"},
                    1,
                    kText,
                    0},
        OutOfMemory{"ShadedTunnel",
                    kBlock + 4096,
                    0,
                    0,
                    {"Runtime error 203 at ShadedTunnel."},
                    203,
                    kMode13h,
                    kBlock},
        OutOfMemory{"VoxelLandscape",
                    2 * kBlock,
                    4.0,
                    kBlock,
                    {"Runtime error 203 at VoxelLandscape."},
                    203,
                    kMode13h,
                    kBlock},
        OutOfMemory{"TunnelAndThing",
                    3 * kBlock,
                    8.0,
                    2 * kBlock,
                    {"Runtime error 203 at TunnelAndThing."},
                    203,
                    kMode13h,
                    kBlock},
        // Three blocks: the landscape gets its colour map, the warp lacks its fourth block.
        OutOfMemory{"PictureWarp",
                    3 * kBlock,
                    0,
                    0,
                    {"Runtime error 203 at PictureWarp."},
                    203,
                    kMode256,
                    3 * kBlock},
        // Two blocks: the landscape colours the terrain by height, the warp lacks two blocks.
        OutOfMemory{"PictureWarpAfterTheColourMapFallback",
                    2 * kBlock,
                    0,
                    0,
                    {"Runtime error 203 at PictureWarp."},
                    203,
                    kMode256,
                    2 * kBlock}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
