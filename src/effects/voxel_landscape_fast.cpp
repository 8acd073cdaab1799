// The fast forms of the voxel view: one in the compiler's own vector types for every processor
// (x86-64's baseline, the web edition's wasm SIMD), and ones for AVX-512 (F, BW, VL) and AVX2.
// They draw what RenderVoxelView draws, byte for byte, into a 64 KB target, in two stages per
// distance:
//
// - the samples of the whole distance, sixteen, eight or four at a time: map cells, then
//   (scalar) the height and colour bytes, then screen row, shade and screen column. The two
//   divisions by t are float divisions: for |a| < 2^17 and 17 <= t <= 511 the quotient is at
//   least 1/t away from the next integer whenever it is not one, a relative gap of more than
//   2^-17, far more than a float's rounding (2^-24), so truncating the float quotient gives
//   a div t exactly (the tests check every case the view meets). A dropped sample gets row
//   255, which no column's top exceeds, so it hits no column. The widths differ in nothing
//   else, so this stage is one body, inlined into each form and built at its width.
// - the spans, one sample after the other, left to right: the occlusion buffer lives in
//   registers of 64 (AVX-512), 32 (AVX2) or 16 columns (portable), and a span, at most 22
//   columns wide, touches the register its first column lies in and the next (or two). The
//   first four rows are written without a branch (three spans in four end by then), the rest
//   while a hit column still reaches them, through byte masks (AVX-512) or by blending the
//   span's columns into the row read back (the others, which have no byte masks), so the
//   span stages are written apart. Fewer than half the samples hit any column, but passing
//   over the others measured slower: the branch mispredicts cost more than the stores saved.
#include "effects/loop_path.h"
#include "effects/voxel_distances.h"
#include "effects/voxel_landscape.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMARON_X86 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

using voxel::kFarthest;
using voxel::kNearest;
using voxel::kScreenWidth;
constexpr int kMaxSteps = 2 * kFarthest + 1;

using voxel::Distance;
using voxel::kDistances;

// GCC notes that the portable form's 32-byte vectors would pass differently with AVX, which
// never matters for helpers inlined within this unit (it notes it at the unit's end, so the
// note stays off for the whole unit). GCC 12 also takes the _mm512_undefined_* placeholders
// inside its own AVX-512 intrinsics for uninitialised values once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr int kFirstRows = 4; // span rows written without a branch
constexpr uint8_t kDropped = 255;

// The samples of one distance, laid out for the span stage. Every field is 32 bits wide, the
// width of the sample stage's lanes: the stage then needs no conversions between bytes and
// lanes, which GCC 12 spells lane by lane in the compiler's own vector types.
struct Samples {
    alignas(64) uint32_t cell[kMaxSteps + 16];
    alignas(64) int32_t height[kMaxSteps + 16];
    alignas(64) int32_t colour[kMaxSteps + 16];
    alignas(64) int32_t row[kMaxSteps + 16];
    alignas(64) int32_t shade[kMaxSteps + 16];
    alignas(64) int32_t column[kMaxSteps + 16];
};

// What the view fixes for all its distances.
struct Eye {
    int32_t x, y, altitude, sin, cos, floor;
};

inline Eye EyeOf(int16_t x, int16_t y, int16_t altitude, int16_t heading, uint8_t floorLevel) {
    const int h = heading & 511;
    return {x, y, altitude, VoxelSin[h], VoxelCos[h], floorLevel < altitude ? floorLevel : 0};
}

// N samples in 32-bit lanes, and as floats.
template <int N>
struct Lanes {
    typedef int32_t Ints __attribute__((vector_size(4 * N)));
    typedef uint32_t Unsigned __attribute__((vector_size(4 * N)));
    typedef float Floats __attribute__((vector_size(4 * N)));
};

