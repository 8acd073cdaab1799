// The picture warp: the built-in 64x64 ball with a face, laid out over the 256x256 screen and
// resampled every frame through two tables of small displacements read at offsets that move on
// each frame. Four phases end at fixed song rows or at a key; the last rebuilds the layout on
// every 16th pattern row and fades to black over the final pattern. It never waits for the
// retrace: every frame is built off screen and copied whole, so the copy may tear.
#include "effects/picture_warp.h"

#include "data/music.h"
#include "data/timeline.h"
#include "effects/effects.h"
#include "effects/warp_picture.h"
#include "gfx/mode256.h"
#include "gfx/toolkit.h"
#include "pc/console.h"
#include "pc/system.h"

#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint8_t* WarpFrame = nullptr;
uint8_t* WarpSource = nullptr;
uint8_t* WarpColumnTable = nullptr;
uint8_t* WarpRowTable = nullptr;
std::array<int8_t, 512> WarpSine{};
uint16_t WarpFrameCount = 0;

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr uint16_t kBufferDwords = 16384;
constexpr uint32_t kPictureSize = 4096;

// Song rows (position * 64 + row) at which the phases end, and after which the fade runs.
constexpr uint16_t kPhaseEnds[3] = {timeline::kClimaxLayoutEnds[0].SongRow(),
                                    timeline::kClimaxLayoutEnds[1].SongRow(),
                                    timeline::kClimaxLayoutEnds[2].SongRow()};
constexpr WarpLayout kPhaseLayouts[3] = {WarpLayout::Repeated, WarpLayout::Enlarged,
                                         WarpLayout::Repeated};
constexpr uint16_t kFadeAfter = timeline::kFinalFadeAfter.SongRow();
constexpr uint16_t kLastRow = timeline::kLastRow.SongRow();

// Pixels of one run whose table reads do not wrap: out[i] = source[k0 + i + h[i] + 256 v[i]].
// The 16-bit index wraps by itself; the column and row bytes, interleaved, are h + 256 v.
void WarpRun(uint8_t* out, const uint8_t* source, const uint8_t* h, const uint8_t* v, uint16_t k0,
             size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    // The offsets of a block are worked out sixteen at a time, then the bytes fetched one by
    // one: the fetches are what a frame costs.
    constexpr size_t kBlock = 256;
    alignas(16) uint16_t index[kBlock];
    __m128i k = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(k0)),
                              _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i sixteen = _mm_set1_epi16(16);
    for (; i + kBlock <= count; i += kBlock) {
        for (size_t j = 0; j < kBlock; j += 16) {
            const __m128i hh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + j));
            const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + j));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + j),
                            _mm_add_epi16(_mm_unpacklo_epi8(hh, vv), k));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + j + 8),
                            _mm_add_epi16(_mm_unpackhi_epi8(hh, vv), _mm_add_epi16(k, eight)));
            k = _mm_add_epi16(k, sixteen);
        }
        uint8_t* block = out + i;
        for (size_t j = 0; j < kBlock; j += 4) {
            uint64_t four = 0; // four offsets, the first in the low bits (x86 is little-endian)
            std::memcpy(&four, index + j, sizeof four);
            block[j] = source[four & 0xFFFF];
            block[j + 1] = source[(four >> 16) & 0xFFFF];
            block[j + 2] = source[(four >> 32) & 0xFFFF];
            block[j + 3] = source[four >> 48];
        }
    }
#endif
    for (; i < count; ++i) {
        out[i] = source[static_cast<uint16_t>(k0 + i + h[i] + (v[i] << 8))];
    }
}

void ShowWarpFrame() {
    CopyDwords(WarpFrame, VideoMemory(), kBufferDwords);
}

// f moves on, then the clock is read: the song row t the end tests compare.
uint16_t EndWarpFrame() {
    ++WarpFrameCount;
    ReadMusicClock();
    return static_cast<uint16_t>(MusicPos * 64 + MusicRow);
}

void LayOut(WarpLayout layout) {
    LayOutWarpPicture(layout, WarpFrame, WarpSource, VideoMemory());
}

void WarpOnce() {
    ActiveLoops.warp_frame(WarpFrame, WarpSource, WarpColumnTable, WarpRowTable, WarpFrameCount);
}

} // namespace

void BuildWarpSine() {
    for (int i = 0; i < 512; ++i) {
        double s = std::trunc(128.0 * std::sin(i * std::numbers::pi / 256.0));
        if (s > 127.0) s = 127.0;
        if (s < -127.0) s = -127.0;
        WarpSine[i] = static_cast<int8_t>(s);
    }
}

