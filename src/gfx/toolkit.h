// The graphics toolkit: BIOS mode sets, palette writes (one entry, or the whole palette as a
// linear ramp, through which every fade is made), the vertical retrace wait, and block copies
// and fills in 4-, 2- and 1-byte units. No state of its own.
#pragma once

#include <cstdint>

// The 64 KB video memory window at A000h:0000.
uint8_t* VideoMemory();

void SetMode13h();
void SetTextMode();
void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void WaitRetrace();

void CopyDwords(const void* source, void* destination, uint16_t count);
void FillDwords(void* destination, uint16_t count, uint32_t value);
void CopyBytes(const void* source, void* destination, uint32_t count);
void FillBytes(void* destination, uint32_t count, uint8_t value);

int16_t IntMin(int16_t a, int16_t b);
void PaletteRamp(int16_t slope, int16_t base);
