// The fast forms of the voxel view: one in the compiler's own vector types for every processor
// (x86-64's baseline, the web edition's wasm SIMD), and ones for AVX-512 (with the byte
// permutes of VBMI) and AVX2. They draw what RenderVoxelView draws, byte for byte, into a 64 KB
// target, in two stages per distance:
//
// - the samples of the whole distance, sixteen at a time (eight on AVX2): map cells, then
//   (scalar) the height and colour bytes, then screen row and shade as one byte each. The
//   division by t is a float division: for |a| < 2^17 and 17 <= t <= 511 the quotient is at
//   least 1/t away from the next integer whenever it is not one, a relative gap of more than
//   2^-17, far more than a float's rounding (2^-24), so truncating the float quotient gives
//   a div t exactly (the tests check every case the view meets). A dropped sample gets row
//   255, which no column's top exceeds, so it hits no column.
// - the spans, a block of 64, 32 or 16 screen columns at a time, each column in its own lane,
//   so that no lane waits for another. Which samples cover a column depends on the distance
//   alone (a few consecutive ones, at most nine), so a table made once gives each column its
//   first covering sample and their count, and the rows of the k-th covering samples of all
//   the block's columns are picked from the distance's rows by byte shuffles (on SSE2, which
//   has none, each column's four read as one word and turned round). Row y of a column is
//   then drawn by the first sample of the plain loop's order whose row lies above y (a
//   sample's span runs down to the column's previous top, and the next to rise draws over
//   that top row again), the column's new top row by the first sample that reaches it. A
//   block whose tops no sample lowers is passed over; the others write each row from their
//   highest new top to their lowest old top once, only the columns whose span the row is in:
//   with byte masks on AVX-512, by blending into the row read back elsewhere.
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

// GCC notes that the portable form's wide vectors would pass differently with AVX, which
// never matters for helpers inlined within this unit (it notes it at the unit's end, so the
// note stays off for the whole unit). GCC 12 also takes the _mm512_undefined_* placeholders
// inside its own AVX-512 intrinsics for uninitialised values once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

constexpr uint8_t kDropped = 255;
constexpr int kEmptyColumn = 200;

// The samples covering each screen column at one distance: those whose span, from its screen
// column col to col + width, takes the column in. The columns grow with the step, so they are
// consecutive; `first` is kept modulo 256, which is exact for the difference of two columns'
// firsts (a block of 64 columns sees fewer than 128 samples).
struct Coverage {
    uint8_t first[kScreenWidth];
    uint8_t count[kScreenWidth];
    uint16_t base[kScreenWidth / 16]; // the first sample of column 16 m, whole
    uint8_t most;                     // the largest count
    uint8_t reach64;                  // samples a block of 64 columns sees from its first
    uint8_t reach32;                  // one of 32
    uint8_t reach16;                  // one of 16
};

constexpr int kMostCovering = 9;
constexpr int kReach64 = 128; // the samples one two-register byte permute picks from

constexpr Coverage CoverageAt(int d) {
    Coverage c{};
    const Distance& dist = kDistances[d];
    const int n = dist.last_step >= dist.first_step ? dist.last_step - dist.first_step + 1 : 0;
    // Samples left of column j's span (whose span ends before j), and those up to j.
    int before = 0;
    int upto = 0;
    const auto column = [&](int i) { return (dist.first_step + i) * 360 / dist.t + 160; };
    for (int j = 0; j < kScreenWidth; ++j) {
        while (before < n && column(before) + dist.width < j) ++before;
        while (upto < n && column(upto) <= j) ++upto;
        c.first[j] = static_cast<uint8_t>(before);
        c.count[j] = static_cast<uint8_t>(upto - before);
        if (j % 16 == 0) c.base[j / 16] = static_cast<uint16_t>(before);
        if (upto - before > c.most) c.most = static_cast<uint8_t>(upto - before);
    }
    const auto reach = [&](int j, int width) {
        const int from = c.base[j / width * (width / 16)];
        return static_cast<uint8_t>((c.first[j] + c.count[j] - from) & 0xFF);
    };
    for (int j = 0; j < kScreenWidth; ++j) {
        if (reach(j, 64) > c.reach64) c.reach64 = reach(j, 64);
        if (reach(j, 32) > c.reach32) c.reach32 = reach(j, 32);
        if (reach(j, 16) > c.reach16) c.reach16 = reach(j, 16);
    }
    return c;
}