// The samples of distance d (n of them, n > 0), N a step, at the width of the caller's target.
// Lanes past n hold whatever the arrays held; the span stage reads only the first n.
template <int N>
[[gnu::always_inline]] inline void SampleDistance(Samples& smp, const Eye& eye, int d, int n, int q,
                                                  const uint8_t* heightMap,
                                                  const uint8_t* colourMap) {
    using Ints = typename Lanes<N>::Ints;
    using Unsigned = typename Lanes<N>::Unsigned;
    using Floats = typename Lanes<N>::Floats;
    const Distance& dist = kDistances[d];
    Ints iota{};
    for (int k = 0; k < N; ++k) iota[k] = k;
    const Floats t = Floats{} + static_cast<float>(dist.t);

    // Map cells.
    for (int i = 0; i < n; i += N) {
        const Ints s = iota + (dist.first_step + i);
        const Ints along = d * eye.sin + s * eye.cos;
        const Ints across = d * eye.cos - s * eye.sin;
        const Ints u = (eye.x + (along >> 8)) & 0xFF;
        const Ints v = (eye.y + (across >> 8)) & 0xFF;
        const Ints cell = (v << 8) | u;
        std::memcpy(smp.cell + i, &cell, sizeof cell);
    }
    for (int i = 0; i < n; ++i) {
        smp.height[i] = heightMap[smp.cell[i]];
        smp.colour[i] = colourMap[smp.cell[i]];
    }
    // Rows, shades and columns.
    for (int i = 0; i < n; i += N) {
        const Ints s = iota + (dist.first_step + i);
        Ints g;
        std::memcpy(&g, smp.height + i, sizeof g);
        const Ints floor = Ints{} + eye.floor;
        g = g > floor ? g : floor;
        // (altitude - g) * 30 in 16 bits, as the plain loop takes it.
        const Ints product = (eye.altitude - g) * 30;
        const Unsigned low = reinterpret_cast<const Unsigned&>(product) << 16;
        const Ints rise = reinterpret_cast<const Ints&>(low) >> 16;
        Ints r = __builtin_convertvector(__builtin_convertvector(rise, Floats) / t, Ints) + 100;
        const Ints dropped = Ints{} + kDropped;
        r = reinterpret_cast<const Unsigned&>(r) <= 199u ? r : dropped;
        std::memcpy(smp.row + i, &r, sizeof r);

        Ints k;
        std::memcpy(&k, smp.colour + i, sizeof k);
        const Ints darkened = (q * k) >> 4;
        const Ints shade = darkened < k ? darkened : k;
        std::memcpy(smp.shade + i, &shade, sizeof shade);

        const Ints column =
            __builtin_convertvector(__builtin_convertvector(s * 360, Floats) / t, Ints) + 160;
        std::memcpy(smp.column + i, &column, sizeof column);
    }
}

// The portable form's registers: 16 columns, in the compiler's own 128-bit vectors (SSE2 on
// x86-64, wasm SIMD on the web). Written wider, GCC spells their compares byte by byte on SSE2.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t Signed16 __attribute__((vector_size(16)));
typedef uint64_t Quads16 __attribute__((vector_size(16)));

