// The fast forms of the voxel view, for processors with AVX-512 (F, BW, VL) or AVX2. They
// draw what RenderVoxelView draws, byte for byte, into a 64 KB target, in two stages per
// distance:
//
// - the samples of the whole distance, sixteen (or eight) at a time: map cells, then (scalar)
//   the height and colour bytes, then screen row, shade and screen column. The two divisions
//   by t are float divisions: for |a| < 2^17 and 17 <= t <= 511 the quotient is at least 1/t
//   away from the next integer whenever it is not one, a relative gap of more than 2^-17, far
//   more than a float's rounding (2^-24), so truncating the float quotient gives a div t
//   exactly (the tests check every case the view meets). A dropped sample gets row 255, which
//   no column's top exceeds, so it draws nothing without a branch.
// - the spans, one sample after the other, left to right: the occlusion buffer lives in
//   registers of 64 (or 32) columns, and a span, at most 22 columns wide, touches the register
//   its first column lies in and the next; the first rows of the span are written through
//   byte masks without a branch, and only spans taller than that loop.
#include "effects/voxel_distances.h"
#include "effects/voxel_landscape.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMARON_X86 1
#endif

namespace {

#ifdef VELMARON_X86

using voxel::kFarthest;
using voxel::kNearest;
using voxel::kScreenWidth;
constexpr int kMaxSteps = 2 * kFarthest + 1;

using voxel::Distance;
using voxel::kDistances;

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

// The spans of the samples from i on whose first column lies in block `block` (columns
// 64 * block on): each covers at most 22 columns, so it lies in `lo` and `hi`, the occlusion
// buffer's registers of this block and the next.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void
SpanRun(const Samples& smp, int& i, int n, int block, uint64_t window, __m512i& lo, __m512i& hi,
        uint8_t* target) {
    for (; i < n && (smp.column[i] >> 6) == block; ++i) {
        const int offset = smp.column[i] & 63;
        const int r = smp.row[i];
        const __m512i top0 = lo;
        const __m512i top1 = hi;
        const __m512i rv = _mm512_set1_epi8(static_cast<char>(r));
        const __mmask64 hit0 = _cvtu64_mask64(window << offset) & _mm512_cmpgt_epu8_mask(top0, rv);
        const __mmask64 hit1 =
            _cvtu64_mask64((window >> 1) >> (63 - offset)) & _mm512_cmpgt_epu8_mask(top1, rv);
        lo = _mm512_mask_mov_epi8(top0, hit0, rv);
        hi = _mm512_mask_mov_epi8(top1, hit1, rv);

        // A dropped sample writes nothing; its rows are taken from 0 only to stay inside the
        // block.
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

__attribute__((target("avx512f,avx512bw,avx512vl"))) void
RenderAvx512(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
             int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
             uint8_t floorLevel, uint8_t* target) {
    // The occlusion buffer in six registers of 64 columns: columns 0..319 start empty (200);
    // 320..383 hold 0, which is never below a sample's row, so they are never drawn.
    const __m512i empty = _mm512_set1_epi8(static_cast<char>(200));
    __m512i y0 = empty, y1 = empty, y2 = empty, y3 = empty, y4 = empty;
    __m512i y5 = _mm512_setzero_si512();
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

        // Spans, block after block of 64 columns: the samples come left to right.
        const uint64_t window = (uint64_t{1} << (dist.width + 1)) - 1;
        int i = 0;
        SpanRun(smp, i, n, 0, window, y0, y1, target);
        SpanRun(smp, i, n, 1, window, y1, y2, target);
        SpanRun(smp, i, n, 2, window, y2, y3, target);
        SpanRun(smp, i, n, 3, window, y3, y4, target);
        SpanRun(smp, i, n, 4, window, y4, y5, target);
    }
}

// The AVX2 form: the same two stages, eight samples at a time, the occlusion buffer in ten
// registers of 32 columns (and one of zeros past column 319). Without byte masks, the span
// rows are written by reading 32 bytes, blending the span's columns in and writing them back.

// 0xFF in every byte whose bit is set in `bits`.
__attribute__((target("avx2"), always_inline)) inline __m256i ByteMask(uint32_t bits) {
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int32_t>(bits)),
                            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                             2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Bytes of `top` at `level` or above (unsigned).
__attribute__((target("avx2"), always_inline)) inline __m256i AtOrAbove(__m256i top,
                                                                        __m256i level) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(top, level), top);
}