// Whether the samples of distances from..to fit the forms: nine covering samples at most (at the
// farthest distances, whose spans are 5 columns wide), fewer than 128 seen by a block of 64
// columns (so `first` modulo 256 is exact), and 64 and 32 by the narrower blocks. The same
// walk as CoverageAt, without the table.
constexpr bool CoveragesFit(int from, int to) {
    for (int d = from; d <= to; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step >= dist.first_step ? dist.last_step - dist.first_step + 1 : 0;
        const auto column = [&](int i) { return (dist.first_step + i) * 360 / dist.t + 160; };
        int before = 0;
        int upto = 0;
        int base[3] = {}; // of the blocks of 64, 32 and 16 columns
        for (int j = 0; j < kScreenWidth; ++j) {
            while (before < n && column(before) + dist.width < j) ++before;
            while (upto < n && column(upto) <= j) ++upto;
            for (int b = 0; b < 3; ++b) {
                if (j % (64 >> b) == 0) base[b] = before;
            }
            if (upto - before > kMostCovering || upto - base[0] > kReach64 || upto - base[1] > 64 ||
                upto - base[2] > 32) {
                return false;
            }
        }
    }
    return true;
}
// (In parts, each within what a compiler evaluates at once.)
static_assert(CoveragesFit(kNearest, 31) && CoveragesFit(32, 63));
static_assert(CoveragesFit(64, 95) && CoveragesFit(96, 127));
static_assert(CoveragesFit(128, 159) && CoveragesFit(160, 191));
static_assert(CoveragesFit(192, 223) && CoveragesFit(224, kFarthest));

// The table of every distance, made on first use.
const Coverage* Coverages() {
    static std::array<Coverage, kFarthest + 1> table;
    static const bool made = [] {
        for (int d = kNearest; d <= kFarthest; ++d) table[d] = CoverageAt(d);
        return true;
    }();
    (void)made;
    return table.data();
}

// The samples of one distance, laid out for the span stage: rows and shades one byte each,
// with room behind them for a block's shuffle table that starts at the distance's last sample.
struct Samples {
    alignas(64) uint32_t cell[kMaxSteps + 16];
    alignas(64) int32_t height[kMaxSteps + 16];
    alignas(64) int32_t colour[kMaxSteps + 16];
    alignas(64) uint8_t row[kMaxSteps + kReach64 + 16];
    alignas(64) uint8_t shade[kMaxSteps + kReach64 + 16];
};

// What the view fixes for all its distances.
struct Eye {
    int32_t x, y, altitude, sin, cos, floor;
};

inline Eye EyeOf(int16_t x, int16_t y, int16_t altitude, int16_t heading, uint8_t floorLevel) {
    const int h = heading & 511;
    return {x, y, altitude, VoxelSin[h], VoxelCos[h], floorLevel < altitude ? floorLevel : 0};
}

// N samples in 32-bit lanes, as floats, and as bytes.
template <int N>
struct Lanes {
    typedef int32_t Ints __attribute__((vector_size(4 * N)));
    typedef uint32_t Unsigned __attribute__((vector_size(4 * N)));
    typedef float Floats __attribute__((vector_size(4 * N)));
    typedef uint8_t Bytes __attribute__((vector_size(N)));
};

// Lanes of 0..255 as bytes. The portable form's sixteen lanes are four 128-bit registers, which
// GCC would take apart lane by lane; two saturating narrowings put them together instead.
template <int N>
[[gnu::always_inline]] inline typename Lanes<N>::Bytes ToBytes(const typename Lanes<N>::Ints& v) {
#if defined(__SSE2__) || defined(__wasm_simd128__)
    if constexpr (N == 16) {
#if defined(__SSE2__)
        __m128i q[4];
        std::memcpy(q, &v, sizeof q);
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
#else
        v128_t q[4];
        std::memcpy(q, &v, sizeof q);
        const v128_t bytes = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(q[0], q[1]),
                                                     wasm_i16x8_narrow_i32x4(q[2], q[3]));
#endif
        typename Lanes<N>::Bytes b;
        std::memcpy(&b, &bytes, sizeof b);
        return b;
    }
#endif
    return __builtin_convertvector(v, typename Lanes<N>::Bytes);
}

