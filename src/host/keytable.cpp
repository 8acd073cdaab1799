#include "host/keytable.h"

#include <array>
#include <cmath>
#include <limits>

namespace host {
namespace {

// What the BIOS keystroke handler stores for one key, per shift state: scan code in the high
// byte, character in the low byte; 0 where the key stores nothing.
struct KeyWords {
    enum class Kind : uint8_t {
        Plain,
        Letter, // Caps Lock swaps the normal and shifted words
        Keypad, // Num Lock swaps them
    };
    uint16_t normal = 0;
    uint16_t shift = 0;
    uint16_t ctrl = 0;
    uint16_t alt = 0;
    Kind kind = Kind::Plain;
};

// Indexed by HID usage; the keyboard page's keys all lie below 100h.
using KeyTable = std::array<KeyWords, 0x100>;

constexpr uint16_t Word(int scan, int ascii) {
    return static_cast<uint16_t>(scan << 8 | ascii);
}

constexpr KeyTable MakeKeyTable() {
    using namespace hid;
    KeyTable t{};
    auto set = [&t](int key, uint16_t normal, uint16_t shift, uint16_t ctrl, uint16_t alt,
                    KeyWords::Kind kind = KeyWords::Kind::Plain) {
        t[static_cast<size_t>(key)] = KeyWords{normal, shift, ctrl, alt, kind};
    };

    // Letters: HID numbers them alphabetically, the PC by their place on the keyboard.
    constexpr std::array<uint8_t, 26> kLetterScan = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        const int scan = kLetterScan[static_cast<size_t>(i)];
        set(kA + i, Word(scan, 'a' + i), Word(scan, 'A' + i), Word(scan, 1 + i), Word(scan, 0),
            KeyWords::Kind::Letter);
    }

    // The digit row, 1 to 9 then 0. Of its keys only 2 (NUL) and 6 (RS) have a Ctrl code.
    constexpr std::array<char, 10> kShifted = {'!', '@', '#', '$', '%', '^', '&', '*', '(', ')'};
    for (int i = 0; i < 10; ++i) {
        const int scan = 0x02 + i;
        const int digit = i < 9 ? '1' + i : '0';
        const uint16_t ctrl = i == 1 ? Word(scan, 0x00) : i == 5 ? Word(scan, 0x1E) : 0;
        set(k1 + i, Word(scan, digit), Word(scan, kShifted[static_cast<size_t>(i)]), ctrl,
            Word(0x78 + i, 0));
    }

    set(kEscape, 0x011B, 0x011B, 0x011B, 0x0100);
    set(kMinus, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200);
    set(kEquals, 0x0D3D, 0x0D2B, 0, 0x8300);
    set(kBackspace, 0x0E08, 0x0E08, 0x0E7F, 0x0E00);
    set(kTab, 0x0F09, 0x0F00, 0x9400, 0xA500);
    set(kLeftBracket, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00);
    set(kRightBracket, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00);
    set(kReturn, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00);
    set(kSemicolon, 0x273B, 0x273A, 0, 0x2700);
    set(kApostrophe, 0x2827, 0x2822, 0, 0x2800);
    set(kGrave, 0x2960, 0x297E, 0, 0x2900);
    set(kBackslash, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00);
    set(kNonUsBackslash, 0x565C, 0x567C, 0, 0);
    set(kComma, 0x332C, 0x333C, 0, 0x3300);
    set(kPeriod, 0x342E, 0x343E, 0, 0x3400);
    set(kSlash, 0x352F, 0x353F, 0, 0x3500);
    set(kSpace, 0x3920, 0x3920, 0x3920, 0x3920);

    // F1 to F10 sit in four runs of scan codes, one per shift state; F11 and F12 came later.
    for (int i = 0; i < 10; ++i) {
        set(kF1 + i, Word(0x3B + i, 0), Word(0x54 + i, 0), Word(0x5E + i, 0), Word(0x68 + i, 0));
    }
    set(kF11, 0x8500, 0x8700, 0x8900, 0x8B00);
    set(kF12, 0x8600, 0x8800, 0x8A00, 0x8C00);

