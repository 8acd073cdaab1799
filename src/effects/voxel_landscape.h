// The second effect: a camera flown low over a 256x256 height field that wraps at its edges,
// drawn in Mode 13h as vertical spans near to far behind a one-byte-per-column occlusion
// buffer. The camera swings its heading, follows the ground and drifts towards lower ground;
// the grey ramp fades in from white and out to black on the music clock.
#pragma once

#include "effects/loop_path.h"

#include <cstdint>

// One full turn in 512 steps, scaled by 256; and the start of each 320-byte row.
extern int16_t VoxelSin[512];
extern int16_t VoxelCos[512];
extern uint16_t VoxelRowOffset[256];

void BuildVoxelTables();

int16_t IntMax(int16_t a, int16_t b);

// Draws one view of the terrain into `target` (rows of 320 bytes, at least 201 rows): for
// each distance 8..farLimit and each lateral step, a span of the cell's shade from its screen
// row down to the column's previous top. Clears nothing but its occlusion buffer.
void RenderVoxelView(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
                     int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
                     uint8_t floorLevel, uint8_t* target);

// The effect draws the view through ActiveLoops.voxel_view, the same bytes, into a whole 64 KB
// block (the wide forms read rows and write them back whole).

struct VoxelCameraState {
    int16_t x = 0;          // column on the map, kept in -255..255
    int16_t y = 0;          // row on the map, kept in -255..255
    int16_t altitude = 255; // eye height, in map height units
    int16_t climb = 0;      // added to the altitude every frame; lowered to -4 at most
    int32_t frame = 0;      // frame counter, modulo 1024
    int16_t heading = 0;    // 512ths of a turn, -128..128 as set for the view
    int16_t dx = 0;         // map cells moved this frame
    int16_t dy = 0;
};

// The camera of the running effect.
extern VoxelCameraState VoxelCamera;

// The heading of frame n: a quarter turn either way, 256 frames a swing.
int16_t VoxelHeading(int32_t n);

// The motion after a frame is shown: ground following, the step along the heading, the drift
// towards lower ground ten rows ahead, then the move. Map reads take (row * 256 + column)
// modulo 65536, so a negative column reaches into the row before.
void MoveVoxelCamera(VoxelCameraState& camera, const uint8_t* heightMap);