// The samples of distance d (n of them, n > 0), N a step, at the width of the caller's target.
// Bytes past n hold whatever they held; the span stage takes only the first n.
template <int N>
[[gnu::always_inline]] inline void SampleDistance(Samples& smp, const Eye& eye, int d, int n, int q,
                                                  const uint8_t* heightMap,
                                                  const uint8_t* colourMap) {
    using Ints = typename Lanes<N>::Ints;
    using Unsigned = typename Lanes<N>::Unsigned;
    using Floats = typename Lanes<N>::Floats;
    using Bytes = typename Lanes<N>::Bytes;
    const Distance& dist = kDistances[d];
    Ints iota{};
    for (int k = 0; k < N; ++k) iota[k] = k;
    const Floats t = Floats{} + static_cast<float>(dist.t);

    // Map cells, the steps along and across the view added rather than multiplied (the
    // baseline x86-64 has no 32-bit lane multiply).
    const Ints s = iota + dist.first_step;
    Ints along = d * eye.sin + s * eye.cos;
    Ints across = d * eye.cos - s * eye.sin;
    for (int i = 0; i < n; i += N, along += N * eye.cos, across -= N * eye.sin) {
        const Ints u = (eye.x + (along >> 8)) & 0xFF;
        const Ints v = (eye.y + (across >> 8)) & 0xFF;
        const Ints cell = (v << 8) | u;
        std::memcpy(smp.cell + i, &cell, sizeof cell);
    }
    for (int i = 0; i < n; ++i) {
        smp.height[i] = heightMap[smp.cell[i]];
        smp.colour[i] = colourMap[smp.cell[i]];
    }
    // Rows and shades.
    for (int i = 0; i < n; i += N) {
        Ints g;
        std::memcpy(&g, smp.height + i, sizeof g);
        const Ints floor = Ints{} + eye.floor;
        g = g > floor ? g : floor;
        // (altitude - g) * 30 in 16 bits, as the plain loop takes it.
        const Ints product = (eye.altitude - g) * 30;
        const Unsigned low = reinterpret_cast<const Unsigned&>(product) << 16;
        const Ints rise = reinterpret_cast<const Ints&>(low) >> 16;
        Ints r = __builtin_convertvector(__builtin_convertvector(rise, Floats) / t, Ints) + 100;
        // Signed compares: SSE2 has no unsigned ones, and GCC spells those lane by lane.
        const Ints dropped = Ints{} + kDropped;
        r = r < 0 ? dropped : r;
        r = r > 199 ? dropped : r;
        const Bytes row = ToBytes<N>(r);
        std::memcpy(smp.row + i, &row, sizeof row);

        Ints k;
        std::memcpy(&k, smp.colour + i, sizeof k);
        // q k < 2^24, so exact as a float product.
        const Floats qk = __builtin_convertvector(k, Floats) * static_cast<float>(q);
        const Ints darkened = __builtin_convertvector(qk, Ints) >> 4;
        const Bytes shade = ToBytes<N>(darkened < k ? darkened : k);
        std::memcpy(smp.shade + i, &shade, sizeof shade);
    }
}

// Each form draws a distance through one of nine functions, one for each count of covering
// samples a distance needs at most, so that the rows and shades of the k-th covering samples
// stay in registers.
static_assert(kMostCovering == 9);
#define VELMARON_BY_COVERING(f)                                                                    \
    { f<1>, f<2>, f<3>, f<4>, f<5>, f<6>, f<7>, f<8>, f<9> }

// The portable form's registers: 16 columns, in the compiler's own 128-bit vectors (SSE2 on
// x86-64, wasm SIMD on the web). The rows it compares it keeps less 128, as signed bytes:
// unsigned byte compares take three instructions on SSE2 (and in what V8 makes of wasm's), a
// signed one a single one; the tops, only ever lowered, stay unsigned, for SSE2's unsigned
// byte minimum.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t Signed16 __attribute__((vector_size(16)));

template <class To, class From>
inline To As(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &v, sizeof to);
    return to;
}

// The bytes of `b` where `m` is set, those of `a` elsewhere.
inline Signed16 Select(Signed16 m, Signed16 b, Signed16 a) {
    return (b & m) | (a & ~m);
}

