// The fast forms of the three texel bands: the shaded tunnel, the textured tunnel and the
// object. All three draw out[i] = texture[(rows[i] << 8) + cols[i] + scroll], the first two
// darkened by (255 - cols[i]) / 256, over runs that never wrap in the table. A run goes in
// blocks of 256 pixels: the 16-bit texture indices of the whole block with SIMD, then the
// texel fetches as a tight scalar loop (a gather is slower than four scalar loads here), then
// the shade of the whole block with SIMD. What the block loops leave over, and every path this
// processor lacks, goes through the plain per-pixel form. The portable path is the same three
// stages in plain C++, for processors with no form of their own.
#include "effects/loop_path.h"
#include "effects/shaded_tunnel.h"
#include "effects/tunnel_and_thing.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMARON_X86 1
#endif

namespace {

constexpr uint32_t kHalfTable = 32768;

// The plain form, for what is left after the blocks.
void TexelRunPlain(uint8_t* out, const uint8_t* rows, const uint8_t* cols, const uint8_t* texture,
                   uint16_t scroll, uint32_t count, bool shade) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t col = cols[i];
        const uint8_t texel = texture[static_cast<uint16_t>((rows[i] << 8) + col + scroll)];
        out[i] = shade ? static_cast<uint8_t>((texel * (255 - col)) >> 8) : texel;
    }
}

constexpr uint32_t kBlock = 256;

// The portable form, for processors without a form of their own (the web edition among
// them): the same three stages in plain loops, the first and the last of which the compiler
// turns into SIMD where the target has it. Draws the whole run.
void TexelRunPortable(uint8_t* out, const uint8_t* rows, const uint8_t* cols,
                      const uint8_t* texture, uint16_t scroll, uint32_t count, bool shade) {
    alignas(16) uint16_t index[kBlock];
    alignas(16) uint8_t texels[kBlock];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kBlock, count - done);
        const uint8_t* r = rows + done;
        const uint8_t* c = cols + done;
        uint8_t* o = out + done;
        for (uint32_t j = 0; j < n; ++j)
            index[j] = static_cast<uint16_t>((r[j] << 8) + c[j] + scroll);
        if (!shade) {
            for (uint32_t j = 0; j < n; ++j) o[j] = texture[index[j]];
        } else {
            for (uint32_t j = 0; j < n; ++j) texels[j] = texture[index[j]];
            for (uint32_t j = 0; j < n; ++j)
                o[j] = static_cast<uint8_t>((texels[j] * (255 - c[j])) >> 8);
        }
        done += n;
    }
}

#ifdef VELMARON_X86

// The texels of a block: a load of an index and one of a texel a pixel, eight texels put
// together for one store. Kept out of line, so that it is built for plain x86-64 whatever
// path calls it: with wider vectors the compiler may turn it into a gather, which is slower
// here than scalar loads. n is a multiple of 16.
[[gnu::noinline]] void FetchTexels(uint8_t* out, const uint16_t* index, const uint8_t* texture,
                                   uint32_t n) {
    for (uint32_t j = 0; j < n; j += 8) {
        uint64_t eight = 0;
#pragma GCC unroll 8
        for (uint32_t b = 0; b < 8; ++b) eight |= uint64_t{texture[index[j + b]]} << (8 * b);
        std::memcpy(out + j, &eight, sizeof eight);
    }
}

// The object's texels, which go straight to the screen: a load of an index, one of a texel
// and a store a pixel. Its texture reads land all over the texture, and there the plain
// stores fare better than putting eight together.
[[gnu::noinline]] void FetchTexelsDirect(uint8_t* out, const uint16_t* index,
                                         const uint8_t* texture, uint32_t n) {
#pragma GCC unroll 8
    for (uint32_t j = 0; j < n; ++j) out[j] = texture[index[j]];
}