template <class V>
inline Bytes16 AsBytes(V v) {
    static_assert(sizeof v == sizeof(Bytes16));
    Bytes16 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline Signed16 AsSigned(Bytes16 v) {
    Signed16 s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

inline Bytes16 Splat(uint8_t b) {
    return Bytes16{} + b;
}

// Whether any byte of `m` is set: where the processor has one instruction for it, that one.
inline bool Any(Bytes16 m) {
#if defined(__wasm_simd128__)
    v128_t v;
    std::memcpy(&v, &m, sizeof v);
    return wasm_v128_any_true(v);
#elif defined(__SSE2__)
    __m128i v;
    std::memcpy(&v, &m, sizeof v);
    return _mm_movemask_epi8(v) != 0;
#else
    Quads16 q;
    std::memcpy(&q, &m, sizeof q);
    return (q[0] | q[1]) != 0;
#endif
}

// The bytes of `b` where `m` is set, those of `a` elsewhere.
inline Bytes16 Select(Bytes16 m, Bytes16 b, Bytes16 a) {
    return (b & m) | (a & ~m);
}

inline void BlendRow16(uint8_t* p, Bytes16 mask, Bytes16 shade) {
    Bytes16 old;
    std::memcpy(&old, p, sizeof old);
    old = Select(mask, shade, old);
    std::memcpy(p, &old, sizeof old);
}

// The portable form keeps its tops and rows less 128, as signed bytes: unsigned byte compares
// take three instructions on SSE2 (and in what V8 makes of wasm's), a signed one a single one.
inline Signed16 Biased(int row) {
    return Signed16{} + static_cast<int8_t>(row - 128);
}

// The hit columns whose top lies below `below`.
inline Bytes16 Reaches(Bytes16 hit, Signed16 top, Signed16 below) {
    return hit & AsBytes(top > below);
}

// The lanes of each of the three registers a span starting at lane `offset` of the first
// covers, for every offset of one distance's width.
struct Windows {
    Bytes16 lanes[16][3];
};

inline void MakeWindows(Windows& w, int width) {
    const Signed16 iota = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int offset = 0; offset < 16; ++offset) {
        for (int k = 0; k < 3; ++k) {
            const auto first = static_cast<int8_t>(offset - 16 * k);
            const auto last = static_cast<int8_t>(offset + width - 16 * k);
            w.lanes[offset][k] = AsBytes((iota >= first) & (iota <= last));
        }
    }
}

// The spans of the samples from i on whose first column lies in block `block` (columns
// 16 * block on). A span, at most 22 columns, lies in the block's register and the next two,
// t[0..2]. A column is hit when its top lies below the sample's row.
[[gnu::always_inline]] inline void SpanRunPortable(const Samples& smp, int& i, int n, int block,
                                                   const Windows& w, Signed16 (&t)[3],
                                                   uint8_t* target) {
    const Signed16 one = Signed16{} + static_cast<int8_t>(1);
    for (; i < n && (smp.column[i] >> 4) == block; ++i) {
        const Bytes16* lanes = w.lanes[smp.column[i] & 15];
        const int r = smp.row[i];
        const Signed16 rv = Biased(r);
        const Signed16 top0 = t[0], top1 = t[1], top2 = t[2];
        const Bytes16 hit0 = lanes[0] & AsBytes(top0 > rv);
        const Bytes16 hit1 = lanes[1] & AsBytes(top1 > rv);
        const Bytes16 hit2 = lanes[2] & AsBytes(top2 > rv);
        // A dropped sample hits nothing; its rows are taken from 0 only to stay inside the
        // block.
        const int first_row = r == kDropped ? 0 : r;
        uint8_t* p = target + first_row * kScreenWidth + block * 16;
        const Bytes16 sv = Splat(static_cast<uint8_t>(smp.shade[i]));
        t[0] = AsSigned(Select(hit0, AsBytes(rv), AsBytes(top0)));
        t[1] = AsSigned(Select(hit1, AsBytes(rv), AsBytes(top1)));
        // Every column hit takes rows r and r + 1 at least; from there on a row is reached by
        // the hit columns whose top lies below the row before it, `below`.
        Signed16 below = rv + one;
        if (Any(hit2)) {
            // Only the nearest distances' spans reach a third register.
            t[2] = AsSigned(Select(hit2, AsBytes(rv), AsBytes(top2)));
            for (int row = 0; row < 2; ++row, p += kScreenWidth) {
                BlendRow16(p, hit0, sv);
                BlendRow16(p + 16, hit1, sv);
                BlendRow16(p + 32, hit2, sv);
            }
            for (;; below += one, p += kScreenWidth) {
                const Bytes16 m0 = Reaches(hit0, top0, below);
                const Bytes16 m1 = Reaches(hit1, top1, below);
                const Bytes16 m2 = Reaches(hit2, top2, below);
                if (!Any(m0 | m1 | m2)) break;
                BlendRow16(p, m0, sv);
                BlendRow16(p + 16, m1, sv);
                BlendRow16(p + 32, m2, sv);
            }
            continue;
        }
        // The first rows without a branch (most spans end by then; where no column is hit
        // the bytes are written back as they were), the rest while a column reaches them.
        for (int row = 0; row < 2; ++row, p += kScreenWidth) {
            BlendRow16(p, hit0, sv);
            BlendRow16(p + 16, hit1, sv);
        }
        for (int row = 2; row < kFirstRows; ++row, below += one, p += kScreenWidth) {
            BlendRow16(p, Reaches(hit0, top0, below), sv);
            BlendRow16(p + 16, Reaches(hit1, top1, below), sv);
        }
        for (;; below += one, p += kScreenWidth) {
            const Bytes16 m0 = Reaches(hit0, top0, below);
            const Bytes16 m1 = Reaches(hit1, top1, below);
            if (!Any(m0 | m1)) break;
            BlendRow16(p, m0, sv);
            BlendRow16(p + 16, m1, sv);
        }
    }
}

void RenderPortable(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
                    int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
                    uint8_t floorLevel, uint8_t* target) {
    if (farLimit < kNearest) return;
    // Columns 0..319 start empty (200); 320..351 hold 0, which is never below a sample's row,
    // so they are never drawn. Between distances the buffer waits in memory.
    constexpr int kBlocks = kScreenWidth / 16;
    Signed16 tops[kBlocks + 2];
    for (int b = 0; b < kBlocks; ++b) tops[b] = Biased(200);
    tops[kBlocks] = tops[kBlocks + 1] = Biased(0);
    const Eye eye = EyeOf(x, y, altitude, heading, floorLevel);
    Samples smp;
    Windows windows;
    int windows_width = -1;
    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        SampleDistance<4>(smp, eye, d, n, q, heightMap, colourMap);
        if (dist.width != windows_width) {
            MakeWindows(windows, dist.width);
            windows_width = dist.width;
        }
        int i = 0;
        int block = smp.column[0] >> 4;
        Signed16 t[3] = {tops[block], tops[block + 1], tops[block + 2]};
        for (; i < n; ++block) {
            SpanRunPortable(smp, i, n, block, windows, t, target);
            tops[block] = t[0];
            t[0] = t[1];
            t[1] = t[2];
            t[2] = tops[block + 3 <= kBlocks + 1 ? block + 3 : kBlocks + 1];
        }
        tops[block] = t[0];
        tops[block + 1] = t[1];
    }
}