__attribute__((target("avx2"), always_inline)) inline void BlendRow(uint8_t* p, __m256i mask,
                                                                    __m256i shade) {
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(old, shade, mask));
}

__attribute__((target("avx2"), always_inline)) inline void
SpanRunAvx2(const Samples& smp, int& i, int n, int block, uint64_t window, __m256i& lo, __m256i& hi,
            uint8_t* target) {
    for (; i < n && (smp.column[i] >> 5) == block; ++i) {
        const uint64_t bits = window << (smp.column[i] & 31);
        const int r = smp.row[i];
        const __m256i top0 = lo;
        const __m256i top1 = hi;
        const __m256i rv = _mm256_set1_epi8(static_cast<char>(r));
        // A column is hit when its top lies below r: min(top, r) is then not the top.
        const __m256i hit0 = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(top0, rv), top0),
                                                 ByteMask(static_cast<uint32_t>(bits)));
        const __m256i hit1 = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(top1, rv), top1),
                                                 ByteMask(static_cast<uint32_t>(bits >> 32)));
        lo = _mm256_blendv_epi8(top0, rv, hit0);
        hi = _mm256_blendv_epi8(top1, rv, hit1);

        const int first_row = r == kDropped ? 0 : r;
        uint8_t* p = target + first_row * kScreenWidth + block * 32;
        const __m256i sv = _mm256_set1_epi8(static_cast<char>(smp.shade[i]));
        BlendRow(p, hit0, sv);
        BlendRow(p + 32, hit1, sv);
        BlendRow(p + kScreenWidth, hit0, sv);
        BlendRow(p + kScreenWidth + 32, hit1, sv);
        int row = r + 2;
        p += 2 * kScreenWidth;
        for (; row < r + kFirstRows; ++row, p += kScreenWidth) {
            const __m256i level = _mm256_set1_epi8(static_cast<char>(row));
            BlendRow(p, _mm256_and_si256(hit0, AtOrAbove(top0, level)), sv);
            BlendRow(p + 32, _mm256_and_si256(hit1, AtOrAbove(top1, level)), sv);
        }
        for (;; ++row, p += kScreenWidth) {
            const __m256i level = _mm256_set1_epi8(static_cast<char>(row));
            const __m256i m0 = _mm256_and_si256(hit0, AtOrAbove(top0, level));
            const __m256i m1 = _mm256_and_si256(hit1, AtOrAbove(top1, level));
            if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) break;
            BlendRow(p, m0, sv);
            BlendRow(p + 32, m1, sv);
        }
    }
}

// Eight 32-bit values 0..255 as eight bytes.
__attribute__((target("avx2"), always_inline)) inline void StoreBytes(uint8_t* out, __m256i v) {
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(v, v), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                         packed, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0))));
}

