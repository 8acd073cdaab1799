// The show's timeline: the song positions, as (order, row) of the soundtrack, at which the
// parts of the show turn. The effects time their fades and phases by them, the recorder knows
// from them where the show ends, and the composer writes the sections of the music on them, so
// that picture and sound turn together. Values only: nothing here reads the music clock.
#pragma once

#include <cstdint>

namespace timeline {

// A row of the song: order (song position) and pattern row, as the music clock reports them.
struct Turn {
    uint16_t order;
    uint16_t row;

    // The frame clock the effects compare: four steps a row, 256 an order (a 64-row pattern).
    constexpr uint16_t Clock() const { return static_cast<uint16_t>(order * 256 + row * 4); }
    // The song row: 64 rows an order.
    constexpr uint16_t SongRow() const { return static_cast<uint16_t>(order * 64 + row); }

    friend constexpr bool operator==(Turn, Turn) = default;
};

// The intro, orders 0-3: the shaded tunnel. Its column bytes are read out of step with the row
// bytes until kIntroTorn and again after kIntroTearing; its grey ramp fades in over order 0
// (the strings rising out of near silence) and out to white over the snare roll.
inline constexpr Turn kIntro{0, 0};
inline constexpr Turn kIntroTorn{0, 40};
inline constexpr Turn kIntroArpeggio{1, 0}; // the arpeggio enters; the tunnel is faded in
inline constexpr Turn kIntroTearing{3, 24};
inline constexpr Turn kIntroRoll{3, 48}; // the snare roll into the groove; the fade to white

// The groove, orders 4-7: the voxel landscape, white at first, fading in over order 4 and out
// to black over the tom fill.
inline constexpr Turn kGroove{4, 0};
inline constexpr Turn kGrooveFadedIn{5, 0};
inline constexpr Turn kGrooveFill{7, 48};

// The dark theme, orders 8-11: the textured tunnel, fading in over order 8 and eaten away
// from the breakbeat on; it fades out while the section thins out.
inline constexpr Turn kDarkTheme{8, 0};
inline constexpr Turn kBreakbeat{8, 16};
inline constexpr Turn kDarkArpeggio{9, 0}; // the arpeggio joins; the tunnel is faded in
inline constexpr Turn kDarkThinsOut{11, 48};

// The bridge, orders 12-13: the wobbling object in the 256x256 mode, fading in over order 12
// and out over the build's snare roll.
inline constexpr Turn kBridge{12, 0};
inline constexpr Turn kBuild{13, 0};
inline constexpr Turn kBuildRoll{13, 48};

// The climax, orders 14-17: the picture warp. Its first three layouts end on the last row of
// orders 15, 16 and 17, the row before the crash that brings the next one.
inline constexpr Turn kClimax{14, 0};
inline constexpr Turn kClimaxLayoutEnds[3] = {{15, 63}, {16, 63}, {17, 63}};

// The final climax, orders 18-21: the warp laid out anew every 16 rows, on the crashes; the
// song's last order fades to silence after the final chord, and the warp to black with it.
inline constexpr Turn kFinalClimax{18, 0};
inline constexpr Turn kFinalFadeAfter{20, 63};
inline constexpr Turn kFinalOrder{21, 0};
inline constexpr Turn kFinalChord{21, 16};
inline constexpr Turn kLastRow{21, 63}; // the show's last row: the closing text follows

// Silence after the show: the song's tail, which the show never reaches.
inline constexpr Turn kTail{22, 0};

static_assert(kLastRow.SongRow() + 1 == kTail.SongRow(), "the show ends where the tail starts");
static_assert(kFinalFadeAfter.SongRow() + 1 == kFinalOrder.SongRow());
static_assert(kClimaxLayoutEnds[2].SongRow() + 1 == kFinalClimax.SongRow());

} // namespace timeline
