// The keyboard as the BIOS keeps it: the keystroke handler (interrupt 9) and the type-ahead
// buffer of 16 words in the BIOS data area, one of which always stays free, so it holds 15
// keystrokes. Each word is scan code (high byte) and character (low byte); extended keys have
// character 0 (or E0h for the grey keys). Ctrl-Break empties the buffer, stores the word 0000h
// and raises the break flag, which the console's break handler watches.
// Left out: shift-state tracking and the keyboard controller's own scan-code protocol.
#pragma once

#include <array>
#include <cstdint>

namespace pc::keyboard {

constexpr int kBufferWords = 16;

struct State {
    std::array<uint16_t, kBufferWords> buffer{}; // circular type-ahead buffer
    int head = 0;                                // next word to read
    int tail = 0;                                // next free word
    bool break_flag = false;                     // set by Ctrl-Break (BIOS data byte 71h bit 7)
    int overflows = 0;                           // keystrokes dropped because the buffer was full
};

void reset(State& kb);
// A keystroke from the keyboard. Returns false (and beeps, on the PC) when the buffer is full.
bool key_stroke(State& kb, uint8_t scan, uint8_t ascii);
// Ctrl-Break pressed.
void ctrl_break(State& kb);

bool has_key(const State& kb);
uint16_t peek(const State& kb); // the next word, without removing it; 0 when empty
uint16_t take(State& kb);       // removes and returns the next word; 0 when empty
void clear(State& kb);
int count(const State& kb);

} // namespace pc::keyboard
