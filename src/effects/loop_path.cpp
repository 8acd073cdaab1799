// The choice of the effects' loop path, made once from the processor's features, and the
// table of functions each path fills.
#include "effects/loop_path.h"

#include "effects/picture_warp.h"
#include "effects/shaded_tunnel.h"
#include "effects/tunnel_and_thing.h"
#include "effects/voxel_landscape.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr LoopPath kPaths[] = {LoopPath::Reference, LoopPath::Portable, LoopPath::Avx2,
                               LoopPath::Avx512};
constexpr size_t kPathCount = std::size(kPaths);

constexpr EffectLoops kReference = {LoopPath::Reference, DrawShadedTunnelBand, DrawTunnelBand,
                                    DrawThingBand,       RenderVoxelView,      BuildWarpFrame};

bool Probe(LoopPath path) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // needed when the first question comes before static constructors
#endif
    switch (path) {
    case LoopPath::Reference:
    case LoopPath::Portable:
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case LoopPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case LoopPath::Avx512:
        // The path keeps the AVX2 form of a kernel whose 512-bit form gains nothing.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    default:
        return false;
#endif
    }
    return false;
}

// What the processor offers, asked once.
bool Supported(LoopPath path) {
    static const std::array<bool, kPathCount> supported = {
        Probe(LoopPath::Reference), Probe(LoopPath::Portable), Probe(LoopPath::Avx2),
        Probe(LoopPath::Avx512)};
    return supported[static_cast<size_t>(path)];
}

// Each path's table starts as the one before it, so a kernel without a form of its own on a
// path keeps the fastest form below it.
const std::array<EffectLoops, kPathCount>& Tables() {
    static const std::array<EffectLoops, kPathCount> tables = [] {
        std::array<EffectLoops, kPathCount> all{};
        EffectLoops loops = kReference;
        for (LoopPath path : kPaths) {
            if (!Supported(path)) {
                all[static_cast<size_t>(path)] = kReference;
                continue;
            }
            loops.path = path;
            PutTexelBandForms(path, loops);
            PutVoxelViewForms(path, loops);
            PutWarpFrameForms(path, loops);
            all[static_cast<size_t>(path)] = loops;
        }
        return all;
    }();
    return tables;
}

LoopPath Choose() {
    const char* forced = std::getenv("VELMARON_REFERENCE_LOOPS");
    if (forced != nullptr && std::strcmp(forced, "") != 0 && std::strcmp(forced, "0") != 0) {
        return LoopPath::Reference;
    }
    return AvailableLoopPaths().back();
}

// Fills the table before the program's entry; until then it holds the plain loops.
[[maybe_unused]] const bool kChosen = (SetActiveLoopPath(Choose()), true);

} // namespace

constinit EffectLoops ActiveLoops = kReference;

const char* LoopPathName(LoopPath path) {
    switch (path) {
    case LoopPath::Reference:
        return "reference";
    case LoopPath::Portable:
        return "portable";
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
    for (LoopPath p : kPaths) {
        if (Supported(p)) paths.push_back(p);
    }
    return paths;
}

const EffectLoops& LoopsOn(LoopPath path) {
    return Tables()[static_cast<size_t>(path)];
}

LoopPath ActiveLoopPath() {
    return ActiveLoops.path;
}

void SetActiveLoopPath(LoopPath path) {
    ActiveLoops = LoopsOn(path);
}