// The bytes table[at_j + k] of the block's columns j, for k < P, the k-th in picked[k].
template <int P>
inline void PickCovering(const uint8_t* table, const uint8_t* first, uint8_t base, int reach,
                         Signed16 (&picked)[P]) {
#if defined(__wasm_simd128__)
    // Sixteen bytes a swizzle, the lanes past them taken from the next sixteen.
    Bytes16 at;
    std::memcpy(&at, first, sizeof at);
    at -= base;
    for (int k = 0; k < P; ++k) {
        const v128_t j = As<v128_t>(at + static_cast<uint8_t>(k));
        v128_t bytes = wasm_i8x16_swizzle(wasm_v128_load(table), j);
        for (int c = 16; c < reach; c += 16) {
            const v128_t above = wasm_u8x16_gt(j, wasm_u8x16_splat(static_cast<uint8_t>(c - 1)));
            const v128_t next =
                wasm_i8x16_swizzle(wasm_v128_load(table + c),
                                   wasm_i8x16_sub(j, wasm_u8x16_splat(static_cast<uint8_t>(c))));
            bytes = wasm_v128_bitselect(next, bytes, above);
        }
        picked[k] = As<Signed16>(bytes);
    }
#else
    // Without a byte shuffle: four bytes a column, read as one, then turned from column order
    // into k order.
    (void)reach;
    for (int g = 0; g < P; g += 4) {
        uint8_t columns[64];
        for (int j = 0; j < 16; ++j) {
            std::memcpy(columns + 4 * j, table + static_cast<uint8_t>(first[j] - base) + g, 4);
        }
        Signed16 a[4];
        std::memcpy(a, columns, sizeof a);
        const Signed16 x0 = __builtin_shufflevector(a[0], a[1], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                                    5, 21, 6, 22, 7, 23);
        const Signed16 x1 = __builtin_shufflevector(a[0], a[1], 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                    28, 13, 29, 14, 30, 15, 31);
        const Signed16 x2 = __builtin_shufflevector(a[2], a[3], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                                    5, 21, 6, 22, 7, 23);
        const Signed16 x3 = __builtin_shufflevector(a[2], a[3], 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                    28, 13, 29, 14, 30, 15, 31);
        const Signed16 y0 =
            __builtin_shufflevector(x0, x1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Signed16 y1 = __builtin_shufflevector(x0, x1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                    13, 29, 14, 30, 15, 31);
        const Signed16 y2 =
            __builtin_shufflevector(x2, x3, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Signed16 y3 = __builtin_shufflevector(x2, x3, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                    13, 29, 14, 30, 15, 31);
        const Signed16 z0 =
            __builtin_shufflevector(y0, y1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Signed16 z1 = __builtin_shufflevector(y0, y1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                    13, 29, 14, 30, 15, 31);
        const Signed16 z2 =
            __builtin_shufflevector(y2, y3, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Signed16 z3 = __builtin_shufflevector(y2, y3, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                    13, 29, 14, 30, 15, 31);
        const Signed16 k[4] = {
            __builtin_shufflevector(z0, z2, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
            __builtin_shufflevector(z0, z2, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29,
                                    30, 31),
            __builtin_shufflevector(z1, z3, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
            __builtin_shufflevector(z1, z3, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29,
                                    30, 31)};
        for (int i = 0; i < 4 && g + i < P; ++i) picked[g + i] = k[i];
    }
#endif
}

// The lowest of 16 unsigned bytes (which SSE2 compares in one instruction, unlike signed
// ones): shifts within 64-bit halves, which every processor has, fold them onto the first.
inline int Lowest(Bytes16 v) {
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const auto fold = [](Bytes16 a, Halves b) {
        const Bytes16 c = As<Bytes16>(b);
        return a < c ? a : c;
    };
    v = fold(v, __builtin_shufflevector(As<Halves>(v), As<Halves>(v), 1, 0));
    v = fold(v, As<Halves>(v) >> 32);
    v = fold(v, As<Halves>(v) >> 16);
    v = fold(v, As<Halves>(v) >> 8);
    return v[0];
}

// The rows of a block's covering samples and the range of rows it draws in each column. They
// are found for every block of a distance before any is drawn, branching on nothing they hold,
// so that the work of one block overlaps the next; then only the blocks whose tops fall are
// drawn, from a list: about half of them do, and a branch asking each block guesses wrong often.
template <int P>
struct Spans16 {
    Signed16 row[P];
    Signed16 from, to; // the columns' new and old tops (empty where the top stays)
    int first, last;   // the rows from the highest new top to the lowest old one, or none
};

// The rows of the 16 columns from 16 * block for a distance whose columns have at most P
// covering samples, less 128.
template <int P>
[[gnu::always_inline]] inline void FindSpansPortable(const Samples& smp, const Coverage& cov,
                                                     int block, Bytes16& top, Spans16<P>& spans) {
    const int base = cov.base[block];
    Signed16 count;
    std::memcpy(&count, cov.count + 16 * block, sizeof count);
    PickCovering<P>(smp.row + base, cov.first + 16 * block, static_cast<uint8_t>(base), cov.reach16,
                    spans.row);
    const Signed16 bias = Signed16{} + static_cast<int8_t>(-128);
    Bytes16 low = top;
    for (int k = 0; k < P; ++k) {
        const Bytes16 row =
            As<Bytes16>(spans.row[k]) | As<Bytes16>(count <= static_cast<int8_t>(k));
        low = low < row ? low : row;
        spans.row[k] = As<Signed16>(row) ^ bias;
    }
    // Columns left as they were take an empty range, from 255 down to 0.
    const Bytes16 kept = As<Bytes16>(low == top);
    const Bytes16 from = low | kept;
    const Bytes16 to = top & ~kept;
    spans.from = As<Signed16>(from) ^ bias;
    spans.to = As<Signed16>(to) ^ bias;
    spans.first = Lowest(from) - 128;
    spans.last = 127 - Lowest(~to);
    top = low;
}

template <int P>
[[gnu::always_inline]] inline void DrawSpansPortable(const Samples& smp, const Coverage& cov,
                                                     int block, const Spans16<P>& spans,
                                                     uint8_t* target) {
    const int base = cov.base[block];
    Signed16 shade[P];
    PickCovering<P>(smp.shade + base, cov.first + 16 * block, static_cast<uint8_t>(base),
                    cov.reach16, shade);
    uint8_t* p = target + (spans.first + 128) * kScreenWidth + 16 * block;
    Signed16 y = Signed16{} + static_cast<int8_t>(spans.first);
    for (int yy = spans.first; yy <= spans.last; ++yy, p += kScreenWidth, y += 1) {
        // On the new top row the sample that reaches it, below it the first above the row.
        const Signed16 bound = y - (spans.from == y);
        Signed16 value = shade[P - 1];
        for (int k = P - 2; k >= 0; --k) value = Select(bound > spans.row[k], shade[k], value);
        const Signed16 keep = (spans.from > y) | (y > spans.to);
        Signed16 old;
        std::memcpy(&old, p, sizeof old);
        old = Select(keep, old, value);
        std::memcpy(p, &old, sizeof old);
    }
}

constexpr int kBlocks16 = kScreenWidth / 16;

template <int P>
void DrawDistancePortable(const Samples& smp, const Coverage& cov, Bytes16* tops, uint8_t* target) {
    Spans16<P> spans[kBlocks16];
    int lowered[kBlocks16];
    int count = 0;
    for (int b = 0; b < kBlocks16; ++b) {
        FindSpansPortable<P>(smp, cov, b, tops[b], spans[b]);
        lowered[count] = b;
        count += spans[b].first <= spans[b].last;
    }
    for (int i = 0; i < count; ++i) {
        DrawSpansPortable<P>(smp, cov, lowered[i], spans[lowered[i]], target);
    }
}

using PortableDistance = void (*)(const Samples&, const Coverage&, Bytes16*, uint8_t*);
constexpr PortableDistance kDistancePortable[] = VELMARON_BY_COVERING(DrawDistancePortable);

void RenderPortable(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
                    int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
                    uint8_t floorLevel, uint8_t* target) {
    if (farLimit < kNearest) return;
    const Coverage* coverages = Coverages();
    Bytes16 tops[kBlocks16];
    for (Bytes16& t : tops) t = Bytes16{} + static_cast<uint8_t>(kEmptyColumn);
    const Eye eye = EyeOf(x, y, altitude, heading, floorLevel);
    Samples smp;
    std::memset(smp.row, kDropped, sizeof smp.row);
    std::memset(smp.shade, 0, sizeof smp.shade);
    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        SampleDistance<16>(smp, eye, d, n, q, heightMap, colourMap);
        const Coverage& cov = coverages[d];
        kDistancePortable[cov.most - 1](smp, cov, tops, target);
    }
}

#ifdef VELMARON_X86
#define VELMARON_VBMI "avx512f,avx512bw,avx512vl,avx512vbmi"

// Whether the processor has the byte permutes of AVX-512 VBMI, asked once.
bool HasBytePermutes() {
    static const bool has = [] {
        __builtin_cpu_init(); // needed when the first question comes before static constructors
        return __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return has;
}

__attribute__((target(VELMARON_VBMI), always_inline)) inline int LowestByte(__m512i v) {
    const __m256i a = _mm256_min_epu8(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    __m128i b = _mm_min_epu8(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 8));
    return _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_cvtepu8_epi16(b))) & 0xFF;
}

// The spans of one distance on the 64 columns from 64 * block (see FindSpansPortable).
template <int P>
struct Spans512 {
    __m512i row[P];
    __m512i from, to;
    int first, last;
};

template <int P>
__attribute__((target(VELMARON_VBMI), always_inline)) inline void
FindSpans512(const Samples& smp, const Coverage& cov, int block, __m512i& top, Spans512<P>& spans) {
    const int base = cov.base[4 * block];
    const __m512i rows0 = _mm512_loadu_si512(smp.row + base);
    const __m512i rows1 = _mm512_loadu_si512(smp.row + base + 64);
    const __m512i first = _mm512_sub_epi8(_mm512_loadu_si512(cov.first + 64 * block),
                                          _mm512_set1_epi8(static_cast<char>(base)));
    const __m512i count = _mm512_loadu_si512(cov.count + 64 * block);
    const __m512i none = _mm512_set1_epi8(static_cast<char>(kDropped));
    __m512i low = top;
    for (int k = 0; k < P; ++k) {
        const __m512i j = _mm512_add_epi8(first, _mm512_set1_epi8(static_cast<char>(k)));
        const __mmask64 covered =
            _mm512_cmpgt_epu8_mask(count, _mm512_set1_epi8(static_cast<char>(k)));
        spans.row[k] =
            _mm512_mask_mov_epi8(none, covered, _mm512_permutex2var_epi8(rows0, j, rows1));
        low = _mm512_min_epu8(low, spans.row[k]);
    }
    // Columns left as they were take an empty range, from 255 down to 0.
    const __mmask64 lowered = _mm512_cmplt_epu8_mask(low, top);
    spans.from = _mm512_mask_mov_epi8(none, lowered, low);
    spans.to = _mm512_maskz_mov_epi8(lowered, top);
    spans.first = LowestByte(spans.from);
    spans.last = 255 - LowestByte(_mm512_xor_si512(spans.to, none));
    top = low;
}

template <int P>
__attribute__((target(VELMARON_VBMI), always_inline)) inline void
DrawSpans512(const Samples& smp, const Coverage& cov, int block, const Spans512<P>& spans,
             uint8_t* target) {
    const int base = cov.base[4 * block];
    const __m512i shades0 = _mm512_loadu_si512(smp.shade + base);
    const __m512i shades1 = _mm512_loadu_si512(smp.shade + base + 64);
    const __m512i first = _mm512_sub_epi8(_mm512_loadu_si512(cov.first + 64 * block),
                                          _mm512_set1_epi8(static_cast<char>(base)));
    __m512i shade[P];
    for (int k = 0; k < P; ++k) {
        const __m512i j = _mm512_add_epi8(first, _mm512_set1_epi8(static_cast<char>(k)));
        shade[k] = _mm512_permutex2var_epi8(shades0, j, shades1);
    }
    uint8_t* p = target + spans.first * kScreenWidth + 64 * block;
    const __m512i one = _mm512_set1_epi8(1);
    __m512i y = _mm512_set1_epi8(static_cast<char>(spans.first));
    for (int yy = spans.first; yy <= spans.last;
         ++yy, p += kScreenWidth, y = _mm512_add_epi8(y, one)) {
        // On the new top row the sample that reaches it, below it the first above the row.
        const __m512i bound =
            _mm512_mask_add_epi8(y, _mm512_cmpeq_epu8_mask(spans.from, y), y, one);
        __m512i value = shade[P - 1];
        for (int k = P - 2; k >= 0; --k) {
            value =
                _mm512_mask_mov_epi8(value, _mm512_cmplt_epu8_mask(spans.row[k], bound), shade[k]);
        }
        const __mmask64 reached =
            _mm512_mask_cmple_epu8_mask(_mm512_cmple_epu8_mask(spans.from, y), y, spans.to);
        _mm512_mask_storeu_epi8(p, reached, value);
    }
}

constexpr int kBlocks64 = kScreenWidth / 64;

template <int P>
__attribute__((target(VELMARON_VBMI))) void DrawDistance512(const Samples& smp, const Coverage& cov,
                                                            __m512i* tops, uint8_t* target) {
    Spans512<P> spans[kBlocks64];
    int lowered[kBlocks64];
    int count = 0;
    for (int b = 0; b < kBlocks64; ++b) {
        FindSpans512<P>(smp, cov, b, tops[b], spans[b]);
        lowered[count] = b;
        count += spans[b].first <= spans[b].last;
    }
    for (int i = 0; i < count; ++i) {
        DrawSpans512<P>(smp, cov, lowered[i], spans[lowered[i]], target);
    }
}

using Distance512 = void (*)(const Samples&, const Coverage&, __m512i*, uint8_t*);
constexpr Distance512 kDistance512[] = VELMARON_BY_COVERING(DrawDistance512);

__attribute__((target(VELMARON_VBMI))) void
RenderAvx512(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
             int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
             uint8_t floorLevel, uint8_t* target) {
    if (farLimit < kNearest) return;
    const Coverage* coverages = Coverages();
    __m512i tops[kBlocks64];
    for (__m512i& t : tops) t = _mm512_set1_epi8(static_cast<char>(kEmptyColumn));
    const Eye eye = EyeOf(x, y, altitude, heading, floorLevel);
    Samples smp;
    std::memset(smp.row, kDropped, sizeof smp.row);
    std::memset(smp.shade, 0, sizeof smp.shade);
    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        SampleDistance<16>(smp, eye, d, n, q, heightMap, colourMap);
        const Coverage& cov = coverages[d];
        kDistance512[cov.most - 1](smp, cov, tops, target);
    }
}

#undef VELMARON_VBMI

// The AVX2 form: blocks of 32 columns, the k-th covering samples picked sixteen at a time by
// byte shuffles; tops and rows less 128, as signed bytes, since AVX2 compares no unsigned
// bytes.

__attribute__((target("avx2"), always_inline)) inline int LowestByte(__m256i v) {
    __m128i b = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 8));
    return _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_cvtepu8_epi16(b))) & 0xFF;
}

