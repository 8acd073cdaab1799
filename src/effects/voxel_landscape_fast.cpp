// The fast form of the voxel view, for processors with AVX-512 (F, BW, VL). It draws what
// RenderVoxelView draws, byte for byte, into a 64 KB target, in two stages per distance:
//
// - the samples of the whole distance, sixteen at a time: map cells, then (scalar) the height
//   and colour bytes, then screen row, shade and screen column. The two divisions by t are
//   float divisions: for |a| < 2^17 and 17 <= t <= 511 the quotient is at least 1/t away from
//   the next integer whenever it is not one, a relative gap of more than 2^-17, far more than
//   a float's rounding (2^-24), so truncating the float quotient gives a div t exactly (the
//   tests check every case the view meets). A dropped sample gets row 255, which no column's
//   top exceeds, so it draws nothing without a branch.
// - the spans, one sample after the other: the occlusion buffer is read, compared and written
//   as two aligned 64-byte blocks around the span's columns (always the same blocks at the
//   same addresses, so each read is served from the previous write), and the first rows of
//   the span are written with byte masks without a branch; only spans taller than that loop.
#include "effects/voxel_landscape.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMARON_X86 1
#endif

namespace {

constexpr int kScreenWidth = 320;
constexpr int kNearest = 8;
constexpr int kFarthest = 255;
constexpr int kMaxSteps = 2 * kFarthest + 1;

// As the plain loop's: t = 2d + 1, the span width, and the run of lateral steps whose span
// stays on the screen.
struct Distance {
    int16_t t;
    int16_t width;
    int16_t first_step;
    int16_t last_step; // below first_step when no span fits
};

constexpr std::array<Distance, kFarthest + 1> kDistances = [] {
    std::array<Distance, kFarthest + 1> table{};
    for (int d = 0; d <= kFarthest; ++d) {
        const int t = 2 * d + 1;
        const int w = 300 / t + 4;
        int first = d + 1;
        int last = d;
        for (int s = -d; s <= d; ++s) {
            const int col = (s * 360) / t + 160;
            if (col < 0 || col + w >= kScreenWidth) continue;
            if (first > d) first = s;
            last = s;
        }
        table[d] = {static_cast<int16_t>(t), static_cast<int16_t>(w), static_cast<int16_t>(first),
                    static_cast<int16_t>(last)};
    }
    return table;
}();

#ifdef VELMARON_X86

// GCC 12 takes the _mm512_undefined_* placeholders inside its own AVX-512 intrinsics for
// uninitialised values once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr int kFirstRows = 4; // span rows written without a branch
constexpr uint8_t kDropped = 255;

// The samples of one distance, laid out for the span stage.
struct Samples {
    alignas(64) uint32_t cell[kMaxSteps + 16];
    alignas(64) uint8_t height[kMaxSteps + 16];
    alignas(64) uint8_t colour[kMaxSteps + 16];
    alignas(64) uint8_t row[kMaxSteps + 16];
    alignas(64) uint8_t shade[kMaxSteps + 16];
    alignas(64) int32_t column[kMaxSteps + 16];
};

__attribute__((target("avx512f,avx512bw,avx512vl"))) void
RenderAvx512(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
             int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
             uint8_t floorLevel, uint8_t* target) {
    // Columns 0..319; the rest stays 0, never above a row, so it is never drawn.
    alignas(64) uint8_t ybuffer[6 * 64];
    std::memset(ybuffer, 0, sizeof ybuffer);
    std::memset(ybuffer, 200, kScreenWidth);
    const int h = heading & 511;
    const int32_t sinH = VoxelSin[h];
    const int32_t cosH = VoxelCos[h];
    if (farLimit < kNearest) return;
    const int floor = floorLevel < altitude ? floorLevel : 0;

    Samples smp;
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i byte_mask = _mm512_set1_epi32(0xFF);
    const __m512i vx = _mm512_set1_epi32(x);
    const __m512i vy = _mm512_set1_epi32(y);
    const __m512i vsin = _mm512_set1_epi32(sinH);
    const __m512i vcos = _mm512_set1_epi32(cosH);
    const __m512i vfloor = _mm512_set1_epi32(floor);
    const __m512i valt = _mm512_set1_epi32(altitude);
    const __m512i v30 = _mm512_set1_epi32(30);
    const __m512i v100 = _mm512_set1_epi32(100);
    const __m512i v160 = _mm512_set1_epi32(160);
    const __m512i v199 = _mm512_set1_epi32(199);
    const __m512i v360 = _mm512_set1_epi32(360);
    const __m512i dropped = _mm512_set1_epi32(kDropped);

    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        const __m512i vq = _mm512_set1_epi32(q);
        const __m512 vt = _mm512_set1_ps(static_cast<float>(dist.t));
        const __m512i vd = _mm512_set1_epi32(d);

        // Map cells.
        for (int i = 0; i < n; i += 16) {
            const __m512i s = _mm512_add_epi32(_mm512_set1_epi32(dist.first_step + i), iota);
            const __m512i along =
                _mm512_add_epi32(_mm512_mullo_epi32(vd, vsin), _mm512_mullo_epi32(s, vcos));
            const __m512i across =
                _mm512_sub_epi32(_mm512_mullo_epi32(vd, vcos), _mm512_mullo_epi32(s, vsin));
            const __m512i u =
                _mm512_and_si512(_mm512_add_epi32(vx, _mm512_srai_epi32(along, 8)), byte_mask);
            const __m512i v =
                _mm512_and_si512(_mm512_add_epi32(vy, _mm512_srai_epi32(across, 8)), byte_mask);
            _mm512_store_si512(smp.cell + i, _mm512_or_si512(_mm512_slli_epi32(v, 8), u));
        }
        for (int i = 0; i < n; ++i) {
            smp.height[i] = heightMap[smp.cell[i]];
            smp.colour[i] = colourMap[smp.cell[i]];
        }
        // Rows, shades and columns.
        for (int i = 0; i < n; i += 16) {
            const __m512i s = _mm512_add_epi32(_mm512_set1_epi32(dist.first_step + i), iota);
            __m512i g = _mm512_cvtepu8_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(smp.height + i)));
            g = _mm512_max_epi32(g, vfloor);
            // (altitude - g) * 30 in 16 bits, as the plain loop takes it.
            __m512i rise = _mm512_mullo_epi32(_mm512_sub_epi32(valt, g), v30);
            rise = _mm512_srai_epi32(_mm512_slli_epi32(rise, 16), 16);
            __m512i r = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(rise), vt));
            r = _mm512_add_epi32(r, v100);
            const __mmask16 shown = _mm512_cmple_epu32_mask(r, v199);
            r = _mm512_mask_blend_epi32(shown, dropped, r);
            _mm_store_si128(reinterpret_cast<__m128i*>(smp.row + i),
                            _mm512_maskz_cvtepi32_epi8(0xFFFF, r));

            const __m512i k = _mm512_cvtepu8_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(smp.colour + i)));
            const __m512i darkened = _mm512_srai_epi32(_mm512_mullo_epi32(vq, k), 4);
            _mm_store_si128(reinterpret_cast<__m128i*>(smp.shade + i),
                            _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_min_epi32(darkened, k)));

            const __m512i col = _mm512_cvttps_epi32(
                _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_mullo_epi32(s, v360)), vt));
            _mm512_store_si512(smp.column + i, _mm512_add_epi32(col, v160));
        }

        // Spans.
        const uint64_t window = (uint64_t{1} << (dist.width + 1)) - 1;
        for (int i = 0; i < n; ++i) {
            const int col = smp.column[i];
            const int r = smp.row[i];
            const int block = col >> 6;
            const int offset = col & 63;
            uint8_t* yb = ybuffer + block * 64;
            const __m512i top0 = _mm512_load_si512(yb);
            const __m512i top1 = _mm512_load_si512(yb + 64);
            const __m512i rv = _mm512_set1_epi8(static_cast<char>(r));
            const __mmask64 hit0 =
                _cvtu64_mask64(window << offset) & _mm512_cmpgt_epu8_mask(top0, rv);
            const __mmask64 hit1 =
                _cvtu64_mask64((window >> 1) >> (63 - offset)) & _mm512_cmpgt_epu8_mask(top1, rv);
            _mm512_store_si512(yb, _mm512_mask_mov_epi8(top0, hit0, rv));
            _mm512_store_si512(yb + 64, _mm512_mask_mov_epi8(top1, hit1, rv));

            // A dropped sample writes nothing; its rows are taken from 0 only to stay inside
            // the block.
            const int first_row = r == kDropped ? 0 : r;
            uint8_t* p = target + first_row * kScreenWidth + block * 64;
            const __m512i sv = _mm512_set1_epi8(static_cast<char>(smp.shade[i]));
            // Every column hit takes rows r and r + 1 at least.
            _mm512_mask_storeu_epi8(p, hit0, sv);
            _mm512_mask_storeu_epi8(p + 64, hit1, sv);
            _mm512_mask_storeu_epi8(p + kScreenWidth, hit0, sv);
            _mm512_mask_storeu_epi8(p + kScreenWidth + 64, hit1, sv);
            int row = r + 2;
            p += 2 * kScreenWidth;
            for (; row < r + kFirstRows; ++row, p += kScreenWidth) {
                const __m512i level = _mm512_set1_epi8(static_cast<char>(row));
                _mm512_mask_storeu_epi8(p, hit0 & _mm512_cmpge_epu8_mask(top0, level), sv);
                _mm512_mask_storeu_epi8(p + 64, hit1 & _mm512_cmpge_epu8_mask(top1, level), sv);
            }
            for (;; ++row, p += kScreenWidth) {
                const __m512i level = _mm512_set1_epi8(static_cast<char>(row));
                const __mmask64 m0 = hit0 & _mm512_cmpge_epu8_mask(top0, level);
                const __mmask64 m1 = hit1 & _mm512_cmpge_epu8_mask(top1, level);
                if ((m0 | m1) == 0) break;
                _mm512_mask_storeu_epi8(p, m0, sv);
                _mm512_mask_storeu_epi8(p + 64, m1, sv);
            }
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

} // namespace

void RenderVoxelViewOn(LoopPath path, const uint8_t* heightMap, const uint8_t* colourMap, int16_t x,
                       int16_t y, int16_t altitude, int16_t heading, uint8_t brightness,
                       uint8_t farLimit, uint8_t floorLevel, uint8_t* target) {
#ifdef VELMARON_X86
    if (path == LoopPath::Avx512 && LoopPathAvailable(path)) {
        RenderAvx512(heightMap, colourMap, x, y, altitude, heading, brightness, farLimit,
                     floorLevel, target);
        return;
    }
#endif
    (void)path;
    RenderVoxelView(heightMap, colourMap, x, y, altitude, heading, brightness, farLimit, floorLevel,
                    target);
}
