// The text console: the program's standard output on the text screen and its keyboard input.
// Characters go into the text page at the cursor with the current attribute, the window
// scrolls at its bottom line, and every line written also goes to the host's standard output.
// Keys come from the BIOS; an extended key reads as two characters, 0 and then its scan code.
// The break handler only sets a flag; the next key read or text write then ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::console {

struct State {
    uint8_t text_attr = 0x07;   // attribute of characters written
    uint8_t normal_attr = 0x07; // attribute found under the cursor at start-up
    uint8_t win_left = 0;       // window, inclusive, in character cells
    uint8_t win_top = 0;
    uint8_t win_right = 79;
    uint8_t win_bottom = 24;
    uint8_t pending_scan = 0;   // second character of an extended key, 0 for none
    bool break_pending = false; // Ctrl-Break seen by the break handler
    bool check_break = true;    // whether the break key ends the program
    std::string line;           // characters of the current line, for standard output
};

void reset(State& con);
// Start-up: records the normal attribute and switches to 80x25 colour text when the screen
// is in neither mode 7 nor one of modes 0 to 3.
void startup();

// Writes text at the cursor. Nothing is written while a file error is pending.
void write(std::string_view text);
void write_line(std::string_view text = {});

// Sets a text mode through the BIOS and resets the window, attribute and cursor.
void text_mode(uint8_t mode);
void set_text_attr(uint8_t attr);
uint8_t text_attr();
void go_to(int col, int row); // 1-based, within the window
void clear_screen();

// Whether a character is waiting; does not wait.
bool key_pressed();
// Takes one character, waiting for a key when none is there.
uint8_t read_key();

// Called by the machine when Ctrl-Break reaches the break interrupt.
void on_break();

} // namespace pc::console