// The 16 bytes from `p` in both halves.
__attribute__((target("avx2"), always_inline)) inline __m256i Chunk(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The bytes at `table` + j for each lane's j < reach.
__attribute__((target("avx2"), always_inline)) inline __m256i Pick256(const uint8_t* table,
                                                                      __m256i j, int reach) {
    __m256i picked = _mm256_shuffle_epi8(Chunk(table), j);
    for (int c = 16; c < reach; c += 16) {
        const __m256i above = _mm256_cmpgt_epi8(j, _mm256_set1_epi8(static_cast<char>(c - 1)));
        picked = _mm256_blendv_epi8(picked, _mm256_shuffle_epi8(Chunk(table + c), j), above);
    }
    return picked;
}

// The spans of one distance on the 32 columns from 32 * block (see FindSpansPortable).
template <int P>
struct Spans256 {
    __m256i row[P];
    __m256i from, to;
    int first, last;
};

template <int P>
__attribute__((target("avx2"), always_inline)) inline void
FindSpans256(const Samples& smp, const Coverage& cov, int block, __m256i& top, Spans256<P>& spans) {
    const int base = cov.base[2 * block];
    const __m256i at = _mm256_sub_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cov.first + 32 * block)),
        _mm256_set1_epi8(static_cast<char>(base)));
    const __m256i count =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cov.count + 32 * block));
    const __m256i bias = _mm256_set1_epi8(-128);
    __m256i low = top;
    for (int k = 0; k < P; ++k) {
        const __m256i j = _mm256_add_epi8(at, _mm256_set1_epi8(static_cast<char>(k)));
        const __m256i missing =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(k + 1)), count);
        spans.row[k] = _mm256_xor_si256(
            _mm256_or_si256(Pick256(smp.row + base, j, cov.reach32), missing), bias);
        low = _mm256_min_epi8(low, spans.row[k]);
    }
    // Columns left as they were take an empty range, from 255 down to 0.
    const __m256i lowered = _mm256_cmpgt_epi8(top, low);
    spans.from = _mm256_blendv_epi8(_mm256_set1_epi8(127), low, lowered);
    spans.to = _mm256_blendv_epi8(bias, top, lowered);
    spans.first = LowestByte(_mm256_xor_si256(spans.from, bias));
    spans.last = 255 - LowestByte(_mm256_xor_si256(spans.to, _mm256_set1_epi8(127)));
    top = low;
}

