// The fast forms of the warp frame, on x86. The 128-bit form goes in blocks of 256 pixels: the
// 16-bit source offsets k + h + 256 v of the whole block with SIMD, then the source bytes
// fetched as a tight scalar loop that puts eight together for one store; the fetch, a byte a
// pixel, is what a frame costs there, and the plain loop, the same but for storing the bytes
// one by one, runs a seventh to a quarter slower. The 512-bit form, on processors with byte
// permutes, takes the source bytes from whole rows of the source loaded into registers
// instead (see WarpVbmi). The row table is read at multiples of 2048 on, so a block never runs
// past its end; the column table is read 8f on, so in one block a frame its bytes wrap to its
// start, and that block takes them from a copy put together first. The web edition's form, in
// wasm SIMD, takes each offset straight from its lane and each source byte into a lane of the
// 16 it stores (wasm has lane loads; written in the compiler's own vector types the 128-bit
// form was slower than the x86 intrinsics, and no faster than the plain loop built with -O2).
// Elsewhere the plain loop runs.
#include "effects/loop_path.h"
#include "effects/picture_warp.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMARON_X86 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define VELMARON_WASM_SIMD 1
#endif

namespace {

#if defined(VELMARON_X86) || defined(VELMARON_WASM_SIMD)

constexpr uint32_t kBufferSize = 65536;
constexpr uint32_t kBlock = 256;

// The column bytes of the block at k: in place, or gathered across the table's end.
inline const uint8_t* ColumnBytes(const uint8_t* columns, uint32_t start, uint8_t* spare) {
    if (start <= kBufferSize - kBlock) return columns + start;
    const uint32_t before_end = kBufferSize - start;
    std::memcpy(spare, columns + start, before_end);
    std::memcpy(spare + before_end, columns, kBlock - before_end);
    return spare;
}

#endif

#ifdef VELMARON_WASM_SIMD

// 16 pixels a step: their 16-bit offsets k + j + h + 256 v in two vectors, each offset taken
// from its lane for the load of its byte straight into the lane of the result.
void WarpWasm(uint8_t* frame, const uint8_t* source, const uint8_t* columns, const uint8_t* rows,
              uint16_t f) {
    alignas(16) uint8_t spare[kBlock];
    const v128_t iota = wasm_i16x8_make(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t k = 0; k < kBufferSize; k += kBlock) {
        const uint8_t* h = ColumnBytes(columns, (k + 8u * f) % kBufferSize, spare);
        const uint8_t* v = rows + (k + 2048u * f) % kBufferSize;
        uint8_t* out = frame + k;
        for (uint32_t j = 0; j < kBlock; j += 16) {
            const v128_t hh = wasm_v128_load(h + j);
            const v128_t vv = wasm_v128_load(v + j);
            const v128_t k0 = wasm_i16x8_add(wasm_i16x8_splat(static_cast<int16_t>(k + j)), iota);
            const v128_t k1 = wasm_i16x8_add(k0, wasm_i16x8_splat(8));
            const v128_t lo = wasm_i16x8_add(
                wasm_i8x16_shuffle(hh, vv, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                k0);
            const v128_t hi = wasm_i16x8_add(wasm_i8x16_shuffle(hh, vv, 8, 24, 9, 25, 10, 26, 11,
                                                                27, 12, 28, 13, 29, 14, 30, 15, 31),
                                             k1);
            v128_t bytes = wasm_i8x16_splat(0);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 0), bytes, 0);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 1), bytes, 1);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 2), bytes, 2);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 3), bytes, 3);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 4), bytes, 4);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 5), bytes, 5);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 6), bytes, 6);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(lo, 7), bytes, 7);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 0), bytes, 8);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 1), bytes, 9);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 2), bytes, 10);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 3), bytes, 11);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 4), bytes, 12);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 5), bytes, 13);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 6), bytes, 14);
            bytes = wasm_v128_load8_lane(source + wasm_u16x8_extract_lane(hi, 7), bytes, 15);
            wasm_v128_store(out + j, bytes);
        }
    }
}

