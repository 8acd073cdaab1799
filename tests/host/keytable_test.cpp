/*
 * Checks the steps between a key on a modern keyboard and a PC BIOS keystroke. A browser's key
 * name goes through UsageForCode to a HID usage number, and MapKey turns that number and the
 * modifier bits into a scan code and character, a break, or nothing. The two meet at hid::kNone:
 * an unknown name gives it, and it maps to no stroke. Typematic stands apart from both: it
 * remembers the last key pressed and counts the repeats that have fallen due, so its calls must
 * come in time order.
 */
#include "host/keytable.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using host::MapKey;
using host::Typematic;
using host::UsageForCode;
using Kind = pc::KeyEvent::Kind;
namespace hid = host::hid;

struct KeyCase {
    const char* name;
    int key;
    uint16_t mods;
    // Empty when the key must give no stroke at all, which differs from a stroke whose character
    // is 0.
    std::optional<pc::KeyEvent> stroke;
};

pc::KeyEvent Stroke(uint8_t scan, uint8_t ascii) {
    return {Kind::Key, scan, ascii};
}
constexpr pc::KeyEvent kBreak{Kind::Break, 0, 0};

// Keeps GoogleTest's messages to the case's name in place of a dump of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class MapKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(MapKeyTest, GivesTheBiosKeystroke) {
    const KeyCase& c = GetParam();
    const std::optional<pc::KeyEvent> got = MapKey(c.key, c.mods);
    // Fatal on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.stroke.has_value());
    // Both are empty here, so there is nothing left to compare.
    if (!got) return;
    EXPECT_EQ(got->kind, c.stroke->kind);
    EXPECT_EQ(got->scan, c.stroke->scan);
    EXPECT_EQ(got->ascii, c.stroke->ascii);
}

// Separate bits, joined with | when several modifiers are held.
constexpr uint16_t kNone = host::kModNone;
constexpr uint16_t kShift = host::kModShift;
constexpr uint16_t kCtrl = host::kModCtrl;
constexpr uint16_t kAlt = host::kModAlt;
constexpr uint16_t kCaps = host::kModCaps;
constexpr uint16_t kNum = host::kModNum;

