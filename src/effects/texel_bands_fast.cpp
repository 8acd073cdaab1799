// The fast forms of the three texel bands: the shaded tunnel, the textured tunnel and the
// object. All three draw out[i] = texture[(rows[i] << 8) + cols[i] + scroll], the first two
// darkened by (255 - cols[i]) / 256, over runs that never wrap in the table. A run goes in
// blocks of 256 pixels: the 16-bit texture indices of the whole block in vectors, then the
// texel fetches as a tight scalar loop (a gather is slower than four scalar loads here), then
// the shade of the whole block in vectors. What the blocks leave over goes through the plain
// per-pixel form.
//
// The vectors are the compiler's own vector types rather than one processor's intrinsics, so
// one body serves every path: built for the target's baseline it is the portable form (SSE2 on
// x86-64, 128-bit SIMD in the web edition), and built again under a target attribute it is the
// AVX2 form. Being written as vectors, it is vectorised in every build type, whatever the
// optimiser's choices for plain loops. Built for AVX-512, 32 pixels a step, it ran about 8 %
// slower than the AVX2 form (the texel fetches, not the vectors, bound a band), so the AVX-512
// path draws the bands with the AVX2 form.
#include "effects/loop_path.h"
#include "effects/shaded_tunnel.h"
#include "effects/tunnel_and_thing.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kHalfTable = 32768;
constexpr uint32_t kBlock = 256;

// The plain form, for what is left after the blocks. Out of line, so that the wide forms stay
// their blocks alone.
[[gnu::noinline]] void TexelRunPlain(uint8_t* out, const uint8_t* rows, const uint8_t* cols,
                                     const uint8_t* texture, uint16_t scroll, uint32_t count,
                                     bool shade) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t col = cols[i];
        const uint8_t texel = texture[static_cast<uint16_t>((rows[i] << 8) + col + scroll)];
        out[i] = shade ? static_cast<uint8_t>((texel * (255 - col)) >> 8) : texel;
    }
}

// The texels of a block: a load of an index and one of a texel a pixel, eight texels put
// together for one store. Kept out of line, so that it is built for the baseline whatever path
// calls it: with wider vectors the compiler may turn it into a gather, which is slower here
// than scalar loads. n is a multiple of 8.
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

// N pixels as bytes, two bytes a pixel, and 16-bit lanes.
template <uint32_t N>
struct Lanes {
    typedef uint8_t Bytes __attribute__((vector_size(N)));
    typedef uint8_t Pairs __attribute__((vector_size(2 * N)));
    typedef uint16_t Words __attribute__((vector_size(2 * N)));
};

// Bytes as 16-bit lanes, in one of two spellings of the same thing: for 128-bit targets a
// conversion, for wider ones an interleave with zeros, which GCC turns into one zero-extending
// load where it splits the conversion into halves. `pick` lists 0..2N-1. Vectors pass by
// reference, never by value, so that none wider than the baseline's crosses the boundary of a
// function built for the baseline.
template <uint32_t N, bool kWide, size_t... pick>
[[gnu::always_inline]] inline void Widen(typename Lanes<N>::Words& out,
                                         const typename Lanes<N>::Bytes& in,
                                         std::index_sequence<pick...>) {
    if constexpr (kWide) {
        const typename Lanes<N>::Pairs pairs =
            __builtin_shufflevector(in, typename Lanes<N>::Bytes{}, (pick % 2 ? N : pick / 2)...);
        std::memcpy(&out, &pairs, sizeof out);
    } else {
        out = __builtin_convertvector(in, typename Lanes<N>::Words);
    }
}