template <int P>
__attribute__((target("avx2"), always_inline)) inline void
DrawSpans256(const Samples& smp, const Coverage& cov, int block, const Spans256<P>& spans,
             uint8_t* target) {
    const int base = cov.base[2 * block];
    const __m256i at = _mm256_sub_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cov.first + 32 * block)),
        _mm256_set1_epi8(static_cast<char>(base)));
    __m256i shade[P];
    for (int k = 0; k < P; ++k) {
        const __m256i j = _mm256_add_epi8(at, _mm256_set1_epi8(static_cast<char>(k)));
        shade[k] = Pick256(smp.shade + base, j, cov.reach32);
    }
    uint8_t* p = target + spans.first * kScreenWidth + 32 * block;
    const __m256i one = _mm256_set1_epi8(1);
    __m256i y = _mm256_set1_epi8(static_cast<char>(spans.first - 128));
    for (int yy = spans.first; yy <= spans.last;
         ++yy, p += kScreenWidth, y = _mm256_add_epi8(y, one)) {
        // On the new top row the sample that reaches it, below it the first above the row.
        const __m256i bound = _mm256_sub_epi8(y, _mm256_cmpeq_epi8(spans.from, y));
        __m256i value = shade[P - 1];
        for (int k = P - 2; k >= 0; --k) {
            value = _mm256_blendv_epi8(value, shade[k], _mm256_cmpgt_epi8(bound, spans.row[k]));
        }
        const __m256i keep =
            _mm256_or_si256(_mm256_cmpgt_epi8(spans.from, y), _mm256_cmpgt_epi8(y, spans.to));
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(value, old, keep));
    }
}

