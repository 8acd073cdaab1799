// The PC keyboard as both hosts see it: keys named by their USB HID usage (keyboard page), the
// numbering SDL's scancodes and the browser's KeyboardEvent.code names share, mapped to the
// keystrokes a PC's BIOS stores for them, and the keyboard's typematic repeat.
#pragma once

#include "pc/host.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// USB HID keyboard usages of the keys the table knows, and of the shifts and locks.
namespace hid {
enum Usage : uint16_t {
    kNone = 0x00,
    kA = 0x04, // to kZ = 0x1D in alphabetical order
    kC = 0x06,
    kZ = 0x1D,
    k1 = 0x1E, // to k9 = 0x26, then k0
    k0 = 0x27,
    kReturn = 0x28,
    kEscape = 0x29,
    kBackspace = 0x2A,
    kTab = 0x2B,
    kSpace = 0x2C,
    kMinus = 0x2D,
    kEquals = 0x2E,
    kLeftBracket = 0x2F,
    kRightBracket = 0x30,
    kBackslash = 0x31,
    kNonUsHash = 0x32,
    kSemicolon = 0x33,
    kApostrophe = 0x34,
    kGrave = 0x35,
    kComma = 0x36,
    kPeriod = 0x37,
    kSlash = 0x38,
    kCapsLock = 0x39,
    kF1 = 0x3A, // to kF12 = 0x45
    kF10 = 0x43,
    kF11 = 0x44,
    kF12 = 0x45,
    kPrintScreen = 0x46,
    kScrollLock = 0x47,
    kPause = 0x48,
    kInsert = 0x49,
    kHome = 0x4A,
    kPageUp = 0x4B,
    kDelete = 0x4C,
    kEnd = 0x4D,
    kPageDown = 0x4E,
    kRight = 0x4F,
    kLeft = 0x50,
    kDown = 0x51,
    kUp = 0x52,
    kNumLock = 0x53,
    kKpDivide = 0x54,
    kKpMultiply = 0x55,
    kKpMinus = 0x56,
    kKpPlus = 0x57,
    kKpEnter = 0x58,
    kKp1 = 0x59, // to kKp9 = 0x61, then kKp0
    kKp8 = 0x60,
    kKp0 = 0x62,
    kKpPeriod = 0x63,
    kNonUsBackslash = 0x64,
    kLeftCtrl = 0xE0,
    kLeftShift = 0xE1,
    kLeftAlt = 0xE2,
    kLeftGui = 0xE3,
    kRightCtrl = 0xE4,
    kRightShift = 0xE5,
    kRightAlt = 0xE6,
    kRightGui = 0xE7,
};
} // namespace hid

// Shift and lock state at a key press, as bits.
enum KeyMod : uint16_t {
    kModNone = 0,
    kModShift = 1 << 0, // either shift key
    kModCtrl = 1 << 1,  // either Ctrl key
    kModAlt = 1 << 2,   // either Alt key
    kModCaps = 1 << 3,  // Caps Lock on
    kModNum = 1 << 4,   // Num Lock on
};

// The keystroke a PC keyboard and BIOS produce for the key of HID usage `usage` pressed with
// the modifier and lock state `mods` (KeyMod bits), on a US layout: a Key with scan code and
// character (0 for extended keys, E0h for the grey cursor block), a Break for Ctrl+Break and
// Ctrl+C, or nothing for keys the BIOS keeps no stroke for (shifts, locks, Pause).
std::optional<pc::KeyEvent> MapKey(int usage, uint16_t mods);

// The HID usage of the key a browser names `code` (KeyboardEvent.code, as "KeyA", "Digit1",
// "ArrowUp", "NumpadEnter"); hid::kNone for names it does not know.
int UsageForCode(std::string_view code);

// The keyboard's typematic repeat: the last key pressed repeats while it stays down, after a
// delay, at a fixed rate (the AT keyboard's power-on setting of 500 ms and 10.9 a second).
// Keys are HID usages.
class Typematic {
  public:
    static constexpr double kDelay = 0.5;
    static constexpr double kPeriod = 1.0 / 10.9;

    void press(int key, double now);
    void release(int key);
    void stop() { key_ = hid::kNone; }
    // The repeats due by `now`, counted and consumed.
    int due(double now);
    int key() const { return key_; }
    // Time of the next repeat; infinity when no key repeats.
    double next() const;

  private:
    int key_ = hid::kNone;
    double next_ = 0.0;
};

} // namespace host