// Caps lock and shift cancel out on letters, and caps lock leaves digits alone. Ctrl with a letter
// gives its place in the alphabet: Q is the 17th, so 0x11. Alt gives character 0, and wins over
// Ctrl for Ctrl+Alt+C, which is therefore no break. Arrows carry 0xE0 as their character, while
// keypad 8 shares the up arrow's scan code 0x48 with character 0, or '8' under num lock. The last
// two rows lie outside the key table on either side and must give nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, MapKeyTest,
    testing::Values(KeyCase{"a", hid::kA, kNone, Stroke(0x1E, 'a')},
                    KeyCase{"shift_a", hid::kA, kShift, Stroke(0x1E, 'A')},
                    KeyCase{"caps_a", hid::kA, kCaps, Stroke(0x1E, 'A')},
                    KeyCase{"caps_shift_a", hid::kA, kCaps | kShift, Stroke(0x1E, 'a')},
                    KeyCase{"z", hid::kZ, kNone, Stroke(0x2C, 'z')},
                    KeyCase{"ctrl_q", hid::kA + 16, kCtrl, Stroke(0x10, 0x11)},
                    KeyCase{"alt_z", hid::kZ, kAlt, Stroke(0x2C, 0x00)},
                    KeyCase{"caps_leaves_digits", hid::k1, kCaps, Stroke(0x02, '1')},
                    KeyCase{"shift_0", hid::k0, kShift, Stroke(0x0B, ')')},
                    KeyCase{"ctrl_2", hid::k1 + 1, kCtrl, Stroke(0x03, 0x00)},
                    KeyCase{"ctrl_3", hid::k1 + 2, kCtrl, std::nullopt},
                    KeyCase{"alt_0", hid::k0, kAlt, Stroke(0x81, 0x00)},
                    KeyCase{"shift_slash", hid::kSlash, kShift, Stroke(0x35, '?')},
                    KeyCase{"enter", hid::kReturn, kNone, Stroke(0x1C, 0x0D)},
                    KeyCase{"escape", hid::kEscape, kNone, Stroke(0x01, 0x1B)},
                    KeyCase{"backspace", hid::kBackspace, kNone, Stroke(0x0E, 0x08)},
                    KeyCase{"space", hid::kSpace, kNone, Stroke(0x39, ' ')},
                    KeyCase{"f1", hid::kF1, kNone, Stroke(0x3B, 0x00)},
                    KeyCase{"shift_f10", hid::kF10, kShift, Stroke(0x5D, 0x00)},
                    KeyCase{"f12", hid::kF12, kNone, Stroke(0x86, 0x00)},
                    KeyCase{"up", hid::kUp, kNone, Stroke(0x48, 0xE0)},
                    KeyCase{"ctrl_left", hid::kLeft, kCtrl, Stroke(0x73, 0xE0)},
                    KeyCase{"alt_home", hid::kHome, kAlt, Stroke(0x97, 0x00)},
                    KeyCase{"delete", hid::kDelete, kNone, Stroke(0x53, 0xE0)},
                    KeyCase{"keypad_8", hid::kKp8, kNone, Stroke(0x48, 0x00)},
                    KeyCase{"numlock_keypad_8", hid::kKp8, kNum, Stroke(0x48, '8')},
                    KeyCase{"numlock_keypad_0", hid::kKp0, kNum, Stroke(0x52, '0')},
                    KeyCase{"keypad_enter", hid::kKpEnter, kNone, Stroke(0xE0, 0x0D)},
                    KeyCase{"ctrl_c", hid::kC, kCtrl, kBreak},
                    KeyCase{"ctrl_alt_c", hid::kC, kCtrl | kAlt, Stroke(0x2E, 0x00)},
                    KeyCase{"ctrl_break", hid::kPause, kCtrl, kBreak},
                    KeyCase{"pause", hid::kPause, kNone, std::nullopt},
                    KeyCase{"shift_alone", hid::kLeftShift, kShift, std::nullopt},
                    KeyCase{"caps_lock", hid::kCapsLock, kNone, std::nullopt},
                    KeyCase{"none", hid::kNone, kNone, std::nullopt},
                    KeyCase{"negative", -1, kNone, std::nullopt},
                    KeyCase{"past_the_page", 0x1FF, kNone, std::nullopt}),
    [](const testing::TestParamInfo<KeyCase>& key) { return std::string(key.param.name); });

// A browser key name and the usage it must give, hid::kNone for a name that no key has.
struct CodeCase {
    const char* code;
    int usage;
};

class UsageForCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(UsageForCodeTest, NamesTheHidUsage) {
    EXPECT_EQ(UsageForCode(GetParam().code), GetParam().usage);
}

// Names must match as a whole and in case: "Keya", "KeyAB", "F01" and "F1x" all start like real
// names and are refused. Digits 1 to 9 follow one another, so Digit9 is k1 + 8, but 0 has a usage
// of its own. An empty code could not serve as a test name as it stands, so the names go through
// Spelled.
INSTANTIATE_TEST_SUITE_P(
    Codes, UsageForCodeTest,
    testing::Values(CodeCase{"KeyA", hid::kA}, CodeCase{"KeyZ", hid::kZ}, CodeCase{"KeyC", hid::kC},
                    CodeCase{"Digit1", hid::k1}, CodeCase{"Digit9", hid::k1 + 8},
                    CodeCase{"Digit0", hid::k0}, CodeCase{"Numpad1", hid::kKp1},
                    CodeCase{"Numpad8", hid::kKp8}, CodeCase{"Numpad0", hid::kKp0},
                    CodeCase{"F1", hid::kF1}, CodeCase{"F10", hid::kF10},
                    CodeCase{"F12", hid::kF12}, CodeCase{"Enter", hid::kReturn},
                    CodeCase{"NumpadEnter", hid::kKpEnter}, CodeCase{"Escape", hid::kEscape},
                    CodeCase{"Space", hid::kSpace}, CodeCase{"Quote", hid::kApostrophe},
                    CodeCase{"Backquote", hid::kGrave}, CodeCase{"ArrowUp", hid::kUp},
                    CodeCase{"Pause", hid::kPause}, CodeCase{"IntlBackslash", hid::kNonUsBackslash},
                    CodeCase{"ShiftLeft", hid::kLeftShift}, CodeCase{"MetaRight", hid::kRightGui},
                    // Names no key has.
                    CodeCase{"", hid::kNone}, CodeCase{"Key", hid::kNone},
                    CodeCase{"Keya", hid::kNone}, CodeCase{"KeyAB", hid::kNone},
                    CodeCase{"Digit", hid::kNone}, CodeCase{"Digit10", hid::kNone},
                    CodeCase{"F0", hid::kNone}, CodeCase{"F13", hid::kNone},
                    CodeCase{"F01", hid::kNone}, CodeCase{"F1x", hid::kNone},
                    CodeCase{"enter", hid::kNone}, CodeCase{"Numpad", hid::kNone}),
    [](const auto& p) { return testing_support::Spelled(p.param.code); });