    // The grey cursor block: character E0h tells them from the keypad's keys.
    set(kInsert, 0x52E0, 0x52E0, 0x92E0, 0xA200);
    set(kHome, 0x47E0, 0x47E0, 0x77E0, 0x9700);
    set(kPageUp, 0x49E0, 0x49E0, 0x84E0, 0x9900);
    set(kDelete, 0x53E0, 0x53E0, 0x93E0, 0xA300);
    set(kEnd, 0x4FE0, 0x4FE0, 0x75E0, 0x9F00);
    set(kPageDown, 0x51E0, 0x51E0, 0x76E0, 0xA100);
    set(kUp, 0x48E0, 0x48E0, 0x8DE0, 0x9800);
    set(kLeft, 0x4BE0, 0x4BE0, 0x73E0, 0x9B00);
    set(kDown, 0x50E0, 0x50E0, 0x91E0, 0xA000);
    set(kRight, 0x4DE0, 0x4DE0, 0x74E0, 0x9D00);

    // The keypad: cursor keys, or digits with Num Lock. Its 5 stores nothing without Num Lock.
    // HID numbers it 1 to 9 then 0.
    constexpr auto kPad = KeyWords::Kind::Keypad;
    set(kKp1 + 6, 0x4700, 0x4737, 0x7700, 0, kPad); // 7
    set(kKp1 + 7, 0x4800, 0x4838, 0x8D00, 0, kPad); // 8
    set(kKp1 + 8, 0x4900, 0x4939, 0x8400, 0, kPad); // 9
    set(kKp1 + 3, 0x4B00, 0x4B34, 0x7300, 0, kPad); // 4
    set(kKp1 + 4, 0, 0x4C35, 0x8F00, 0, kPad);      // 5
    set(kKp1 + 5, 0x4D00, 0x4D36, 0x7400, 0, kPad); // 6
    set(kKp1 + 0, 0x4F00, 0x4F31, 0x7500, 0, kPad); // 1
    set(kKp1 + 1, 0x5000, 0x5032, 0x9100, 0, kPad); // 2
    set(kKp1 + 2, 0x5100, 0x5133, 0x7600, 0, kPad); // 3
    set(kKp0, 0x5200, 0x5230, 0x9200, 0, kPad);
    set(kKpPeriod, 0x5300, 0x532E, 0x9300, 0, kPad);
    set(kKpDivide, 0xE02F, 0xE02F, 0x9500, 0xA400);
    set(kKpMultiply, 0x372A, 0x372A, 0x9600, 0x3700);
    set(kKpMinus, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00);
    set(kKpPlus, 0x4E2B, 0x4E2B, 0x9000, 0x4E00);
    set(kKpEnter, 0xE00D, 0xE00D, 0xE00A, 0xA600);
    return t;
}

constexpr KeyTable kKeys = MakeKeyTable();

struct CodeName {
    std::string_view name;
    uint16_t usage;
};

// The browser's names for the keys whose names do not follow from a run ("KeyA", "Digit1",
// "F1", "Numpad1"), which UsageForCode works out.
constexpr std::array<CodeName, 46> kCodeNames = {{
    {"Enter", hid::kReturn},
    {"Escape", hid::kEscape},
    {"Backspace", hid::kBackspace},
    {"Tab", hid::kTab},
    {"Space", hid::kSpace},
    {"Minus", hid::kMinus},
    {"Equal", hid::kEquals},
    {"BracketLeft", hid::kLeftBracket},
    {"BracketRight", hid::kRightBracket},
    {"Backslash", hid::kBackslash},
    {"Semicolon", hid::kSemicolon},
    {"Quote", hid::kApostrophe},
    {"Backquote", hid::kGrave},
    {"Comma", hid::kComma},
    {"Period", hid::kPeriod},
    {"Slash", hid::kSlash},
    {"CapsLock", hid::kCapsLock},
    {"PrintScreen", hid::kPrintScreen},
    {"ScrollLock", hid::kScrollLock},
    {"Pause", hid::kPause},
    {"Insert", hid::kInsert},
    {"Home", hid::kHome},
    {"PageUp", hid::kPageUp},
    {"Delete", hid::kDelete},
    {"End", hid::kEnd},
    {"PageDown", hid::kPageDown},
    {"ArrowRight", hid::kRight},
    {"ArrowLeft", hid::kLeft},
    {"ArrowDown", hid::kDown},
    {"ArrowUp", hid::kUp},
    {"NumLock", hid::kNumLock},
    {"NumpadDivide", hid::kKpDivide},
    {"NumpadMultiply", hid::kKpMultiply},
    {"NumpadSubtract", hid::kKpMinus},
    {"NumpadAdd", hid::kKpPlus},
    {"NumpadEnter", hid::kKpEnter},
    {"NumpadDecimal", hid::kKpPeriod},
    {"IntlBackslash", hid::kNonUsBackslash},
    {"ControlLeft", hid::kLeftCtrl},
    {"ShiftLeft", hid::kLeftShift},
    {"AltLeft", hid::kLeftAlt},
    {"MetaLeft", hid::kLeftGui},
    {"ControlRight", hid::kRightCtrl},
    {"ShiftRight", hid::kRightShift},
    {"AltRight", hid::kRightAlt},
    {"MetaRight", hid::kRightGui},
}};

// The number after `prefix` in `code`, from `low` to `high`; -1 when `code` is not of that form.
int NumberAfter(std::string_view code, std::string_view prefix, int low, int high) {
    if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return -1;
    int n = 0;
    for (const char c : code.substr(prefix.size())) {
        if (c < '0' || c > '9' || n > high) return -1;
        n = n * 10 + (c - '0');
    }
    if (code[prefix.size()] == '0' && code.size() > prefix.size() + 1) return -1;
    return n >= low && n <= high ? n : -1;
}

} // namespace

