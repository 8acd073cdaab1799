// The textured tunnel and the warped object. Phase 1 (song positions 8 to 11, Mode 13h) draws
// the tunnel table over the landscape's colour map and lets the row bytes run one more pixel
// ahead every frame, which eats the band from its end. Phase 2 (positions 12 and 13, the
// 256x256 mode) draws the object table over the landscape's texture, with the column bytes
// read at an offset that wobbles with the music. Each phase fades a grey ramp in and out.
#include "effects/tunnel_and_thing.h"

#include "data/libfile.h"
#include "data/music.h"
#include "data/timeline.h"
#include "demo/program.h"
#include "effects/effects.h"
#include "gfx/mode256.h"
#include "gfx/toolkit.h"
#include "gfx/trig.h"
#include "pc/console.h"
#include "pc/system.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr uint32_t kColumnBytes = 32768; // second half of a table: the column bytes

constexpr uint32_t kTunnelBandStart = 16000; // screen rows 50..149 of Mode 13h
constexpr uint32_t kTunnelBandPixels = 32000;
constexpr uint32_t kThingBandStart = 16128; // screen rows 63..190 of the 256x256 mode
constexpr uint32_t kThingBandPixels = 32768;

// Frame clock: four times the song row.
constexpr uint32_t kTunnelFadeInEnd = timeline::kDarkArpeggio.Clock();
constexpr uint32_t kTunnelEatStart = timeline::kBreakbeat.Clock();
constexpr uint32_t kTunnelFadeOutStart = timeline::kDarkThinsOut.Clock();
constexpr uint32_t kTunnelEnd = timeline::kBridge.Clock();
constexpr uint32_t kThingFadeInEnd = timeline::kBuild.Clock();
constexpr uint32_t kThingFadeOutStart = timeline::kBuildRoll.Clock();
constexpr uint32_t kThingEnd = timeline::kClimax.Clock();

// Pixels of a band to draw, once the strip the shift leaves without a source is known.
struct Span {
    uint32_t first;
    uint32_t count;
};

// Blanks the head of the band for S <= 0 and returns what the drawing loop covers; a shift
// of the band's length or more covers nothing.
Span BlankHead(uint8_t* band, uint32_t pixels, int16_t shift) {
    const uint32_t a = std::min<uint32_t>(shift < 0 ? -static_cast<int32_t>(shift) : shift, pixels);
    if (shift > 0) return {0, pixels - a};
    std::memset(band, 0, a);
    return {a, pixels - a};
}

void BlankTail(uint8_t* band, uint32_t pixels, int16_t shift, const Span& drawn) {
    if (shift >= 0) std::memset(band + drawn.count, 0, pixels - drawn.count);
}

uint32_t FrameClock() {
    ReadMusicClock();
    return static_cast<uint32_t>(MusicPos) * 256 + static_cast<uint32_t>(MusicRow) * 4;
}

// A fade slope below 0 comes from a clock short of the phase's start or past its end; the
// palette is then black, as at both ends of the fades.
void Fade(int32_t slope) {
    PaletteRamp(static_cast<int16_t>(std::max(slope, 0)), 0);
}

uint16_t Scroll(uint16_t u, uint16_t v) {
    return static_cast<uint16_t>(((v & 0xFF) << 8) + u);
}

void LoadMember(const char* name, uint8_t* buffer) {
    SeekLibFile(name);
    ReadLibFile(buffer, kBufferSize);
}

} // namespace

void DrawTunnelBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                    uint16_t scroll) {
    uint8_t* band = video + kTunnelBandStart;
    const Span span = BlankHead(band, kTunnelBandPixels, shift);
    const uint32_t end = span.first + span.count;
    for (uint32_t p = span.first; p < end; ++p) {
        const uint8_t row = table[static_cast<uint16_t>(p + shift)];
        const uint8_t col = table[p + kColumnBytes];
        const uint8_t texel = texture[static_cast<uint16_t>((row << 8) + col + scroll)];
        band[p] = static_cast<uint8_t>((texel * (255 - col)) >> 8);
    }
    BlankTail(band, kTunnelBandPixels, shift, span);
}

void DrawThingBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                   uint16_t scroll) {
    uint8_t* band = video + kThingBandStart;
    const Span span = BlankHead(band, kThingBandPixels, shift);
    // The drawn pixels keep p + S within 0..32767, so the column bytes stay in their half.
    const uint8_t* rows = table + span.first;
    const uint8_t* cols = table + kColumnBytes + span.first + shift;
    uint8_t* out = band + span.first;
    for (uint32_t i = 0; i < span.count; ++i) {
        out[i] = texture[static_cast<uint16_t>((rows[i] << 8) + cols[i] + scroll)];
    }
    BlankTail(band, kThingBandPixels, shift, span);
}

int16_t ThingWobble(uint32_t t) {
    // The angles are 32-bit values; the lookups reduce them to a turn.
    const auto angle = [t](uint32_t times, uint32_t plus) {
        return static_cast<int32_t>(times * t + plus);
    };
    const int l = CosSigned(angle(6, 20)) / 16 + SinSigned(angle(5, 15)) / 8;
    const int h = CosSigned(angle(3, 10)) / 8 + SinSigned(angle(4, 0)) / 16;
    return static_cast<int16_t>(h * 256 + l);
}

void TunnelAndThing() {
    uint8_t* table = pc::GetMem(kBufferSize, "TunnelAndThing");
    uint8_t* texture = pc::GetMem(kBufferSize, "TunnelAndThing");
    MakeTrigTables();
    SetMode13h();
    PaletteRamp(0, 0);
    LoadMember("tunnel.tab", table);
    LoadMember("voxel.mp", texture);
    uint8_t* video = VideoMemory();
    FillDwords(video, 16384, 0);
    uint16_t u = 0;
    uint16_t v = 0;
    int16_t shift = 0;

    // Phase 1: the shift counts the frames from the clock's eating point on. It stops once it
    // has eaten the whole band, so the band stays black instead of the 16-bit counter
    // turning negative and bringing the picture back.
    for (;;) {
        const uint32_t t = FrameClock();
        if (t < kTunnelFadeInEnd) {
            Fade((static_cast<int32_t>(t) - 2048) / 4);
        } else if (t > kTunnelFadeOutStart) {
            Fade(static_cast<int32_t>(kTunnelEnd) - static_cast<int32_t>(t));
        }
        if (t >= kTunnelEatStart && shift < static_cast<int16_t>(kTunnelBandPixels)) ++shift;
        if (RetraceWait) WaitRetrace();
        ActiveLoops.tunnel_band(video, table, texture, shift, Scroll(u, v));
        u = static_cast<uint16_t>(u + 2);
        v = static_cast<uint16_t>(v + 1);
        if (pc::console::key_pressed() || t >= kTunnelEnd) break;
    }

    // A key that ended the tunnel is taken, so that it does not end the object as well.
    if (pc::console::key_pressed()) pc::console::read_key();
    SetMode256x256();
    LoadMember("thing.tab", table);
    LoadMember("voxel.mt", texture);
    FillDwords(video, 16384, 0);
    u = 0;
    v = 0;

    // Phase 2.
    for (;;) {
        const uint32_t t = FrameClock();
        if (t < kThingFadeInEnd) {
            Fade((static_cast<int32_t>(t) - 3072) / 4);
        } else if (t > kThingFadeOutStart) {
            Fade(static_cast<int32_t>(kThingEnd) - static_cast<int32_t>(t));
        }
        shift = ThingWobble(t);
        if (RetraceWait) WaitRetrace();
        ActiveLoops.thing_band(video, table, texture, shift, Scroll(u, v));
        u = static_cast<uint16_t>(u + 2);
        v = static_cast<uint16_t>(v + 1);
        if (pc::console::key_pressed() || t >= kThingEnd) break;
    }

    pc::FreeMem(texture);
    pc::FreeMem(table);
}
