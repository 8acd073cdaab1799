#include "host/sdl_host.h"

#include "host/display_geometry.h"

#include "host/even_pixels.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <SDL_surface.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
                    ModCase{KMOD_LGUI | KMOD_MODE, host::kModNone}),
    [](const auto& p) { return "Sdl" + testing_support::Hex(p.param.sdl, 4); });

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

TEST(FilterTest, NamesAreTheThreeFiltersAndNothingElse) {
    EXPECT_EQ(host::ParseFilter("sharp"), host::Filter::Sharp);
    EXPECT_EQ(host::ParseFilter("nearest"), host::Filter::Nearest);
    EXPECT_EQ(host::ParseFilter("linear"), host::Filter::Linear);
    for (const char* other : {"", "Sharp", "sharp ", "bilinear", "near"}) {
        EXPECT_EQ(host::ParseFilter(other), std::nullopt) << other;
    }
}

// The window's picture as drawn off screen, against the picture itself.
struct ScaleCase {
    const char* name;
    int src_w, src_h;
    double fraction;
    int window_w, window_h;
    host::Filter filter;
    bool even; // whether every source pixel comes out at the same size
    // How far, in screen pixels, a source pixel's share may stray from the even one. The
    // linear step samples two by two, so the shares come out even only up to a fraction of a
    // screen pixel: at most 0.25 at the default 960 x 720, 0.45 in the worst window size found
    // (text mode at 821 x 606). Plain nearest neighbour strays by 0.6 to 0.9.
    double tolerance = 0.25;
};

class ScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleTest, EveryPixelTheSameSizeBlendedOnlyAtItsEdges) {
    const ScaleCase& c = GetParam();
    const pc::Frame src = testing_support::EvenPixelsPattern(c.src_w, c.src_h, c.fraction);
    const std::vector<uint32_t> screen = host::DrawPicture(src, c.filter, c.window_w, c.window_h);
    ASSERT_EQ(screen.size(), static_cast<size_t>(c.window_w) * c.window_h);
    const ViewRect r = DisplayRect(c.window_w, c.window_h, c.fraction);
    const std::string faults = testing_support::CheckEvenPixels(
        screen, c.window_w, {r.x, r.y, r.w, r.h}, src, c.tolerance);
    if (c.even) {
        EXPECT_EQ(faults, "");
    } else {
        EXPECT_NE(faults, "");
    }
    // Outside the box the window is black.
    for (int y = 0; y < c.window_h; ++y) {
        for (int x = 0; x < c.window_w; ++x) {
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) continue;
            ASSERT_EQ(screen[static_cast<size_t>(y) * c.window_w + x], 0u) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ScaleTest,
    testing::Values(
        ScaleCase{"TextModeSharp", 720, 400, 1.0, 960, 720, host::Filter::Sharp, true},
        ScaleCase{"Mode13hSharp", 320, 200, 1.0, 960, 720, host::Filter::Sharp, true},
        ScaleCase{"Mode256Sharp", 256, 256, 0.8, 960, 720, host::Filter::Sharp, true},
        ScaleCase{"Mode13hSharpInAWideWindow", 320, 200, 1.0, 1111, 613, host::Filter::Sharp, true},
        ScaleCase{"TextModeSharpInAnOddWindow", 720, 400, 1.0, 821, 606, host::Filter::Sharp, true,
                  0.5},
        ScaleCase{"Mode256SharpInAnOddWindow", 256, 256, 0.8, 1000, 701, host::Filter::Sharp, true,
                  0.5},
        ScaleCase{"TextModeNearestIsUneven", 720, 400, 1.0, 960, 720, host::Filter::Nearest, false},
        ScaleCase{"Mode13hNearestIsUneven", 320, 200, 1.0, 960, 720, host::Filter::Nearest, false},
        ScaleCase{"Mode13hLinearIsBlurred", 320, 200, 1.0, 960, 720, host::Filter::Linear, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HeldTitleTest, SaysWhetherTheShowEndedOrStoppedAndThatAKeyCloses) {
    const struct {
        int code;
        const char* title;
    } cases[] = {{0, "Velmaron (ended: press a key to close)"},
                 {255, "Velmaron (stopped: press a key to close)"},
                 {1, "Velmaron (stopped: press a key to close)"},
                 {203, "Velmaron (stopped: press a key to close)"}};
    for (const auto& c : cases) EXPECT_EQ(host::HeldTitle("Velmaron", c.code), c.title) << c.code;
}

// What the machine presents, retrace after retrace, and whether the window, asleep until the
// next picture, is to hear of it: only a picture unlike the one before.
struct PresentCase {
    const char* name;
    std::vector<pc::Frame> frames;
    std::vector<bool> woken; // after each, whether the window was told of a new picture
};

pc::Frame Picture(int w, int h, uint32_t colour, double fraction = 1.0, int changed = -1) {
    pc::Frame f;
    f.width = w;
    f.height = h;
    f.width_fraction = fraction;
    f.pixels.assign(static_cast<size_t>(w) * h, colour);
    if (changed >= 0) f.pixels[static_cast<size_t>(changed)] ^= 1u;
    return f;
}

class PresentTest : public testing::TestWithParam<PresentCase> {};

TEST_P(PresentTest, OnlyAPictureUnlikeTheLastOneWakesTheWindow) {
    host::SdlHost host("no audio in this test");
    int hooks = 0;
    host.set_frame_hook([&hooks] { ++hooks; });
    const PresentCase& c = GetParam();
    ASSERT_EQ(c.frames.size(), c.woken.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
        pc::Frame f = c.frames[i];
        f.index = i; // the retrace count and time always move on
        f.time = static_cast<double>(i) / 70.0;
        EXPECT_FALSE(host.wake_on_picture()) << "picture " << i;
        const int before = hooks;
        host.present(f);
        EXPECT_EQ(hooks - before, c.woken[i] ? 1 : 0) << "picture " << i;
        const pc::Frame* taken = host.take_frame();
        EXPECT_EQ(taken != nullptr, c.woken[i]) << "picture " << i;
        if (taken != nullptr) {
            EXPECT_EQ(taken->pixels, f.pixels) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PresentTest,
    testing::Values(
        PresentCase{"TheSameOneOverAndOver",
                    {Picture(320, 200, 7), Picture(320, 200, 7), Picture(320, 200, 7)},
                    {true, false, false}},
        PresentCase{"OnePixelChanged",
                    {Picture(720, 400, 7), Picture(720, 400, 7, 1.0, 0),
                     Picture(720, 400, 7, 1.0, 0), Picture(720, 400, 7, 1.0, 720 * 400 - 1)},
                    {true, true, false, true}},
        PresentCase{"BackToAnEarlierPicture",
                    {Picture(320, 200, 7), Picture(320, 200, 9), Picture(320, 200, 7)},
                    {true, true, true}},
        // The same words in another shape are another picture.
        PresentCase{"AnotherShape",
                    {Picture(320, 200, 7), Picture(200, 320, 7), Picture(256, 250, 7),
                     Picture(256, 250, 7, 0.8)},
                    {true, true, true, true}},
        PresentCase{"AllBlackFirst", {Picture(320, 200, 0), Picture(320, 200, 0)}, {true, false}}),
    [](const auto& p) { return std::string(p.param.name); });

// A window that expects the next picture and wakes for it by itself is not woken; one that
// asks is woken once, by the next picture.
TEST(PresentWakeTest, OnlyAWindowThatAskedIsWokenAndOnlyOnce) {
    host::SdlHost host("no audio in this test");
    int hooks = 0;
    host.set_frame_hook([&hooks] { ++hooks; });
    host.present(Picture(320, 200, 1));
    EXPECT_EQ(hooks, 0);
    EXPECT_TRUE(host.wake_on_picture()); // one is waiting: no need to sleep
    ASSERT_NE(host.take_frame(), nullptr);
    host.present(Picture(320, 200, 2));
    EXPECT_EQ(hooks, 0); // taking the picture ended the request
    ASSERT_NE(host.take_frame(), nullptr);
    EXPECT_FALSE(host.wake_on_picture());
    host.present(Picture(320, 200, 3));
    host.present(Picture(320, 200, 4));
    EXPECT_EQ(hooks, 1);
    const pc::Frame* taken = host.take_frame();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pixels.front(), 4u);
    EXPECT_EQ(host.take_frame(), nullptr);
}

// The picture the window was given stays as it was, whatever the machine presents after it,
// until the window takes the next one.
TEST(PresentWakeTest, APictureGivenStaysUntilTheNextIsTaken) {
    host::SdlHost host("no audio in this test");
    host.present(Picture(320, 200, 1));
    const pc::Frame* given = host.take_frame();
    ASSERT_NE(given, nullptr);
    for (uint32_t colour : {2u, 3u, 4u, 5u, 6u}) {
        host.present(Picture(320 + static_cast<int>(colour), 200, colour));
        EXPECT_EQ(given->width, 320);
        EXPECT_EQ(given->pixels, Picture(320, 200, 1).pixels) << colour;
    }
    const pc::Frame* next = host.take_frame();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->pixels, Picture(326, 200, 6).pixels);
    // A picture without pixels is left out; the window keeps the one it has.
    host.present(pc::Frame{});
    EXPECT_EQ(host.take_frame(), nullptr);
}

// The window keeps what was drawn before (another picture in another box, a desktop), so each
// picture is drawn with its borders black, with every filter.
class BorderTest : public testing::TestWithParam<host::Filter> {};

TEST_P(BorderTest, BordersComeOutBlackOverWhatTheWindowHeld) {
    constexpr int kW = 1000;
    constexpr int kH = 900; // taller than 4:3, so the box has borders on all four sides
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
        SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGB888), SDL_FreeSurface);
    ASSERT_NE(surface, nullptr);
    host::SdlPtr<SDL_Renderer> renderer(SDL_CreateSoftwareRenderer(surface.get()));
    ASSERT_NE(renderer, nullptr);
    const pc::Frame wide = Picture(320, 200, 0xFFFFFF);
    const pc::Frame narrow = Picture(256, 256, 0x123456, 0.8);
    host::Picture picture(renderer.get(), GetParam());
    picture.show(wide);
    picture.draw(kW, kH);
    picture.show(narrow);
    picture.draw(kW, kH);
    std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
    ASSERT_EQ(SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_RGB888, out.data(),
                                   kW * static_cast<int>(sizeof(uint32_t))),
              0);
    const ViewRect r = DisplayRect(kW, kH, 0.8);
    ASSERT_GT(r.x, 0);
    ASSERT_GT(r.y, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            ASSERT_EQ(out[static_cast<size_t>(y) * kW + x] & 0xFFFFFFu, inside ? 0x123456u : 0u)
                << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, BorderTest,
                         testing::Values(host::Filter::Sharp, host::Filter::Nearest,
                                         host::Filter::Linear),
                         [](const auto& p) {
                             return p.param == host::Filter::Sharp     ? std::string("Sharp")
                                    : p.param == host::Filter::Nearest ? std::string("Nearest")
                                                                       : std::string("Linear");
                         });

TEST(AudioLatencyTest, ShrinksFromTwoBuffersAsTheDevicePlays) {
    const double buffer = 1024.0 / 44100.0;
    EXPECT_DOUBLE_EQ(host::EstimateAudioLatency(1024, 44100, 0.0), 2 * buffer);
    EXPECT_NEAR(host::EstimateAudioLatency(1024, 44100, buffer), buffer, 1e-12);
    EXPECT_EQ(host::EstimateAudioLatency(1024, 44100, 1.0), 0.0);
    EXPECT_EQ(host::EstimateAudioLatency(0, 44100, 0.0), 0.0);
}

} // namespace
