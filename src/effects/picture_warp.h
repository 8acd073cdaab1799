// The last effect's parts, so that the frame loop, its tests and the benchmark use the same
// code: the warp sine table, the two displacement tables, the layout of the 64x64 picture over
// the 256x256 screen, one warp frame, and the start palette with its final fade.
// Every buffer is a 64 KB block addressed by 16-bit offsets row * 256 + column that wrap.
#pragma once

#include "effects/loop_path.h"

#include <array>
#include <cstdint>

// The effect's four 64 KB blocks, obtained in this order when it starts and never released:
// F, the frame being built; B, the laid-out picture every frame samples; H and V, the column
// and row displacements. Null until the effect has started.
extern uint8_t* WarpFrame;
extern uint8_t* WarpSource;
extern uint8_t* WarpColumnTable;
extern uint8_t* WarpRowTable;

// S[i] = trunc(128 * sin(i * pi / 256)) kept within -127..127: one sine period in 512 steps.
extern std::array<int8_t, 512> WarpSine;

// Frames shown since the tables were built; runs on through all four phases and wraps.
extern uint16_t WarpFrameCount;

enum class WarpLayout {
    Repeated, // the picture at its own size, four times across and four times down
    Enlarged, // one copy, every picture pixel a 4x4 block
};

void BuildWarpSine();

// Column displacements into `columns`, row displacements into `rows`, from WarpSine:
// H = ((S[16y] / 4) + S[4x]) / 16 and V = ((S[32x] / 2) + S[2y]) / 16 (indices mod 512,
// divisions truncating), each stored as its low byte.
void BuildWarpTables(uint8_t* columns, uint8_t* rows);

// The layout step: the picture into the first 4096 bytes of `frame`, the layout drawn from
// there straight into `video`, then all of video memory copied into `source`.
void LayOutWarpPicture(WarpLayout layout, uint8_t* frame, uint8_t* source, uint8_t* video);

// One warp frame: frame[k] = source[k + h + 256 * v] with h = columns[k + 8f] and
// v = rows[k + 2048f] read as unsigned bytes, for k = 0 to 65535, all modulo 65536.
void BuildWarpFrame(uint8_t* frame, const uint8_t* source, const uint8_t* columns,
                    const uint8_t* rows, uint16_t f);

// The effect builds it through ActiveLoops.warp_frame, the same bytes.

// Entry i as (i >> 1, i >> 1, i >> 3); the DAC keeps the low six bits.
void SetWarpStartPalette();

// The final fade at song row t: every start component capped at the level 1407 - t (16-bit
// signed); a level below 0, when the clock has run past the last row, gives black.
int16_t WarpFadeLevel(uint16_t t);
void SetWarpFadePalette(uint16_t t);

// Program start: no buffers, the frame counter at 0.
void ResetPictureWarp();
