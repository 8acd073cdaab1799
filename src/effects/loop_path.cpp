// The choice of the effects' loop path, made once from the processor's features.
#include "effects/loop_path.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

bool Probe(LoopPath path) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // needed when the first question comes before static constructors
#endif
    switch (path) {
    case LoopPath::Reference:
    case LoopPath::Portable:
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case LoopPath::Baseline:
        return __builtin_cpu_supports("sse2");
    case LoopPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case LoopPath::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
#else
    default:
        return false;
#endif
    }
    return false;
}

// What the processor offers, asked once.
bool Supported(LoopPath path) {
    static const std::array<bool, 5> supported = {
        Probe(LoopPath::Reference), Probe(LoopPath::Portable), Probe(LoopPath::Baseline),
        Probe(LoopPath::Avx2), Probe(LoopPath::Avx512)};
    return supported[static_cast<size_t>(path)];
}

LoopPath Choose() {
    const char* forced = std::getenv("VELMARON_REFERENCE_LOOPS");
    if (forced != nullptr && std::strcmp(forced, "") != 0 && std::strcmp(forced, "0") != 0) {
        return LoopPath::Reference;
    }
    return AvailableLoopPaths().back();
}

LoopPath& Active() {
    static LoopPath path = Choose();
    return path;
}

} // namespace

const char* LoopPathName(LoopPath path) {
    switch (path) {
    case LoopPath::Reference:
        return "reference";
    case LoopPath::Portable:
        return "portable";
    case LoopPath::Baseline:
        return "baseline";
    case LoopPath::Avx2:
        return "avx2";
    case LoopPath::Avx512:
        return "avx512";
    }
    return "?";
}

bool LoopPathAvailable(LoopPath path) {
    return Supported(path);
}

std::vector<LoopPath> AvailableLoopPaths() {
    std::vector<LoopPath> paths;
    for (LoopPath p : {LoopPath::Reference, LoopPath::Portable, LoopPath::Baseline, LoopPath::Avx2,
                       LoopPath::Avx512}) {
        if (Supported(p)) paths.push_back(p);
    }
    return paths;
}

LoopPath ActiveLoopPath() {
    return Active();
}

void SetActiveLoopPath(LoopPath path) {
    Active() = LoopPathAvailable(path) ? path : LoopPath::Reference;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void EndWideVectorLoop() {
    _mm256_zeroupper();
}
#else
void EndWideVectorLoop() {}
#endif