// The blocks of a run, N pixels a step, in the width of the caller's target: a form is this
// body inlined into a function built for its processor. Returns the pixels done, a multiple
// of N.
template <uint32_t N, bool kWide>
[[gnu::always_inline]] inline uint32_t TexelBlocks(uint8_t* out, const uint8_t* rows,
                                                   const uint8_t* cols, const uint8_t* texture,
                                                   uint16_t scroll, uint32_t count, bool shade) {
    using Bytes = typename Lanes<N>::Bytes;
    using Words = typename Lanes<N>::Words;
    constexpr auto pick = std::make_index_sequence<2 * N>();
    alignas(64) uint16_t index[kBlock];
    alignas(64) uint8_t texels[kBlock];
    uint32_t done = 0;
    while (count - done >= N) {
        const uint32_t n = std::min(kBlock, (count - done) & ~(N - 1));
        const uint8_t* r = rows + done;
        const uint8_t* c = cols + done;
        for (uint32_t j = 0; j < n; j += N) {
            Bytes rb;
            Bytes cb;
            std::memcpy(&rb, r + j, N);
            std::memcpy(&cb, c + j, N);
            Words rw;
            Words cw;
            Widen<N, kWide>(rw, rb, pick);
            Widen<N, kWide>(cw, cb, pick);
            const Words at = ((rw << 8) | cw) + scroll;
            std::memcpy(index + j, &at, sizeof at);
        }
        if (!shade) {
            FetchTexelsDirect(out + done, index, texture, n);
        } else {
            FetchTexels(texels, index, texture, n);
            for (uint32_t j = 0; j < n; j += N) {
                Bytes tb;
                Bytes cb;
                std::memcpy(&tb, texels + j, N);
                std::memcpy(&cb, c + j, N);
                const Bytes lb = ~cb; // 255 - column
                Words t;
                Words light;
                Widen<N, kWide>(t, tb, pick);
                Widen<N, kWide>(light, lb, pick);
                const Bytes shaded = __builtin_convertvector((t * light) >> 8, Bytes);
                std::memcpy(out + done + j, &shaded, N);
            }
        }
        done += n;
    }
    return done;
}

using Run = void (*)(uint8_t* out, const uint8_t* rows, const uint8_t* cols, const uint8_t* texture,
                     uint16_t scroll, uint32_t count, bool shade);

// One run of a band on each path: the blocks, then the plain form for the rest.
void RunPortable(uint8_t* out, const uint8_t* rows, const uint8_t* cols, const uint8_t* texture,
                 uint16_t scroll, uint32_t count, bool shade) {
    const uint32_t done = TexelBlocks<16, false>(out, rows, cols, texture, scroll, count, shade);
    TexelRunPlain(out + done, rows + done, cols + done, texture, scroll, count - done, shade);
}

#if defined(__x86_64__) || defined(__i386__)
// 256-bit: 16 pixels a step through 16-bit lanes.
[[gnu::target("avx2")]] void RunAvx2(uint8_t* out, const uint8_t* rows, const uint8_t* cols,
                                     const uint8_t* texture, uint16_t scroll, uint32_t count,
                                     bool shade) {
    const uint32_t done = TexelBlocks<16, true>(out, rows, cols, texture, scroll, count, shade);
    TexelRunPlain(out + done, rows + done, cols + done, texture, scroll, count - done, shade);
}
#endif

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

template <Run run>
void ShadedTunnelBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                      uint16_t scroll) {
    uint8_t* band = video + 16000;
    const Span span = Blank(band, 32000, shift);
    if (span.count == 0) return;
    // The column byte of pixel p is at 32768 + p + S: from 32768 on when S <= 0 (the first
    // pixel drawn is p = -S), from 32768 + S when S > 0.
    const uint8_t* cols = table + kHalfTable + (shift > 0 ? shift : 0);
    run(band + span.first, table + span.first, cols, texture, scroll, span.count, true);
}

template <Run run>
void TunnelBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                uint16_t scroll) {
    uint8_t* band = video + 16000;
    const Span span = Blank(band, 32000, shift);
    if (span.count == 0) return;
    // The row bytes come from p + S, which stays within 0..31999 for every pixel drawn.
    const uint8_t* rows = table + static_cast<int32_t>(span.first) + shift;
    run(band + span.first, rows, table + kHalfTable + span.first, texture, scroll, span.count,
        true);
}

template <Run run>
void ThingBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
               uint16_t scroll) {
    uint8_t* band = video + 16128;
    const Span span = Blank(band, 32768, shift);
    if (span.count == 0) return;
    const uint8_t* cols = table + kHalfTable + static_cast<int32_t>(span.first) + shift;
    run(band + span.first, table + span.first, cols, texture, scroll, span.count, false);
}

template <Run run>
void PutBands(EffectLoops& loops) {
    loops.shaded_tunnel_band = ShadedTunnelBand<run>;
    loops.tunnel_band = TunnelBand<run>;
    loops.thing_band = ThingBand<run>;
}

} // namespace

void PutTexelBandForms(LoopPath path, EffectLoops& loops) {
    switch (path) {
    case LoopPath::Reference:
        break;
    case LoopPath::Portable:
        PutBands<RunPortable>(loops);
        break;
    case LoopPath::Avx2:
#if defined(__x86_64__) || defined(__i386__)
        PutBands<RunAvx2>(loops);
#endif
        break;
    case LoopPath::Avx512:
        break;
    }
}