#ifdef VELMARON_X86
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
        // A dropped sample hits nothing; its rows are taken from 0 only to stay inside the
        // block.
        const int first_row = r == kDropped ? 0 : r;
        uint8_t* p = target + first_row * kScreenWidth + block * 64;
        const __m512i sv = _mm512_set1_epi8(static_cast<char>(smp.shade[i]));
        // Every column hit takes rows r and r + 1 at least; most spans end by r + 3.
        if (hit1 == 0) {
            _mm512_mask_storeu_epi8(p, hit0, sv);
            _mm512_mask_storeu_epi8(p + kScreenWidth, hit0, sv);
            _mm512_mask_storeu_epi8(
                p + 2 * kScreenWidth,
                hit0 & _mm512_cmpge_epu8_mask(top0, _mm512_set1_epi8(static_cast<char>(r + 2))),
                sv);
            _mm512_mask_storeu_epi8(
                p + 3 * kScreenWidth,
                hit0 & _mm512_cmpge_epu8_mask(top0, _mm512_set1_epi8(static_cast<char>(r + 3))),
                sv);
            p += kFirstRows * kScreenWidth;
            for (int row = r + kFirstRows;; ++row, p += kScreenWidth) {
                const __mmask64 m0 =
                    hit0 & _mm512_cmpge_epu8_mask(top0, _mm512_set1_epi8(static_cast<char>(row)));
                if (m0 == 0) break;
                _mm512_mask_storeu_epi8(p, m0, sv);
            }
            continue;
        }
        hi = _mm512_mask_mov_epi8(top1, hit1, rv);
        int row = r;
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
    if (farLimit < kNearest) return;
    // The occlusion buffer in six registers of 64 columns: columns 0..319 start empty (200);
    // 320..383 hold 0, which is never below a sample's row, so they are never drawn.
    const __m512i empty = _mm512_set1_epi8(static_cast<char>(200));
    __m512i y0 = empty, y1 = empty, y2 = empty, y3 = empty, y4 = empty;
    __m512i y5 = _mm512_setzero_si512();
    const Eye eye = EyeOf(x, y, altitude, heading, floorLevel);
    Samples smp;
    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        SampleDistance<16>(smp, eye, d, n, q, heightMap, colourMap);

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

__attribute__((target("avx2"))) void RenderAvx2(const uint8_t* heightMap, const uint8_t* colourMap,
                                                int16_t x, int16_t y, int16_t altitude,
                                                int16_t heading, uint8_t brightness,
                                                uint8_t farLimit, uint8_t floorLevel,
                                                uint8_t* target) {
    if (farLimit < kNearest) return;
    const __m256i empty = _mm256_set1_epi8(static_cast<char>(200));
    __m256i y0 = empty, y1 = empty, y2 = empty, y3 = empty, y4 = empty, y5 = empty, y6 = empty,
            y7 = empty, y8 = empty, y9 = empty;
    __m256i y10 = _mm256_setzero_si256();
    const Eye eye = EyeOf(x, y, altitude, heading, floorLevel);
    Samples smp;
    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        SampleDistance<8>(smp, eye, d, n, q, heightMap, colourMap);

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

#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace

void PutVoxelViewForms(LoopPath path, EffectLoops& loops) {
    if (path == LoopPath::Portable) loops.voxel_view = RenderPortable;
#ifdef VELMARON_X86
    if (path == LoopPath::Avx2) loops.voxel_view = RenderAvx2;
    if (path == LoopPath::Avx512) loops.voxel_view = RenderAvx512;
#endif
}
