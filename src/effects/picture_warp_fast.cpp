// The fast forms of the warp frame. The frame goes in blocks of 256 pixels: the 16-bit source
// offsets k + h + 256 v of the whole block with SIMD, then the source bytes fetched as a tight
// scalar loop; the fetch, a byte a pixel, is what a frame costs. The row table is read at
// multiples of 2048 on, so a block never runs past its end; the column table is read 8f on,
// so in one block a frame its bytes wrap to its start, and that block takes them from a copy
// put together first.
#include "effects/loop_path.h"
#include "effects/picture_warp.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMARON_X86 1
#endif

namespace {

#ifdef VELMARON_X86

constexpr uint32_t kBufferSize = 65536;
constexpr uint32_t kBlock = 256;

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

// The column bytes of the block at k: in place, or gathered across the table's end.
inline const uint8_t* ColumnBytes(const uint8_t* columns, uint32_t start, uint8_t* spare) {
    if (start <= kBufferSize - kBlock) return columns + start;
    const uint32_t before_end = kBufferSize - start;
    std::memcpy(spare, columns + start, before_end);
    std::memcpy(spare + before_end, columns, kBlock - before_end);
    return spare;
}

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

__attribute__((target("avx2"))) void WarpAvx2(uint8_t* frame, const uint8_t* source,
                                              const uint8_t* columns, const uint8_t* rows,
                                              uint16_t f) {
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t spare[kBlock];
    const __m256i iota = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t k = 0; k < kBufferSize; k += kBlock) {
        const uint8_t* h = ColumnBytes(columns, (k + 8u * f) % kBufferSize, spare);
        const uint8_t* v = rows + (k + 2048u * f) % kBufferSize;
        for (uint32_t j = 0; j < kBlock; j += 16) {
            const __m256i hh =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)));
            const __m256i vv =
                _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(v + j)));
            const __m256i kk =
                _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(k + j)), iota);
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(index + j),
                _mm256_add_epi16(_mm256_add_epi16(hh, _mm256_slli_epi16(vv, 8)), kk));
        }
        FetchBlock(frame + k, index, source);
    }
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void
WarpAvx512(uint8_t* frame, const uint8_t* source, const uint8_t* columns, const uint8_t* rows,
           uint16_t f) {
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t spare[kBlock];
    const __m512i iota =
        _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                         12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (uint32_t k = 0; k < kBufferSize; k += kBlock) {
        const uint8_t* h = ColumnBytes(columns, (k + 8u * f) % kBufferSize, spare);
        const uint8_t* v = rows + (k + 2048u * f) % kBufferSize;
        for (uint32_t j = 0; j < kBlock; j += 32) {
            const __m512i hh =
                _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j)));
            const __m512i vv =
                _mm512_cvtepu8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + j)));
            const __m512i kk =
                _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(k + j)), iota);
            _mm512_store_si512(
                index + j, _mm512_add_epi16(_mm512_add_epi16(hh, _mm512_slli_epi16(vv, 8)), kk));
        }
        FetchBlock(frame + k, index, source);
    }
}

#endif

} // namespace

void BuildWarpFrameOn(LoopPath path, uint8_t* frame, const uint8_t* source, const uint8_t* columns,
                      const uint8_t* rows, uint16_t f) {
#ifdef VELMARON_X86
    if (LoopPathAvailable(path)) {
        switch (path) {
        case LoopPath::Baseline:
            WarpSse2(frame, source, columns, rows, f);
            return;
        case LoopPath::Avx2:
            WarpAvx2(frame, source, columns, rows, f);
            EndWideVectorLoop();
            return;
        case LoopPath::Avx512:
            WarpAvx512(frame, source, columns, rows, f);
            EndWideVectorLoop();
            return;
        case LoopPath::Reference:
            break;
        }
    }
#endif
    (void)path;
    BuildWarpFrame(frame, source, columns, rows, f);
}