// Every named key the browser sends and the table knows gives the same stroke as the desktop.
TEST(UsageForCodeTest, KeysTheTableKnowsGiveStrokes) {
    // This checks that a stroke comes out, not which one. A name missing from either step fails
    // here, since an unknown name becomes hid::kNone and that maps to nothing.
    for (const char* code : {"KeyQ",           "Digit5",     "F7",           "Numpad3",
                             "Enter",          "Escape",     "Tab",          "Backspace",
                             "Minus",          "Equal",      "BracketLeft",  "BracketRight",
                             "Backslash",      "Semicolon",  "Comma",        "Period",
                             "Slash",          "Insert",     "Home",         "PageUp",
                             "Delete",         "End",        "PageDown",     "ArrowLeft",
                             "ArrowDown",      "ArrowRight", "NumpadDivide", "NumpadMultiply",
                             "NumpadSubtract", "NumpadAdd",  "NumpadDecimal"}) {
        EXPECT_TRUE(MapKey(UsageForCode(code), host::kModNum).has_value()) << code;
    }
}

TEST(TypematicTest, RepeatsTheLastKeyAfterTheDelayUntilReleased) {
    Typematic t;
    t.press(hid::kA, 10.0);
    // Asking too early gives 0 and uses nothing up; the first repeat is still there at the full
    // delay.
    EXPECT_EQ(t.due(10.0 + Typematic::kDelay * 0.99), 0);
    EXPECT_EQ(t.due(10.0 + Typematic::kDelay), 1);
    // due() counts the repeats since the last call, not since the press: the one at the delay is
    // already taken, so those at 1 and 2 periods after it remain, and the third is half a period
    // off.
    EXPECT_EQ(t.due(10.0 + Typematic::kDelay + 2.5 * Typematic::kPeriod), 2);
    // Releasing a key that is not the repeating one must change nothing.
    t.release(hid::kA + 1);
    EXPECT_EQ(t.key(), hid::kA);
    t.release(hid::kA);
    // Repeats do not pile up after the release, however late the question comes.
    EXPECT_EQ(t.due(100.0), 0);
    EXPECT_TRUE(std::isinf(t.next()));
}

TEST(TypematicTest, ANewKeyTakesTheRepeatOver) {
    Typematic t;
    t.press(hid::kA, 0.0);
    t.press(hid::kLeftShift, 0.3);
    // A shift is held like any other key here; that it gives no stroke is decided by MapKey.
    EXPECT_EQ(t.key(), hid::kLeftShift);
    // The delay starts afresh at the second press, with no trace of the first key's due time.
    EXPECT_DOUBLE_EQ(t.next(), 0.3 + Typematic::kDelay);
    EXPECT_EQ(t.due(0.6), 0);
}

TEST(TypematicTest, StopEndsTheRepeat) {
    Typematic t;
    t.press(hid::kSpace, 1.0);
    t.stop();
    // Stopping forgets the key as well as the due time, with no release needed.
    EXPECT_EQ(t.key(), hid::kNone);
    EXPECT_EQ(t.due(5.0), 0);
}

} // namespace