// 128-bit SIMD, 16 pixels a step. Returns the pixels done, a multiple of 16.
__attribute__((target("sse2"))) uint32_t TexelRunSse2(uint8_t* out, const uint8_t* rows,
                                                      const uint8_t* cols, const uint8_t* texture,
                                                      uint16_t scroll, uint32_t count, bool shade) {
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t texels[kBlock];
    const __m128i zero = _mm_setzero_si128();
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(scroll));
    const __m128i full = _mm_set1_epi16(255);
    uint32_t done = 0;
    while (count - done >= 16) {
        const uint32_t n = std::min(kBlock, (count - done) & ~15u);
        const uint8_t* r = rows + done;
        const uint8_t* c = cols + done;
        for (uint32_t j = 0; j < n; j += 16) {
            const __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j));
            const __m128i rr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + j),
                            _mm_add_epi16(_mm_unpacklo_epi8(cc, rr), add));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + j + 8),
                            _mm_add_epi16(_mm_unpackhi_epi8(cc, rr), add));
        }
        if (!shade) {
            FetchTexelsDirect(out + done, index, texture, n);
        } else {
            FetchTexels(texels, index, texture, n);
            for (uint32_t j = 0; j < n; j += 16) {
                const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(texels + j));
                const __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j));
                const __m128i lo = _mm_srli_epi16(
                    _mm_mullo_epi16(_mm_unpacklo_epi8(t, zero),
                                    _mm_sub_epi16(full, _mm_unpacklo_epi8(cc, zero))),
                    8);
                const __m128i hi = _mm_srli_epi16(
                    _mm_mullo_epi16(_mm_unpackhi_epi8(t, zero),
                                    _mm_sub_epi16(full, _mm_unpackhi_epi8(cc, zero))),
                    8);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + j),
                                 _mm_packus_epi16(lo, hi));
            }
        }
        done += n;
    }
    return done;
}

// 256-bit SIMD, 16 pixels a step through 16-bit lanes.
__attribute__((target("avx2"))) uint32_t TexelRunAvx2(uint8_t* out, const uint8_t* rows,
                                                      const uint8_t* cols, const uint8_t* texture,
                                                      uint16_t scroll, uint32_t count, bool shade) {
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t texels[kBlock];
    const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(scroll));
    const __m256i full = _mm256_set1_epi16(255);
    uint32_t done = 0;
    while (count - done >= 16) {
        const uint32_t n = std::min(kBlock, (count - done) & ~15u);
        const uint8_t* r = rows + done;
        const uint8_t* c = cols + done;
        for (uint32_t j = 0; j < n; j += 16) {
            const __m256i cc =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j)));
            const __m256i rr =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j)));
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(index + j),
                _mm256_add_epi16(_mm256_or_si256(_mm256_slli_epi16(rr, 8), cc), add));
        }
        if (!shade) {
            FetchTexelsDirect(out + done, index, texture, n);
        } else {
            FetchTexels(texels, index, texture, n);
            for (uint32_t j = 0; j < n; j += 16) {
                const __m256i t = _mm256_cvtepu8_epi16(
                    _mm_load_si128(reinterpret_cast<const __m128i*>(texels + j)));
                const __m256i cc =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j)));
                const __m256i p =
                    _mm256_srli_epi16(_mm256_mullo_epi16(t, _mm256_sub_epi16(full, cc)), 8);
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(out + done + j),
                    _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
            }
        }
        done += n;
    }
    return done;
}

// 512-bit SIMD, 32 pixels a step through 16-bit lanes, narrowed by a byte truncation.
__attribute__((target("avx512f,avx512bw,avx512vl"))) uint32_t
TexelRunAvx512(uint8_t* out, const uint8_t* rows, const uint8_t* cols, const uint8_t* texture,
               uint16_t scroll, uint32_t count, bool shade) {
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t texels[kBlock];
    const __m512i add = _mm512_set1_epi16(static_cast<int16_t>(scroll));
    const __m512i full = _mm512_set1_epi16(255);
    uint32_t done = 0;
    while (count - done >= 32) {
        const uint32_t n = std::min(kBlock, (count - done) & ~31u);
        const uint8_t* r = rows + done;
        const uint8_t* c = cols + done;
        for (uint32_t j = 0; j < n; j += 32) {
            const __m512i cc =
                _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j)));
            const __m512i rr =
                _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j)));
            _mm512_store_si512(
                index + j, _mm512_add_epi16(_mm512_or_si512(_mm512_slli_epi16(rr, 8), cc), add));
        }
        if (!shade) {
            FetchTexelsDirect(out + done, index, texture, n);
        } else {
            FetchTexels(texels, index, texture, n);
            for (uint32_t j = 0; j < n; j += 32) {
                const __m512i t = _mm512_cvtepu8_epi16(
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(texels + j)));
                const __m512i cc = _mm512_cvtepu8_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j)));
                const __m512i p =
                    _mm512_srli_epi16(_mm512_mullo_epi16(t, _mm512_sub_epi16(full, cc)), 8);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done + j),
                                    _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, p));
            }
        }
        done += n;
    }
    return done;
}

