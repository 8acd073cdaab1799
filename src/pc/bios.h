// The PC BIOS services the demo uses: interrupt 10h (video mode set, cursor, mode query) and
// interrupt 16h (key read, key test), with the video part of the BIOS data area.
// A mode set programs the VGA through its ports with the standard register set of the mode,
// clears video memory and loads the mode's default palette and the ROM font.
// Left out: modes other than 03h and 13h, scrolling and teletype services, the INT 10h
// palette functions.
#pragma once

#include <cstdint>

namespace pc::bios {

struct State {
    uint8_t video_mode = 3; // current mode number (data area 49h)
    uint8_t columns = 80;   // text columns (4Ah)
    uint8_t rows = 25;      // text rows (84h + 1)
    uint8_t cursor_row = 0; // cursor position of page 0 (50h)
    uint8_t cursor_col = 0;
};

void reset(State& bios);

// INT 10h AH=00h: set video mode `mode` (03h and 13h; others fall back to 03h).
void set_video_mode(uint8_t mode);
// INT 10h AH=0Fh: the current mode number.
uint8_t video_mode();
// INT 10h AH=02h: cursor position of page 0.
void set_cursor(uint8_t row, uint8_t col);

// INT 16h AH=01h: the next key word without removing it; false when none is waiting.
bool key_available(uint16_t& word);
// INT 16h AH=00h: waits for a key and returns its word (scan code high, character low).
uint16_t read_key();

} // namespace pc::bios