void BuildWarpTables(uint8_t* columns, uint8_t* rows) {
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const int h = (WarpSine[(16 * y) % 512] / 4 + WarpSine[(4 * x) % 512]) / 16;
            const int v = (WarpSine[(32 * x) % 512] / 2 + WarpSine[(2 * y) % 512]) / 16;
            columns[y * 256 + x] = static_cast<uint8_t>(h);
            rows[y * 256 + x] = static_cast<uint8_t>(v);
        }
    }
}

void LayOutWarpPicture(WarpLayout layout, uint8_t* frame, uint8_t* source, uint8_t* video) {
    CopyBytes(WarpPicture, frame, kPictureSize);
    for (uint32_t k = 0; k < kBufferSize; ++k) {
        const uint32_t x = k % 256;
        const uint32_t y = k / 256;
        const uint32_t p =
            layout == WarpLayout::Repeated ? (y % 64) * 64 + x % 64 : (y / 4) * 64 + x / 4;
        video[k] = frame[p];
    }
    CopyBytes(video, source, kBufferSize);
}

void BuildWarpFrame(uint8_t* frame, const uint8_t* source, const uint8_t* columns,
                    const uint8_t* rows, uint16_t f) {
    const auto column_start = static_cast<uint16_t>(8 * f);
    const auto row_start = static_cast<uint16_t>(2048 * f);
    // Up to three runs: the frame is cut where either table read wraps past its end.
    uint32_t k = 0;
    while (k < kBufferSize) {
        const uint32_t h = (k + column_start) % kBufferSize;
        const uint32_t v = (k + row_start) % kBufferSize;
        uint32_t count = kBufferSize - k;
        if (kBufferSize - h < count) count = kBufferSize - h;
        if (kBufferSize - v < count) count = kBufferSize - v;
        WarpRun(frame + k, source, columns + h, rows + v, static_cast<uint16_t>(k), count);
        k += count;
    }
}

void SetWarpStartPalette() {
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<uint8_t>(i);
        SetDacColor(c, static_cast<uint8_t>(c >> 1), static_cast<uint8_t>(c >> 1),
                    static_cast<uint8_t>(c >> 3));
    }
}

int16_t WarpFadeLevel(uint16_t t) {
    return static_cast<int16_t>(kLastRow - t);
}

void SetWarpFadePalette(uint16_t t) {
    int16_t level = WarpFadeLevel(t);
    if (level < 0) level = 0;
    for (int i = 0; i < 256; ++i) {
        const auto red_green =
            static_cast<uint8_t>(IntMin(level, static_cast<int16_t>((i >> 1) & 63)));
        const auto blue = static_cast<uint8_t>(IntMin(level, static_cast<int16_t>(i >> 3)));
        SetDacColor(static_cast<uint8_t>(i), red_green, red_green, blue);
    }
}

void PictureWarp() {
    WarpFrame = pc::GetMem(kBufferSize, "PictureWarp");
    WarpSource = pc::GetMem(kBufferSize, "PictureWarp");
    WarpColumnTable = pc::GetMem(kBufferSize, "PictureWarp");
    WarpRowTable = pc::GetMem(kBufferSize, "PictureWarp");

    SetMode13h();
    SetMode256x256();
    BuildWarpSine();
    SetWarpStartPalette();
    WarpFrameCount = 0;
    BuildWarpTables(WarpColumnTable, WarpRowTable);

    for (int phase = 0; phase < 3; ++phase) {
        LayOut(kPhaseLayouts[phase]);
        uint16_t t = 0;
        do {
            WarpOnce();
            ShowWarpFrame();
            t = EndWarpFrame();
        } while (!pc::console::key_pressed() && t < kPhaseEnds[phase]);
        if (pc::console::key_pressed()) pc::console::read_key();
    }

    LayOut(WarpLayout::Enlarged);
    for (;;) {
        ReadMusicClock();
        const uint16_t r = MusicRow;
        if (r % 16 != 0) {
            WarpOnce();
        } else {
            // A beat row: a fresh layout instead of a warp, enlarged in the first half of the
            // pattern and repeated in the second.
            LayOut((r & 32) ? WarpLayout::Repeated : WarpLayout::Enlarged);
        }
        ShowWarpFrame();
        const uint16_t t = EndWarpFrame();
        if (t > kFadeAfter) SetWarpFadePalette(t);
        if (pc::console::key_pressed() || t >= kLastRow) break;
    }
    if (pc::console::key_pressed()) pc::console::read_key();
}

void ResetPictureWarp() {
    WarpFrame = nullptr;
    WarpSource = nullptr;
    WarpColumnTable = nullptr;
    WarpRowTable = nullptr;
    WarpFrameCount = 0;
}