#endif

#ifdef VELMARON_X86

// The source bytes of one block: a load of an offset and one of a byte a pixel, eight bytes
// put together for one store (the stores, not the loads, bound a byte-a-pixel loop). Kept
// out of line, so that it is built for plain x86-64 whatever path calls it: with wider
// vectors the compiler may turn it into a gather, which is slower here than scalar loads.
[[gnu::noinline]] void FetchBlock(uint8_t* out, const uint16_t* index, const uint8_t* source) {
    for (uint32_t j = 0; j < kBlock; j += 8) {
        uint64_t eight = 0;
#pragma GCC unroll 8
        for (uint32_t b = 0; b < 8; ++b) eight |= uint64_t{source[index[j + b]]} << (8 * b);
        std::memcpy(out + j, &eight, sizeof eight);
    }
}

// 16 offsets a step, in 128-bit SIMD. A 256-bit form of the same (the offsets are all it
// widens) ran 3 to 5 % faster, within the noise of these runs, so every x86 path below the
// byte permutes takes this one.
__attribute__((target("sse2"))) void WarpSse2(uint8_t* frame, const uint8_t* source,
                                              const uint8_t* columns, const uint8_t* rows,
                                              uint16_t f) {
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t spare[kBlock];
    const __m128i iota = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t k = 0; k < kBufferSize; k += kBlock) {
        const uint8_t* h = ColumnBytes(columns, (k + 8u * f) % kBufferSize, spare);
        const uint8_t* v = rows + (k + 2048u * f) % kBufferSize;
        for (uint32_t j = 0; j < kBlock; j += 16) {
            const __m128i hh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j));
            const __m128i vv = _mm_load_si128(reinterpret_cast<const __m128i*>(v + j));
            const __m128i k0 = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(k + j)), iota);
            const __m128i k1 = _mm_add_epi16(k0, _mm_set1_epi16(8));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + j),
                            _mm_add_epi16(_mm_unpacklo_epi8(hh, vv), k0));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + j + 8),
                            _mm_add_epi16(_mm_unpackhi_epi8(hh, vv), k1));
        }
        FetchBlock(frame + k, index, source);
    }
}

