// Which form of the effects' inner loops runs. The plain loops of each effect are the
// reference: the readable form, and the one every faster form must match byte for byte. The
// faster forms are built for a processor class each; at start the fastest path the processor
// runs fills one table of functions, and the effects call through that table, so no frame asks
// the question again. VELMARON_REFERENCE_LOOPS=1 in the environment keeps the plain loops (the
// sanitizer runs use it to cover both).
#pragma once

#include <cstdint>
#include <vector>

enum class LoopPath : uint8_t {
    Reference, // the plain loops, on every processor
    Portable,  // plain C++ in the compiler's 128-bit vectors, on every processor (the web
               // edition's path, and x86-64's baseline): the bands and the voxel view; the
               // warp in SSE2 on x86 and in wasm SIMD on the web, plain elsewhere
    Avx2,      // 256-bit SIMD (AVX2): the bands and the voxel view
    Avx512,    // 512-bit SIMD with byte masks (AVX-512 F, BW and VL): the voxel view and the
               // warp where the byte permutes of VBMI are there; the bands as on AVX2
};

// The effects' inner loops on one path, one entry per kernel; each draws byte for byte what the
// plain loop of the same name draws (its comment is in the effect's header). A path with no
// form of its own for a kernel, or none that gains on it, holds the form of a slower path.
struct EffectLoops {
    LoopPath path;
    // DrawShadedTunnelBand, DrawTunnelBand, DrawThingBand.
    void (*shaded_tunnel_band)(uint8_t* video, const uint8_t* table, const uint8_t* texture,
                               int16_t shift, uint16_t scroll);
    void (*tunnel_band)(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                        uint16_t scroll);
    void (*thing_band)(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                       uint16_t scroll);
    // RenderVoxelView; `target` must be a whole 64 KB block, as the effect's frame buffer is
    // (the wide forms read and write back whole 16- or 32-byte pieces of a row).
    void (*voxel_view)(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
                       int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
                       uint8_t floorLevel, uint8_t* target);
    // BuildWarpFrame.
    void (*warp_frame)(uint8_t* frame, const uint8_t* source, const uint8_t* columns,
                       const uint8_t* rows, uint16_t f);
};

// The table the effects draw through. It holds the plain loops until the start-up code of
// this unit fills it for the processor, so a call before then is still exact.
extern EffectLoops ActiveLoops;

// "reference", "portable", "avx2", "avx512".
const char* LoopPathName(LoopPath path);

// Whether this build and this processor can run `path`.
bool LoopPathAvailable(LoopPath path);

// Every path LoopPathAvailable accepts, the reference first, then from slowest to fastest.
std::vector<LoopPath> AvailableLoopPaths();

// The table of `path` (tests, benchmarks); that of the reference for a path the processor
// lacks.
const EffectLoops& LoopsOn(LoopPath path);

// The path ActiveLoops was filled from: the fastest available one, or the reference when the
// environment asks for it. SetActiveLoopPath fills it again (tests, benchmarks).
LoopPath ActiveLoopPath();
void SetActiveLoopPath(LoopPath path);

// What each kernel's source offers for `path`: it puts its forms into `loops`, leaving the
// entries it has no form for on that path as they are (the table starts as the next slower
// path's). Only the table's own construction calls these.
void PutTexelBandForms(LoopPath path, EffectLoops& loops);
void PutVoxelViewForms(LoopPath path, EffectLoops& loops);
void PutWarpFrameForms(LoopPath path, EffectLoops& loops);