__attribute__((target("avx2"))) void RenderAvx2(const uint8_t* heightMap, const uint8_t* colourMap,
                                                int16_t x, int16_t y, int16_t altitude,
                                                int16_t heading, uint8_t brightness,
                                                uint8_t farLimit, uint8_t floorLevel,
                                                uint8_t* target) {
    const __m256i empty = _mm256_set1_epi8(static_cast<char>(200));
    __m256i y0 = empty, y1 = empty, y2 = empty, y3 = empty, y4 = empty, y5 = empty, y6 = empty,
            y7 = empty, y8 = empty, y9 = empty;
    __m256i y10 = _mm256_setzero_si256();
    const int h = heading & 511;
    const int32_t sinH = VoxelSin[h];
    const int32_t cosH = VoxelCos[h];
    if (farLimit < kNearest) return;
    const int floor = floorLevel < altitude ? floorLevel : 0;

    Samples smp;
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i byte_mask = _mm256_set1_epi32(0xFF);
    const __m256i vx = _mm256_set1_epi32(x);
    const __m256i vy = _mm256_set1_epi32(y);
    const __m256i vsin = _mm256_set1_epi32(sinH);
    const __m256i vcos = _mm256_set1_epi32(cosH);
    const __m256i vfloor = _mm256_set1_epi32(floor);
    const __m256i valt = _mm256_set1_epi32(altitude);
    const __m256i v30 = _mm256_set1_epi32(30);
    const __m256i v100 = _mm256_set1_epi32(100);
    const __m256i v160 = _mm256_set1_epi32(160);
    const __m256i v200 = _mm256_set1_epi32(200);
    const __m256i v360 = _mm256_set1_epi32(360);
    const __m256i dropped = _mm256_set1_epi32(kDropped);

    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        const __m256i vq = _mm256_set1_epi32(q);
        const __m256 vt = _mm256_set1_ps(static_cast<float>(dist.t));
        const __m256i vd = _mm256_set1_epi32(d);

        for (int i = 0; i < n; i += 8) {
            const __m256i s = _mm256_add_epi32(_mm256_set1_epi32(dist.first_step + i), iota);
            const __m256i along =
                _mm256_add_epi32(_mm256_mullo_epi32(vd, vsin), _mm256_mullo_epi32(s, vcos));
            const __m256i across =
                _mm256_sub_epi32(_mm256_mullo_epi32(vd, vcos), _mm256_mullo_epi32(s, vsin));
            const __m256i u =
                _mm256_and_si256(_mm256_add_epi32(vx, _mm256_srai_epi32(along, 8)), byte_mask);
            const __m256i v =
                _mm256_and_si256(_mm256_add_epi32(vy, _mm256_srai_epi32(across, 8)), byte_mask);
            _mm256_store_si256(reinterpret_cast<__m256i*>(smp.cell + i),
                               _mm256_or_si256(_mm256_slli_epi32(v, 8), u));
        }
        for (int i = 0; i < n; ++i) {
            smp.height[i] = heightMap[smp.cell[i]];
            smp.colour[i] = colourMap[smp.cell[i]];
        }
        for (int i = 0; i < n; i += 8) {
            const __m256i s = _mm256_add_epi32(_mm256_set1_epi32(dist.first_step + i), iota);
            __m256i g = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(smp.height + i)));
            g = _mm256_max_epi32(g, vfloor);
            __m256i rise = _mm256_mullo_epi32(_mm256_sub_epi32(valt, g), v30);
            rise = _mm256_srai_epi32(_mm256_slli_epi32(rise, 16), 16);
            __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(rise), vt));
            r = _mm256_add_epi32(r, v100);
            // Shown when 0 <= r <= 199: as unsigned, r is below 200.
            const __m256i shown = _mm256_cmpgt_epi32(v200, r);
            const __m256i below_zero = _mm256_cmpgt_epi32(_mm256_setzero_si256(), r);
            r = _mm256_blendv_epi8(dropped, r, _mm256_andnot_si256(below_zero, shown));
            StoreBytes(smp.row + i, r);

            const __m256i k = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(smp.colour + i)));
            const __m256i darkened = _mm256_srai_epi32(_mm256_mullo_epi32(vq, k), 4);
            StoreBytes(smp.shade + i, _mm256_min_epi32(darkened, k));

            const __m256i col = _mm256_cvttps_epi32(
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_mullo_epi32(s, v360)), vt));
            _mm256_store_si256(reinterpret_cast<__m256i*>(smp.column + i),
                               _mm256_add_epi32(col, v160));
        }

        const uint64_t window = (uint64_t{1} << (dist.width + 1)) - 1;
        int i = 0;
        SpanRunAvx2(smp, i, n, 0, window, y0, y1, target);
        SpanRunAvx2(smp, i, n, 1, window, y1, y2, target);
        SpanRunAvx2(smp, i, n, 2, window, y2, y3, target);
        SpanRunAvx2(smp, i, n, 3, window, y3, y4, target);
        SpanRunAvx2(smp, i, n, 4, window, y4, y5, target);
        SpanRunAvx2(smp, i, n, 5, window, y5, y6, target);
        SpanRunAvx2(smp, i, n, 6, window, y6, y7, target);
        SpanRunAvx2(smp, i, n, 7, window, y7, y8, target);
        SpanRunAvx2(smp, i, n, 8, window, y8, y9, target);
        SpanRunAvx2(smp, i, n, 9, window, y9, y10, target);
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
        EndWideVectorLoop();
        return;
    }
    if (path == LoopPath::Avx2 && LoopPathAvailable(path)) {
        RenderAvx2(heightMap, colourMap, x, y, altitude, heading, brightness, farLimit, floorLevel,
                   target);
        EndWideVectorLoop();
        return;
    }
#endif
    (void)path;
    RenderVoxelView(heightMap, colourMap, x, y, altitude, heading, brightness, farLimit, floorLevel,
                    target);
}