std::optional<pc::KeyEvent> MapKey(int usage, uint16_t mods) {
    const bool shift = (mods & kModShift) != 0;
    const bool ctrl = (mods & kModCtrl) != 0;
    const bool alt = (mods & kModAlt) != 0;
    if (ctrl && (usage == hid::kPause || (usage == hid::kC && !alt))) {
        return pc::KeyEvent{pc::KeyEvent::Kind::Break, 0, 0};
    }
    if (usage < 0 || usage >= static_cast<int>(kKeys.size())) return std::nullopt;
    const KeyWords& k = kKeys[static_cast<size_t>(usage)];
    // The BIOS looks at Alt first, then Ctrl, then the shifts and locks.
    uint16_t word = 0;
    if (alt) {
        word = k.alt;
    } else if (ctrl) {
        word = k.ctrl;
    } else {
        bool shifted = shift;
        if (k.kind == KeyWords::Kind::Letter && (mods & kModCaps) != 0) shifted = !shifted;
        if (k.kind == KeyWords::Kind::Keypad && (mods & kModNum) != 0) shifted = !shifted;
        word = shifted ? k.shift : k.normal;
    }
    if (word == 0) return std::nullopt;
    return pc::KeyEvent{pc::KeyEvent::Kind::Key, static_cast<uint8_t>(word >> 8),
                        static_cast<uint8_t>(word & 0xFF)};
}

int UsageForCode(std::string_view code) {
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
        return hid::kA + (code[3] - 'A');
    }
    if (const int d = NumberAfter(code, "Digit", 0, 9); d >= 0) {
        return d == 0 ? hid::k0 : hid::k1 + d - 1;
    }
    if (const int d = NumberAfter(code, "Numpad", 0, 9); d >= 0) {
        return d == 0 ? hid::kKp0 : hid::kKp1 + d - 1;
    }
    if (const int f = NumberAfter(code, "F", 1, 12); f >= 0) return hid::kF1 + f - 1;
    for (const CodeName& c : kCodeNames) {
        if (c.name == code) return c.usage;
    }
    return hid::kNone;
}

void Typematic::press(int key, double now) {
    key_ = key;
    next_ = now + kDelay;
}

void Typematic::release(int key) {
    if (key == key_) stop();
}

int Typematic::due(double now) {
    if (key_ == hid::kNone || now < next_) return 0;
    const int n = static_cast<int>(std::floor((now - next_) / kPeriod)) + 1;
    next_ += n * kPeriod;
    return n;
}

double Typematic::next() const {
    return key_ == hid::kNone ? std::numeric_limits<double>::infinity() : next_;
}

} // namespace host
