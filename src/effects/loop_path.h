// Which form of the effects' inner loops runs. The plain loops of each effect are the
// reference: the readable form, and the one every faster form must match byte for byte. The
// faster forms are built for a processor class each, and one of them is chosen once, at the
// first frame, from what the processor reports. VELMARON_REFERENCE_LOOPS=1 in the environment
// keeps the plain loops (the sanitizer runs use it to cover both).
#pragma once

#include <cstdint>
#include <vector>

enum class LoopPath : uint8_t {
    Reference, // the plain loops, on every processor
    Portable,  // plain C++ the compiler vectorises, on every processor: the bands in blocks of a
               // row; the voxel view and the warp run plain (the web edition's path)
    Baseline,  // 128-bit SIMD, any x86-64: the bands and the warp; the voxel view runs plain
    Avx2,      // 256-bit SIMD (AVX2)
    Avx512,    // 512-bit SIMD with byte masks (AVX-512 F, BW and VL)
};

// "reference", "portable", "baseline", "avx2", "avx512".
const char* LoopPathName(LoopPath path);

// Whether this build and this processor can run `path`.
bool LoopPathAvailable(LoopPath path);

// Every path LoopPathAvailable accepts, the reference first, then from slowest to fastest.
std::vector<LoopPath> AvailableLoopPaths();

// The path the effects run: the fastest available one, or the reference when the environment
// asks for it. Chosen at the first call; SetActiveLoopPath replaces it (tests, benchmarks).
LoopPath ActiveLoopPath();
void SetActiveLoopPath(LoopPath path);

// Called after a loop of the Avx2 or Avx512 path: clears the upper halves of the vector
// registers, which such code leaves in use. The rest of the program is plain x86-64 code, and
// its 128-bit instructions run several times slower while those halves are in use.
void EndWideVectorLoop();
