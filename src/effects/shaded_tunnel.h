// The first effect: a 320x100 tunnel band in Mode 13h, drawn through the tunnel table over a
// scrolling cloud texture that is made at the start from pseudo-random noise and three
// smoothing passes. A grey ramp fades in and out to white; at both ends of the effect the two
// halves of the table run out of step, which tears the picture apart and joins it again.
#pragma once

#include "effects/loop_path.h"

#include <cstdint>

// The effect's two 64 KB buffers while it runs, null otherwise.
extern uint8_t* ShadedTunnelTable;   // tunnel.tab: row bytes at p, column bytes at 32768 + p
extern uint8_t* ShadedTunnelTexture; // the cloud texture, 256x256

// The seed of the 32-bit linear congruential generator the cloud texture is made with.
extern uint32_t CloudSeed;

// A draw in 0..n-1: the seed moves on once, the draw is the high half of seed * n.
uint16_t CloudRandom(uint16_t n);

// One smoothing pass over ShadedTunnelTexture: each byte becomes the average of itself and
// its neighbours one byte, one 320-byte row and one row and a byte on (indices wrapping at
// 65536), plus a jitter of -3..3, modulo 256; built in the video window, then copied back.
void SmoothCloudTexture();

// Fills ShadedTunnelTexture with the cloud pattern. Uses the whole video window as scratch,
// so it runs while the palette is all black.
void MakeCloudTexture();

// One band of the tunnel into the video window (offsets 16000..47999). The column byte of band
// pixel p is read `shift` pixels from its row byte and darkens the texel by 255 minus itself;
// the |shift| pixels left without a source are black (the last ones for shift > 0, the first
// for shift < 0). `scroll` is added to every texture index.
void DrawShadedTunnelBand(uint8_t* video, const uint8_t* table, const uint8_t* texture,
                          int16_t shift, uint16_t scroll);

// The effect draws the band through ActiveLoops.shaded_tunnel_band, the same bytes.

// The shift between the halves of the table at frame clock t: 160 - t early, 864 - t late.
int16_t ShadedTunnelShift(uint32_t t);

// Program start: the generator's seed at 0, no buffers.
void ResetShadedTunnel();
