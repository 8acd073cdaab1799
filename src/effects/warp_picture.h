// The picture of the warp effect, built into the program: 64 rows of 64 palette indices, row
// after row from the top (column c of row r at r * 64 + c). A shaded ball with a friendly face:
// 0 around the ball, 128 for the face, the even values 186 to 244 for the shading.
#pragma once

#include <cstdint>

extern const uint8_t WarpPicture[4096];
