/*
 * Turns program text into character and attribute cells on the text page, and BIOS key words into
 * single characters. Text passes from the write functions through put_char, which fetches the
 * cursor from the BIOS state and stores it back for each character, so a move made elsewhere takes
 * effect at once. Window, attribute and pending scan code sit in the machine's one console state.
 * startup needs a booted machine, because it takes its attribute and window from the screen.
 */
#include "pc/console.h"

#include "pc/machine.h"

#include <algorithm>

namespace pc::console {
namespace {

State& con() {
    return machine().console;
}

// Ctrl-Break ends the program at the next key read or text write: waiting keys are dropped,
// "^C" is written and the program halts with exit code 255.
void check_break() {
    State& c = con();
    if (!c.break_pending || !c.check_break) return;
    // Must be cleared before write_line below, which calls check_break itself and would otherwise
    // come back here without end.
    c.break_pending = false;
    keyboard::clear(machine().keyboard);
    machine().keyboard.break_flag = false;
    c.pending_scan = 0;
    write_line("^C");
    Halt(255);
}

void flush_line() {
    State& c = con();
    machine().host->stdout_line(c.line);
    c.line.clear();
}

void scroll_up() {
    State& c = con();
    uint8_t* page = text_page();
    const int cols = machine().bios.columns;
    // Going top down, each row is overwritten only after it has been copied to the row above.
    // Columns outside the window stay as they are.
    for (int r = c.win_top; r < c.win_bottom; ++r) {
        for (int x = c.win_left; x <= c.win_right; ++x) {
            page[(r * cols + x) * 2] = page[((r + 1) * cols + x) * 2];
            page[(r * cols + x) * 2 + 1] = page[((r + 1) * cols + x) * 2 + 1];
        }
    }
    for (int x = c.win_left; x <= c.win_right; ++x) {
        page[(c.win_bottom * cols + x) * 2] = ' ';
        page[(c.win_bottom * cols + x) * 2 + 1] = c.text_attr;
    }
}

void put_char(uint8_t ch) {
    State& c = con();
    bios::State& b = machine().bios;
    int row = b.cursor_row;
    int col = b.cursor_col;
    switch (ch) {
    case '\r':
        col = c.win_left;
        break;
    case '\n':
        ++row;
        flush_line();
        break;
    case '\b':
        if (col > c.win_left) --col;
        break;
    case 7: // bell
        break;
    default: {
        // Two bytes a cell, character first: row 2, column 5 on 80 columns gives (2 * 80 + 5) * 2
        // = 330, with the attribute at 331.
        const int at = (row * b.columns + col) * 2;
        if (at >= 0 && at + 1 < vga::kTextPageSize) {
            text_page()[at] = ch;
            text_page()[at + 1] = c.text_attr;
        }
        c.line.push_back(static_cast<char>(ch));
        // Wrapping moves only the cursor; the host's line is not flushed until '\n', so a long
        // line reaches standard output in one piece.
        if (++col > c.win_right) {
            col = c.win_left;
            ++row;
        }
        break;
    }
    }
    // A '\n' on bottom row 24 makes row 25: the window moves up one line and the cursor stays on
    // 24.
    if (row > c.win_bottom) {
        scroll_up();
        row = c.win_bottom;
    }
    bios::set_cursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

} // namespace

void reset(State& c) {
    c = State{};
}

void startup() {
    State& c = con();
    const uint8_t mode = bios::video_mode();
    if (mode != 7 && mode > 3) bios::set_video_mode(3);
    const bios::State& b = machine().bios;
    // Read after any mode change, so that the attribute comes from the screen the program will
    // write on.
    c.normal_attr = text_page()[(b.cursor_row * b.columns + b.cursor_col) * 2 + 1];
    c.text_attr = c.normal_attr;
    c.win_left = 0;
    c.win_top = 0;
    c.win_right = static_cast<uint8_t>(b.columns - 1);
    c.win_bottom = static_cast<uint8_t>(b.rows - 1);
}

void write(std::string_view text) {
    check_break();
    if (InOutRes() != 0) return;
    for (char ch : text) put_char(static_cast<uint8_t>(ch));
}

void write_line(std::string_view text) {
    check_break();
    if (InOutRes() != 0) return;
    for (char ch : text) put_char(static_cast<uint8_t>(ch));
    put_char('\r');
    put_char('\n');
}

void text_mode(uint8_t mode) {
    State& c = con();
    bios::set_video_mode(mode);
    // The window is taken from the BIOS state after the mode set, so its edges fit the new mode's
    // columns and rows.
    const bios::State& b = machine().bios;
    c.win_left = 0;
    c.win_top = 0;
    c.win_right = static_cast<uint8_t>(b.columns - 1);
    c.win_bottom = static_cast<uint8_t>(b.rows - 1);
    c.text_attr = c.normal_attr;
    bios::set_cursor(0, 0);
}

void set_text_attr(uint8_t attr) {
    con().text_attr = attr;
}
uint8_t text_attr() {
    return con().text_attr;
}

void go_to(int col, int row) {
    State& c = con();
    const int x = c.win_left + col - 1;
    const int y = c.win_top + row - 1;
    // A target outside the window leaves the cursor where it was. With win_left 10, column 1 is
    // screen column 10.
    if (x < c.win_left || x > c.win_right || y < c.win_top || y > c.win_bottom) return;
    bios::set_cursor(static_cast<uint8_t>(y), static_cast<uint8_t>(x));
}

void clear_screen() {
    State& c = con();
    const int cols = machine().bios.columns;
    for (int r = c.win_top; r <= c.win_bottom; ++r) {
        for (int x = c.win_left; x <= c.win_right; ++x) {
            text_page()[(r * cols + x) * 2] = ' ';
            text_page()[(r * cols + x) * 2 + 1] = c.text_attr;
        }
    }
    bios::set_cursor(c.win_top, c.win_left);
}

bool key_pressed() {
    State& c = con();
    if (c.pending_scan != 0) return true;
    uint16_t word = 0;
    return bios::key_available(word);
}

uint8_t read_key() {
    State& c = con();
    check_break();
    if (c.pending_scan != 0) {
        const uint8_t scan = c.pending_scan;
        c.pending_scan = 0;
        return scan;
    }
    const uint16_t word = bios::read_key();
    // A break can arrive during the wait, so it is tested again before the word is handed out as a
    // key.
    check_break();
    const auto ch = static_cast<uint8_t>(word & 0xFF);
    // The word 4800h returns 0 now and 48h on the next call, without asking the BIOS. The word
    // 0000h leaves nothing pending.
    if (ch == 0) c.pending_scan = static_cast<uint8_t>(word >> 8);
    return ch;
}

void on_break() {
    con().break_pending = true;
}

} // namespace pc::console
