// The shaded tunnel. It runs from the start of the song to song row 256 (frame clock T from 0
// to 1024): the grey ramp fades in over the first 64 rows and out to white over the last 16,
// and during the first 40 rows and from row 217 on the column bytes are read out of step with
// the row bytes.
#include "effects/shaded_tunnel.h"

#include "data/libfile.h"
#include "data/music.h"
#include "data/timeline.h"
#include "demo/program.h"
#include "effects/effects.h"
#include "gfx/toolkit.h"
#include "pc/console.h"
#include "pc/system.h"

#include <cstring>

uint8_t* ShadedTunnelTable = nullptr;
uint8_t* ShadedTunnelTexture = nullptr;
uint32_t CloudSeed = 0;

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr uint16_t kBufferDwords = 16384;
constexpr uint32_t kHalfTable = 32768; // row bytes below, column bytes from here on

constexpr uint32_t kBandStart = 16000; // screen rows 50..149
constexpr int32_t kBandPixels = 32000;

constexpr uint32_t kCloudRow = 320; // the smoothing passes see rows of the Mode 13h width

// Frame clock thresholds (four times the song row).
constexpr uint32_t kFadeInEnd = timeline::kIntroArpeggio.Clock();
constexpr uint32_t kFadeOutStart = timeline::kIntroRoll.Clock();
constexpr uint32_t kEnd = timeline::kGroove.Clock();
constexpr uint32_t kTearInEnd = timeline::kIntroTorn.Clock();
constexpr uint32_t kTearOutStart = timeline::kIntroTearing.Clock();

} // namespace

uint16_t CloudRandom(uint16_t n) {
    CloudSeed = CloudSeed * 134775813u + 1u;
    return static_cast<uint16_t>((static_cast<uint64_t>(CloudSeed) * n) >> 32);
}

void SmoothCloudTexture() {
    uint8_t* video = VideoMemory();
    const uint8_t* texture = ShadedTunnelTexture;
    for (uint32_t j = 0; j < kBufferSize; ++j) {
        const int d1 = CloudRandom(4);
        const int d2 = CloudRandom(4);
        const auto k = static_cast<uint16_t>(j);
        const int m = (texture[k] + texture[static_cast<uint16_t>(k + 1)] +
                       texture[static_cast<uint16_t>(k + kCloudRow)] +
                       texture[static_cast<uint16_t>(k + kCloudRow + 1)]) /
                      4;
        video[j] = static_cast<uint8_t>(m + d2 - d1);
    }
    CopyDwords(video, ShadedTunnelTexture, kBufferDwords);
}

void MakeCloudTexture() {
    uint8_t* video = VideoMemory();
    for (uint32_t j = 0; j < kBufferSize; ++j) {
        const uint16_t a = CloudRandom(128);
        const uint16_t b = CloudRandom(128);
        video[j] = static_cast<uint8_t>(a + b + 1);
    }
    CopyDwords(video, ShadedTunnelTexture, kBufferDwords);
    for (int pass = 0; pass < 3; ++pass) SmoothCloudTexture();
}

void DrawShadedTunnelBand(uint8_t* video, const uint8_t* table, const uint8_t* texture,
                          int16_t shift, uint16_t scroll) {
    uint8_t* band = video + kBandStart;
    // A shift of the whole band or more (a clock far past the end) leaves nothing to draw.
    int32_t a = shift < 0 ? -static_cast<int32_t>(shift) : shift;
    if (a > kBandPixels) a = kBandPixels;
    int32_t first = 0;
    if (shift <= 0) {
        std::memset(band, 0, static_cast<size_t>(a));
        first = a;
    }
    // Pixel p reads its column byte at 32768 + p + S. For S <= 0 the first pixel drawn is
    // p = A = -S, whose column byte is at 32768; for S > 0 it is p = 0, at 32768 + S.
    const uint8_t* rows = table + first;
    const uint8_t* cols = table + kHalfTable + (shift > 0 ? shift : 0);
    uint8_t* out = band + first;
    const int32_t count = kBandPixels - a;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t col = cols[i];
        const uint8_t texel = texture[static_cast<uint16_t>((rows[i] << 8) + col + scroll)];
        out[i] = static_cast<uint8_t>((texel * (255 - col)) >> 8);
    }
    if (shift >= 0) std::memset(band + count, 0, static_cast<size_t>(a));
}

int16_t ShadedTunnelShift(uint32_t t) {
    if (t < kTearInEnd) return static_cast<int16_t>(kTearInEnd - t);
    if (t > kTearOutStart) return static_cast<int16_t>(kTearOutStart - t);
    return 0;
}

void ShadedTunnel() {
    ShadedTunnelTable = pc::GetMem(kBufferSize, "ShadedTunnel");
    ShadedTunnelTexture = pc::GetMem(kBufferSize, "ShadedTunnel");

    SetMode13h();
    PaletteRamp(0, 0);
    MakeCloudTexture();
    SeekLibFile("tunnel.tab");
    ReadLibFile(ShadedTunnelTable, kHalfTable);
    ReadLibFile(ShadedTunnelTable + kHalfTable, kHalfTable);
    FillDwords(VideoMemory(), kBufferDwords, 0);

    uint16_t u = 0;
    uint16_t v = 0;
    for (;;) {
        ReadMusicClock();
        const uint32_t t =
            static_cast<uint32_t>(MusicPos) * 256 + static_cast<uint32_t>(MusicRow) * 4;

        if (t < kFadeInEnd) {
            PaletteRamp(static_cast<int16_t>(t / 4), 0);
        } else if (t > kFadeOutStart) {
            PaletteRamp(static_cast<int16_t>(kEnd - t), static_cast<int16_t>(t - kFadeOutStart));
        }
        const int16_t shift = ShadedTunnelShift(t);

        if (RetraceWait) WaitRetrace();
        const auto scroll = static_cast<uint16_t>(((v & 0xFF) << 8) + u);
        ActiveLoops.shaded_tunnel_band(VideoMemory(), ShadedTunnelTable, ShadedTunnelTexture, shift,
                                       scroll);

        u = static_cast<uint16_t>(u + 2);
        v = static_cast<uint16_t>(v + 1);
        if (pc::console::key_pressed() || t >= kEnd) break;
    }

    pc::FreeMem(ShadedTunnelTexture);
    pc::FreeMem(ShadedTunnelTable);
    ShadedTunnelTexture = nullptr;
    ShadedTunnelTable = nullptr;
}

void ResetShadedTunnel() {
    CloudSeed = 0;
    ShadedTunnelTable = nullptr;
    ShadedTunnelTexture = nullptr;
}
