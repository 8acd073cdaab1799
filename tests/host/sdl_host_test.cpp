#include "host/sdl_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using host::DisplayRect;
using host::MapKey;
using host::ViewRect;
using Kind = pc::KeyEvent::Kind;

struct ModCase {
    uint16_t sdl;
    uint16_t mods;
};

class KeyModsFromSdlTest : public testing::TestWithParam<ModCase> {};

TEST_P(KeyModsFromSdlTest, GivesTheKeyTableBits) {
    EXPECT_EQ(host::KeyModsFromSdl(GetParam().sdl), GetParam().mods);
}

INSTANTIATE_TEST_SUITE_P(
    Mods, KeyModsFromSdlTest,
    testing::Values(ModCase{KMOD_NONE, host::kModNone}, ModCase{KMOD_LSHIFT, host::kModShift},
                    ModCase{KMOD_RSHIFT, host::kModShift}, ModCase{KMOD_RCTRL, host::kModCtrl},
                    ModCase{KMOD_LALT, host::kModAlt}, ModCase{KMOD_CAPS, host::kModCaps},
                    ModCase{KMOD_NUM, host::kModNum},
                    ModCase{KMOD_LCTRL | KMOD_RALT | KMOD_NUM,
                            host::kModCtrl | host::kModAlt | host::kModNum},
                    ModCase{KMOD_LGUI | KMOD_MODE, host::kModNone}));

// SDL's scancodes go straight into the key table.
TEST(SdlKeysTest, ScancodesMapAsTheirHidUsages) {
    const std::optional<pc::KeyEvent> q = MapKey(SDL_SCANCODE_Q, host::KeyModsFromSdl(KMOD_LCTRL));
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->scan, 0x10);
    EXPECT_EQ(q->ascii, 0x11);
    const std::optional<pc::KeyEvent> pad =
        MapKey(SDL_SCANCODE_KP_8, host::KeyModsFromSdl(KMOD_NUM));
    ASSERT_TRUE(pad.has_value());
    EXPECT_EQ(pad->scan, 0x48);
    EXPECT_EQ(pad->ascii, '8');
    const std::optional<pc::KeyEvent> brk =
        MapKey(SDL_SCANCODE_PAUSE, host::KeyModsFromSdl(KMOD_RCTRL));
    ASSERT_TRUE(brk.has_value());
    EXPECT_EQ(brk->kind, Kind::Break);
}

struct RectCase {
    int window_w;
    int window_h;
    double fraction;
    ViewRect expected;
};

class DisplayRectTest : public testing::TestWithParam<RectCase> {};

TEST_P(DisplayRectTest, CentresTheFourByThreeBox) {
    const RectCase& c = GetParam();
    EXPECT_EQ(DisplayRect(c.window_w, c.window_h, c.fraction), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, DisplayRectTest,
                         testing::Values(RectCase{1000, 600, 1.0, {100, 0, 800, 600}},
                                         RectCase{1000, 600, 0.8, {180, 0, 640, 600}},
                                         RectCase{800, 800, 1.0, {0, 100, 800, 600}},
                                         RectCase{800, 800, 0.8, {80, 100, 640, 600}},
                                         RectCase{960, 720, 1.0, {0, 0, 960, 720}},
                                         RectCase{0, 0, 1.0, {0, 0, 0, 0}}));

TEST(AudioLatencyTest, ShrinksFromTwoBuffersAsTheDevicePlays) {
    const double buffer = 1024.0 / 44100.0;
    EXPECT_DOUBLE_EQ(host::EstimateAudioLatency(1024, 44100, 0.0), 2 * buffer);
    EXPECT_NEAR(host::EstimateAudioLatency(1024, 44100, buffer), buffer, 1e-12);
    EXPECT_EQ(host::EstimateAudioLatency(1024, 44100, 1.0), 0.0);
    EXPECT_EQ(host::EstimateAudioLatency(0, 44100, 0.0), 0.0);
}

} // namespace
