// The third effect's two bands, one frame each, so that the frame loop and the benchmark draw
// with the same code. Both read a 64 KB table (row bytes at p, column bytes at 32768 + p for
// band pixel p) and a 256x256 texture, and write the band into the 64 KB video window; every
// index is 16 bits and wraps. The shift S moves one of the two reads S pixels on and blanks
// the |S| pixels it leaves without a source: the first ones when S < 0, the last when S > 0.
#pragma once

#include "effects/loop_path.h"

#include <cstdint>

// Phase 1, Mode 13h: 320x100 pixels at offsets 16000..47999, the row byte read at p + S and
// the texel darkened by the column byte. A shift of the whole band or more leaves it black.
void DrawTunnelBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                    uint16_t scroll);

// Phase 2, 256x256 mode: 256x128 pixels at offsets 16128..48895, the column byte read at
// p + S, the texel copied as it is.
void DrawThingBand(uint8_t* video, const uint8_t* table, const uint8_t* texture, int16_t shift,
                   uint16_t scroll);

// The effect draws them through ActiveLoops.tunnel_band and .thing_band, the same bytes.

// The object's wobble at frame clock t: about H rows and L columns, S = H * 256 + L, from
// four signed lookups of the trigonometry tables (which must have been built).
int16_t ThingWobble(uint32_t t);