#endif

// One run of a band through `path`.
void TexelRun(LoopPath path, uint8_t* out, const uint8_t* rows, const uint8_t* cols,
              const uint8_t* texture, uint16_t scroll, uint32_t count, bool shade) {
    if (path == LoopPath::Portable) {
        TexelRunPortable(out, rows, cols, texture, scroll, count, shade);
        return;
    }
    uint32_t done = 0;
#ifdef VELMARON_X86
    switch (path) {
    case LoopPath::Baseline:
        done = TexelRunSse2(out, rows, cols, texture, scroll, count, shade);
        break;
    case LoopPath::Avx2:
        done = TexelRunAvx2(out, rows, cols, texture, scroll, count, shade);
        EndWideVectorLoop();
        break;
    case LoopPath::Avx512:
        done = TexelRunAvx512(out, rows, cols, texture, scroll, count, shade);
        EndWideVectorLoop();
        break;
    case LoopPath::Reference:
    case LoopPath::Portable:
        break;
    }
#else
    (void)path;
#endif
    TexelRunPlain(out + done, rows + done, cols + done, texture, scroll, count - done, shade);
}

// The blanking the three bands share: for S <= 0 the first |S| pixels, for S >= 0 the last
// |S|, a shift of the band's length or more blanking all of it. Returns the first pixel drawn
// and how many are.
struct Span {
    uint32_t first;
    uint32_t count;
};

Span Blank(uint8_t* band, uint32_t pixels, int16_t shift) {
    const uint32_t a = std::min<uint32_t>(shift < 0 ? -static_cast<int32_t>(shift) : shift, pixels);
    const Span span{shift > 0 ? 0 : a, pixels - a};
    if (shift <= 0) std::memset(band, 0, a);
    if (shift >= 0) std::memset(band + span.count, 0, a);
    return span;
}

} // namespace

void DrawShadedTunnelBandOn(LoopPath path, uint8_t* video, const uint8_t* table,
                            const uint8_t* texture, int16_t shift, uint16_t scroll) {
    if (path == LoopPath::Reference || !LoopPathAvailable(path)) {
        DrawShadedTunnelBand(video, table, texture, shift, scroll);
        return;
    }
    uint8_t* band = video + 16000;
    const Span span = Blank(band, 32000, shift);
    if (span.count == 0) return;
    // The column byte of pixel p is at 32768 + p + S: from 32768 on when S <= 0 (the first
    // pixel drawn is p = -S), from 32768 + S when S > 0.
    const uint8_t* cols = table + kHalfTable + (shift > 0 ? shift : 0);
    TexelRun(path, band + span.first, table + span.first, cols, texture, scroll, span.count, true);
}

void DrawTunnelBandOn(LoopPath path, uint8_t* video, const uint8_t* table, const uint8_t* texture,
                      int16_t shift, uint16_t scroll) {
    if (path == LoopPath::Reference || !LoopPathAvailable(path)) {
        DrawTunnelBand(video, table, texture, shift, scroll);
        return;
    }
    uint8_t* band = video + 16000;
    const Span span = Blank(band, 32000, shift);
    if (span.count == 0) return;
    // The row bytes come from p + S, which stays within 0..31999 for every pixel drawn.
    const uint8_t* rows = table + static_cast<int32_t>(span.first) + shift;
    TexelRun(path, band + span.first, rows, table + kHalfTable + span.first, texture, scroll,
             span.count, true);
}

void DrawThingBandOn(LoopPath path, uint8_t* video, const uint8_t* table, const uint8_t* texture,
                     int16_t shift, uint16_t scroll) {
    if (path == LoopPath::Reference || !LoopPathAvailable(path)) {
        DrawThingBand(video, table, texture, shift, scroll);
        return;
    }
    uint8_t* band = video + 16128;
    const Span span = Blank(band, 32768, shift);
    if (span.count == 0) return;
    const uint8_t* cols = table + kHalfTable + static_cast<int32_t>(span.first) + shift;
    TexelRun(path, band + span.first, table + span.first, cols, texture, scroll, span.count, false);
}
