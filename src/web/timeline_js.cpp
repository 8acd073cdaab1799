// Writes velmaron-timeline.js, the show's parts, phases and stages as the study page's time bar
// draws them, from the turns of data/timeline.h, so that the page marks the rows the effects
// actually turn on and never a copy of them. Rows only: the page turns them into seconds from
// the song's own speed and tempo, which the core reads out of the module.
// Built for WebAssembly and run under node at build time, as velmaron-layout.js is.
// Usage: velmaron-timeline OUTPUT.js
#include "data/timeline.h"
#include "web/page_script.h"

#include <cstdio>

namespace {

using timeline::Turn;

struct Span {
    int part;         // 1..4 the effects, 5 the closing text (as the core numbers them)
    const char* name; // what the student reads on the bar
    Turn from;        // the first row it runs on, without keys
    Turn to;          // the first row of what follows
};

// The effects, in the order the show runs them.
constexpr Span kParts[] = {
    {1, "Shaded tunnel", timeline::kIntro, timeline::kGroove},
    {2, "Voxel landscape", timeline::kGroove, timeline::kDarkTheme},
    {3, "Textured tunnel, object", timeline::kDarkTheme, timeline::kClimax},
    {4, "Picture warp", timeline::kClimax, timeline::kTail},
};

// The phases a key ends one by one: the first two effects are one phase each.
constexpr Span kPhases[] = {
    {1, "one phase", timeline::kIntro, timeline::kGroove},
    {2, "one phase", timeline::kGroove, timeline::kDarkTheme},
    {3, "1 tunnel (Mode 13h)", timeline::kDarkTheme, timeline::kBridge},
    {3, "2 object (256x256)", timeline::kBridge, timeline::kClimax},
    {4, "1 repeated", timeline::kClimax, timeline::kClimaxLayoutEnds[0]},
    {4, "2 enlarged", timeline::kClimaxLayoutEnds[0], timeline::kClimaxLayoutEnds[1]},
    {4, "3 repeated", timeline::kClimaxLayoutEnds[1], timeline::kClimaxLayoutEnds[2]},
    {4, "4 re-laid on the beat", timeline::kClimaxLayoutEnds[2], timeline::kTail},
};

// What the picture does within a phase: fades, tears, the beat.
constexpr Span kStages[] = {
    {1, "torn, fading in", timeline::kIntro, timeline::kIntroTorn},
    {1, "fading in", timeline::kIntroTorn, timeline::kIntroArpeggio},
    {1, "turning", timeline::kIntroArpeggio, timeline::kIntroTearing},
    {1, "tearing", timeline::kIntroTearing, timeline::kIntroRoll},
    {1, "fading to white", timeline::kIntroRoll, timeline::kGroove},
    {2, "white, fading in", timeline::kGroove, timeline::kGrooveFadedIn},
    {2, "flying", timeline::kGrooveFadedIn, timeline::kGrooveFill},
    {2, "fading to black", timeline::kGrooveFill, timeline::kDarkTheme},
    {3, "fading in", timeline::kDarkTheme, timeline::kBreakbeat},
    {3, "eaten, fading in", timeline::kBreakbeat, timeline::kDarkArpeggio},
    {3, "eaten away", timeline::kDarkArpeggio, timeline::kDarkThinsOut},
    {3, "fading out", timeline::kDarkThinsOut, timeline::kBridge},
    {3, "fading in", timeline::kBridge, timeline::kBuild},
    {3, "wobbling", timeline::kBuild, timeline::kBuildRoll},
    {3, "fading out", timeline::kBuildRoll, timeline::kClimax},
    {4, "rippling", timeline::kClimax, timeline::kClimaxLayoutEnds[2]},
    {4, "new layout every 16 rows", timeline::kClimaxLayoutEnds[2], timeline::kFinalOrder},
    {4, "fading to black", timeline::kFinalOrder, timeline::kTail},
};

template <size_t N>
void List(std::FILE* out, const char* name, const Span (&spans)[N]) {
    std::fprintf(out, "  %s: Object.freeze([\n", name);
    for (const Span& s : spans) {
        std::fprintf(out,
                     "    Object.freeze({ part: %d, name: \"%s\", from: Object.freeze({ order: "
                     "%u, row: %u }), to: Object.freeze({ order: %u, row: %u }) }),\n",
                     s.part, s.name, unsigned{s.from.order}, unsigned{s.from.row},
                     unsigned{s.to.order}, unsigned{s.to.row});
    }
    std::fprintf(out, "  ]),\n");
}

} // namespace

int main(int argc, char** argv) {
    return web::WriteFrozenGlobal(
        argc, argv, "velmaron-timeline",
        "// Written by the build from src/data/timeline.h: do not edit.\n"
        "// The show without keys, as (order, row) of the song: `parts`, the effects;\n"
        "// `phases`, what one key ends; `stages`, what the picture does meanwhile;\n"
        "// `closing`, the first row after the show (the closing text).\n",
        "VelmaronTimeline", [](std::FILE* out) {
            List(out, "parts", kParts);
            List(out, "phases", kPhases);
            List(out, "stages", kStages);
            std::fprintf(out, "  closing: Object.freeze({ order: %u, row: %u }),\n",
                         unsigned{timeline::kTail.order}, unsigned{timeline::kTail.row});
        });
}
