#include "host/sdl_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using host::DisplayRect;
using host::MapKey;
using host::Typematic;
using host::ViewRect;
using Kind = pc::KeyEvent::Kind;

struct KeyCase {
    const char* name;
    SDL_Scancode key;
    uint16_t mods;
    std::optional<pc::KeyEvent> stroke;
};

pc::KeyEvent Stroke(uint8_t scan, uint8_t ascii) {
    return {Kind::Key, scan, ascii};
}
constexpr pc::KeyEvent kBreak{Kind::Break, 0, 0};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class MapKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(MapKeyTest, GivesTheBiosKeystroke) {
    const KeyCase& c = GetParam();
    const std::optional<pc::KeyEvent> got = MapKey(c.key, c.mods);
    ASSERT_EQ(got.has_value(), c.stroke.has_value());
    if (!got) return;
    EXPECT_EQ(got->kind, c.stroke->kind);
    EXPECT_EQ(got->scan, c.stroke->scan);
    EXPECT_EQ(got->ascii, c.stroke->ascii);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MapKeyTest,
    testing::Values(KeyCase{"a", SDL_SCANCODE_A, KMOD_NONE, Stroke(0x1E, 'a')},
                    KeyCase{"shift_a", SDL_SCANCODE_A, KMOD_LSHIFT, Stroke(0x1E, 'A')},
                    KeyCase{"caps_a", SDL_SCANCODE_A, KMOD_CAPS, Stroke(0x1E, 'A')},
                    KeyCase{"caps_shift_a", SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT,
                            Stroke(0x1E, 'a')},
                    KeyCase{"ctrl_q", SDL_SCANCODE_Q, KMOD_LCTRL, Stroke(0x10, 0x11)},
                    KeyCase{"alt_z", SDL_SCANCODE_Z, KMOD_LALT, Stroke(0x2C, 0x00)},
                    KeyCase{"caps_leaves_digits", SDL_SCANCODE_1, KMOD_CAPS, Stroke(0x02, '1')},
                    KeyCase{"shift_0", SDL_SCANCODE_0, KMOD_LSHIFT, Stroke(0x0B, ')')},
                    KeyCase{"shift_slash", SDL_SCANCODE_SLASH, KMOD_LSHIFT, Stroke(0x35, '?')},
                    KeyCase{"enter", SDL_SCANCODE_RETURN, KMOD_NONE, Stroke(0x1C, 0x0D)},
                    KeyCase{"escape", SDL_SCANCODE_ESCAPE, KMOD_NONE, Stroke(0x01, 0x1B)},
                    KeyCase{"backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, Stroke(0x0E, 0x08)},
                    KeyCase{"space", SDL_SCANCODE_SPACE, KMOD_NONE, Stroke(0x39, ' ')},
                    KeyCase{"f1", SDL_SCANCODE_F1, KMOD_NONE, Stroke(0x3B, 0x00)},
                    KeyCase{"shift_f10", SDL_SCANCODE_F10, KMOD_LSHIFT, Stroke(0x5D, 0x00)},
                    KeyCase{"f12", SDL_SCANCODE_F12, KMOD_NONE, Stroke(0x86, 0x00)},
                    KeyCase{"up", SDL_SCANCODE_UP, KMOD_NONE, Stroke(0x48, 0xE0)},
                    KeyCase{"ctrl_left", SDL_SCANCODE_LEFT, KMOD_LCTRL, Stroke(0x73, 0xE0)},
                    KeyCase{"alt_home", SDL_SCANCODE_HOME, KMOD_LALT, Stroke(0x97, 0x00)},
                    KeyCase{"delete", SDL_SCANCODE_DELETE, KMOD_NONE, Stroke(0x53, 0xE0)},
                    KeyCase{"keypad_8", SDL_SCANCODE_KP_8, KMOD_NONE, Stroke(0x48, 0x00)},
                    KeyCase{"numlock_keypad_8", SDL_SCANCODE_KP_8, KMOD_NUM, Stroke(0x48, '8')},
                    KeyCase{"ctrl_c", SDL_SCANCODE_C, KMOD_RCTRL, kBreak},
                    KeyCase{"ctrl_break", SDL_SCANCODE_PAUSE, KMOD_LCTRL, kBreak},
                    KeyCase{"pause", SDL_SCANCODE_PAUSE, KMOD_NONE, std::nullopt},
                    KeyCase{"shift_alone", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, std::nullopt},
                    KeyCase{"caps_lock", SDL_SCANCODE_CAPSLOCK, KMOD_NONE, std::nullopt}),
    [](const testing::TestParamInfo<KeyCase>& key) { return std::string(key.param.name); });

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

TEST(TypematicTest, RepeatsTheLastKeyAfterTheDelayUntilReleased) {
    Typematic t;
    t.press(SDL_SCANCODE_A, 10.0);
    EXPECT_EQ(t.due(10.0 + Typematic::kDelay * 0.99), 0);
    EXPECT_EQ(t.due(10.0 + Typematic::kDelay), 1);
    EXPECT_EQ(t.due(10.0 + Typematic::kDelay + 2.5 * Typematic::kPeriod), 2);
    t.release(SDL_SCANCODE_B);
    EXPECT_EQ(t.key(), SDL_SCANCODE_A);
    t.release(SDL_SCANCODE_A);
    EXPECT_EQ(t.due(100.0), 0);
    EXPECT_TRUE(std::isinf(t.next()));
}

TEST(TypematicTest, ANewKeyTakesTheRepeatOver) {
    Typematic t;
    t.press(SDL_SCANCODE_A, 0.0);
    t.press(SDL_SCANCODE_LSHIFT, 0.3);
    EXPECT_EQ(t.key(), SDL_SCANCODE_LSHIFT);
    EXPECT_DOUBLE_EQ(t.next(), 0.3 + Typematic::kDelay);
    EXPECT_EQ(t.due(0.6), 0);
}

TEST(AudioLatencyTest, ShrinksFromTwoBuffersAsTheDevicePlays) {
    const double buffer = 1024.0 / 44100.0;
    EXPECT_DOUBLE_EQ(host::EstimateAudioLatency(1024, 44100, 0.0), 2 * buffer);
    EXPECT_NEAR(host::EstimateAudioLatency(1024, 44100, buffer), buffer, 1e-12);
    EXPECT_EQ(host::EstimateAudioLatency(1024, 44100, 1.0), 0.0);
    EXPECT_EQ(host::EstimateAudioLatency(0, 44100, 0.0), 0.0);
}

} // namespace