// Whether the processor has the byte permutes of AVX-512 VBMI, asked once.
bool HasBytePermutes() {
    static const bool has = [] {
        __builtin_cpu_init(); // needed when the first question comes before static constructors
        return __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return has;
}

// The warp with byte permutes, a screen row of four 64-pixel blocks at a time, without a load
// a pixel. Pixel j of the block at k reads source[k + j + h + 256 v] with h and v unsigned
// bytes; with h taken as signed that is source[k + j + h + 256 (v + 1)] where h is negative,
// so the pixel's source row is R = v + [h < 0] (mod 256) and its byte is byte j + d + h of the
// 128-byte window at k - d + 256 R, for any lead d with 0 <= d + h <= 64. The effect's tables
// keep |h| <= 9 and, in every screen row, R within the 10 rows from the row table's entry at
// column 12 up (the lowest of every 16 columns): each of those 10 rows is loaded once as five
// 64-byte pieces, whose neighbouring pairs are the windows of the four blocks, and one permute
// a block and row picks the bytes of the pixels on that row. The lead is chosen so that the
// pieces lie on 64-byte boundaries where the source's own alignment allows it (loads that
// straddle two cache lines cost about a quarter of the frame).
constexpr int kWindowRows = 10;
constexpr uint32_t kRow = kBlock; // a screen row
constexpr uint32_t kPiece = 64;
constexpr int kLowestColumn = 12;
constexpr uint32_t kDefaultLead = 32;
constexpr uint32_t kSeamStart = kBufferSize - kPiece; // pieces past this run over the end

#define VELMARON_VBMI "avx512f,avx512bw,avx512vl,avx512vbmi"

// GCC 12 takes the _mm512_undefined_* placeholders inside its own AVX-512 intrinsics for
// uninitialised values once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One 64-pixel block's permute indices (j + d + h), source rows above the lowest (R - lowest,
// mod 256), and the pixels that the 10-row window reaches.
struct PermuteBlock {
    __m512i at;
    __m512i above;
    __mmask64 fits;
};

__attribute__((target(VELMARON_VBMI), always_inline)) inline PermuteBlock
PreparePermuteBlock(const uint8_t* h, const uint8_t* v, __m512i lowest, __m512i lead_iota,
                    __m512i lead) {
    const __m512i hh = _mm512_loadu_si512(h);
    const __m512i vv = _mm512_loadu_si512(v);
    const __m512i row = _mm512_mask_sub_epi8(vv, _mm512_movepi8_mask(hh), vv, _mm512_set1_epi8(-1));
    PermuteBlock block;
    block.above = _mm512_sub_epi8(row, lowest);
    const __mmask64 columns_fit =
        _mm512_cmple_epu8_mask(_mm512_add_epi8(hh, lead), _mm512_set1_epi8(kPiece));
    block.fits =
        _mm512_mask_cmplt_epu8_mask(columns_fit, block.above, _mm512_set1_epi8(kWindowRows));
    block.at = _mm512_add_epi8(hh, lead_iota);
    return block;
}

__attribute__((target(VELMARON_VBMI))) void WarpVbmi(uint8_t* frame, const uint8_t* source,
                                                     const uint8_t* columns, const uint8_t* rows,
                                                     uint16_t f) {
    const auto alignment = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source) % kPiece);
    const uint32_t lead = alignment >= 9 && alignment <= kPiece - 9 ? alignment : kDefaultLead;
    // The pieces that run over the source's end, put together: the last 64 bytes, then the
    // first 64.
    alignas(64) uint8_t seam[2 * kPiece];
    std::memcpy(seam, source + kSeamStart, kPiece);
    std::memcpy(seam + kPiece, source, kPiece);
    const auto piece = [&](uint32_t at) {
        return at <= kSeamStart ? source + at : seam + (at - kSeamStart);
    };
    alignas(64) uint8_t spare[kRow];
    alignas(64) uint8_t lead_iota_bytes[kPiece];
    for (uint32_t j = 0; j < kPiece; ++j) lead_iota_bytes[j] = static_cast<uint8_t>(j + lead);
    const __m512i lead_iota = _mm512_load_si512(lead_iota_bytes);
    const __m512i lead_bytes = _mm512_set1_epi8(static_cast<char>(lead));
    for (uint32_t y = 0; y < 256; ++y) {
        const uint32_t k = y * kRow;
        const uint8_t* h = ColumnBytes(columns, (k + 8u * f) % kBufferSize, spare);
        const uint8_t* v = rows + (k + 2048u * f) % kBufferSize;
        const int lowest_row = static_cast<int8_t>(v[kLowestColumn]);
        const __m512i lowest = _mm512_set1_epi8(static_cast<char>(lowest_row));
        const PermuteBlock b0 = PreparePermuteBlock(h, v, lowest, lead_iota, lead_bytes);
        const PermuteBlock b1 =
            PreparePermuteBlock(h + kPiece, v + kPiece, lowest, lead_iota, lead_bytes);
        const PermuteBlock b2 =
            PreparePermuteBlock(h + 2 * kPiece, v + 2 * kPiece, lowest, lead_iota, lead_bytes);
        const PermuteBlock b3 =
            PreparePermuteBlock(h + 3 * kPiece, v + 3 * kPiece, lowest, lead_iota, lead_bytes);
        uint8_t* out = frame + k;
        // The first source row of the window, as a row number that has not wrapped; the whole
        // window lies inside the source, without wrapping, for rows 1 to 254.
        const int first = static_cast<int>(y) + lowest_row;
        if ((b0.fits & b1.fits & b2.fits & b3.fits) == ~__mmask64{0} && first >= 1 &&
            first + kWindowRows - 1 <= 254) {
            const uint8_t* window =
                source + first * static_cast<int>(kRow) - static_cast<int>(lead);
            __m512i a0 = b0.at, a1 = b1.at, a2 = b2.at, a3 = b3.at;
            // Each pixel keeps its index until the permute of its row puts its byte there.
#pragma GCC unroll 10
            for (int r = 0; r < kWindowRows; ++r) {
                const uint8_t* pieces = window + r * static_cast<int>(kRow);
                const __m512i p0 = _mm512_loadu_si512(pieces);
                __m512i p1 = _mm512_loadu_si512(pieces + kPiece);
                __m512i p2 = _mm512_loadu_si512(pieces + 2 * kPiece);
                __m512i p3 = _mm512_loadu_si512(pieces + 3 * kPiece);
                const __m512i p4 = _mm512_loadu_si512(pieces + 4 * kPiece);
                // Kept in registers: the compiler would otherwise load the inner pieces twice,
                // once for each of their two blocks.
                asm("" : "+v"(p1), "+v"(p2), "+v"(p3));
                const __m512i on = _mm512_set1_epi8(static_cast<char>(r));
                a0 = _mm512_mask2_permutex2var_epi8(p0, a0, _mm512_cmpeq_epi8_mask(b0.above, on),
                                                    p1);
                a1 = _mm512_mask2_permutex2var_epi8(p1, a1, _mm512_cmpeq_epi8_mask(b1.above, on),
                                                    p2);
                a2 = _mm512_mask2_permutex2var_epi8(p2, a2, _mm512_cmpeq_epi8_mask(b2.above, on),
                                                    p3);
                a3 = _mm512_mask2_permutex2var_epi8(p3, a3, _mm512_cmpeq_epi8_mask(b3.above, on),
                                                    p4);
            }
            _mm512_storeu_si512(out, a0);
            _mm512_storeu_si512(out + kPiece, a1);
            _mm512_storeu_si512(out + 2 * kPiece, a2);
            _mm512_storeu_si512(out + 3 * kPiece, a3);
            continue;
        }
        // Near the source's top and bottom rows, or where the tables spread wider: block by
        // block, each piece's offset wrapped, or byte by byte where the window falls short.
        const PermuteBlock blocks[4] = {b0, b1, b2, b3};
        for (uint32_t b = 0; b < 4; ++b) {
            const uint32_t start = b * kPiece;
            if (blocks[b].fits != ~__mmask64{0}) {
                for (uint32_t j = start; j < start + kPiece; ++j) {
                    out[j] = source[static_cast<uint16_t>(k + j + h[j] + (v[j] << 8))];
                }
                continue;
            }
            uint32_t at = k + start - lead + kRow * static_cast<uint32_t>(lowest_row);
            __m512i bytes = blocks[b].at;
            for (int r = 0; r < kWindowRows; ++r, at += kRow) {
                const __m512i low = _mm512_loadu_si512(piece(at % kBufferSize));
                const __m512i high = _mm512_loadu_si512(piece((at + kPiece) % kBufferSize));
                const __mmask64 on =
                    _mm512_cmpeq_epi8_mask(blocks[b].above, _mm512_set1_epi8(static_cast<char>(r)));
                bytes = _mm512_mask2_permutex2var_epi8(low, bytes, on, high);
            }
            _mm512_storeu_si512(out + start, bytes);
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef VELMARON_VBMI

#endif

} // namespace

void PutWarpFrameForms(LoopPath path, EffectLoops& loops) {
#ifdef VELMARON_X86
    // x86-64's baseline, and so every x86 path without byte permutes.
    if (path == LoopPath::Portable) loops.warp_frame = WarpSse2;
    if (path == LoopPath::Avx512 && HasBytePermutes()) loops.warp_frame = WarpVbmi;
#elif defined(VELMARON_WASM_SIMD)
    if (path == LoopPath::Portable) loops.warp_frame = WarpWasm;
#else
    (void)path;
    (void)loops;
#endif
}