constexpr int kBlocks32 = kScreenWidth / 32;

template <int P>
__attribute__((target("avx2"))) void DrawDistance256(const Samples& smp, const Coverage& cov,
                                                     __m256i* tops, uint8_t* target) {
    Spans256<P> spans[kBlocks32];
    int lowered[kBlocks32];
    int count = 0;
    for (int b = 0; b < kBlocks32; ++b) {
        FindSpans256<P>(smp, cov, b, tops[b], spans[b]);
        lowered[count] = b;
        count += spans[b].first <= spans[b].last;
    }
    for (int i = 0; i < count; ++i) {
        DrawSpans256<P>(smp, cov, lowered[i], spans[lowered[i]], target);
    }
}

using Distance256 = void (*)(const Samples&, const Coverage&, __m256i*, uint8_t*);
constexpr Distance256 kDistance256[] = VELMARON_BY_COVERING(DrawDistance256);

__attribute__((target("avx2"))) void RenderAvx2(const uint8_t* heightMap, const uint8_t* colourMap,
                                                int16_t x, int16_t y, int16_t altitude,
                                                int16_t heading, uint8_t brightness,
                                                uint8_t farLimit, uint8_t floorLevel,
                                                uint8_t* target) {
    if (farLimit < kNearest) return;
    const Coverage* coverages = Coverages();
    __m256i tops[kBlocks32];
    for (__m256i& t : tops) t = _mm256_set1_epi8(static_cast<char>(kEmptyColumn - 128));
    const Eye eye = EyeOf(x, y, altitude, heading, floorLevel);
    Samples smp;
    std::memset(smp.row, kDropped, sizeof smp.row);
    std::memset(smp.shade, 0, sizeof smp.shade);
    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int n = dist.last_step - dist.first_step + 1;
        if (n <= 0) continue;
        const int q = (brightness + farLimit - d) * 16 / farLimit;
        SampleDistance<8>(smp, eye, d, n, q, heightMap, colourMap);
        const Coverage& cov = coverages[d];
        kDistance256[cov.most - 1](smp, cov, tops, target);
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
    if (path == LoopPath::Avx512 && HasBytePermutes()) loops.voxel_view = RenderAvx512;
#endif
}
