// The key feed both interactive hosts share: strokes of presses, the typematic's repeats and
// what stops them, step by step.
#include "host/key_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using host::KeyFeed;
using host::Typematic;
using Kind = pc::KeyEvent::Kind;
namespace hid = host::hid;

// HID numbers the letters in alphabetical order, so B follows A directly.
constexpr int kKeyB = hid::kA + 1; // the table names only some letters
constexpr double kD = Typematic::kDelay;
constexpr double kP = Typematic::kPeriod;
// What next_repeat() gives while no repeat is pending.
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr uint16_t kNone = host::kModNone;
constexpr uint16_t kShift = host::kModShift;
constexpr uint16_t kCtrl = host::kModCtrl;
constexpr uint16_t kCaps = host::kModCaps;

// The same scan code as the capital below; the character alone tells whether shift or caps lock
// was applied.
const pc::KeyEvent a{Kind::Key, 0x1E, 'a'};
const pc::KeyEvent A{Kind::Key, 0x1E, 'A'};
const pc::KeyEvent b{Kind::Key, 0x30, 'b'};
const pc::KeyEvent c{Kind::Key, 0x2E, 'c'};
const pc::KeyEvent space{Kind::Key, 0x39, ' '};
const pc::KeyEvent brk{Kind::Break, 0, 0};

enum class Op { Press, Release, Stop, Mods, Repeats };

// One call on the feed, what it gives and when the next repeat is due after it.
struct Step {
    Op op;
    int usage = hid::kNone; // Press, Release
    uint16_t mods = kNone;  // Press, Release, Mods
    double t = 0.0;         // Press, Repeats
    // What this one call must deliver; a call that takes no output list is paired with an empty
    // one.
    std::vector<pc::KeyEvent> strokes;
    double next = kNever;
};

// A press gives its stroke at once and puts the first repeat kD later. A shift gives no stroke but
// still takes the repeat over; a break leaves nothing to repeat, so its next is kNever.
Step Press(int usage, uint16_t mods, double t, std::vector<pc::KeyEvent> strokes, double next) {
    return {Op::Press, usage, mods, t, std::move(strokes), next};
}
// Letting go of a key other than the repeating one leaves the due time alone, yet its modifiers
// still count: releasing B with caps lock on turns the held A's next repeat into a capital.
Step Release(int usage, uint16_t mods, double next) {
    return {Op::Release, usage, mods, 0.0, {}, next};
}
Step Stop() {
    return {Op::Stop, hid::kNone, kNone, 0.0, {}, kNever};
}
// New modifiers change what later repeats give and leave the due time where it was. With Ctrl
// added to a held C the repeat falls due and moves on by kP but gives neither a stroke nor a
// break; once Ctrl is gone, c comes again.
Step Mods(uint16_t mods, double next) {
    return {Op::Mods, hid::kNone, mods, 0.0, {}, next};
}
// One call delivers every repeat due by t. After the one at 10 + kD, asking at 10 + kD + 2.5 * kP
// gives two, due at 1 and 2 periods past the delay, and leaves the next at 3.
Step Repeats(double t, std::vector<pc::KeyEvent> strokes, double next) {
    return {Op::Repeats, hid::kNone, kNone, t, std::move(strokes), next};
}

struct FeedCase {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by the argument's type and shows the case's name in its messages.
void PrintTo(const FeedCase& f, std::ostream* os) {
    *os << f.name;
}

// Strokes are compared as text, so a mismatch can be read in the failure message: a lone a is "key
// 30/97; ". A break's scan code and character are left out and so play no part in the comparison.
std::string Describe(const std::vector<pc::KeyEvent>& strokes) {
    std::string s;
    for (const pc::KeyEvent& k : strokes) {
        s += k.kind == Kind::Key ? "key " + std::to_string(k.scan) + "/" + std::to_string(k.ascii)
             : k.kind == Kind::Break ? std::string("break")
                                     : std::string("close");
        s += "; ";
    }
    return s;
}

class KeyFeedTest : public testing::TestWithParam<FeedCase> {};

TEST_P(KeyFeedTest, GivesTheStrokesAndRepeatsOfAPcKeyboard) {
    // One feed lives through the whole sequence, so each step depends on those before it.
    KeyFeed feed;
    int n = 0;
    for (const Step& s : GetParam().steps) {
        // Fresh for each step, so strokes from an earlier call cannot hide a missing one.
        std::vector<pc::KeyEvent> got;
        switch (s.op) {
        case Op::Press:
            feed.press(s.usage, s.mods, s.t, got);
            break;
        case Op::Release:
            feed.release(s.usage, s.mods);
            break;
        case Op::Stop:
            feed.stop();
            break;
        case Op::Mods:
            feed.set_mods(s.mods);
            break;
        case Op::Repeats:
            feed.repeats(s.t, got);
            break;
        }
        EXPECT_EQ(Describe(got), Describe(s.strokes)) << "step " << n;
        // Infinity minus infinity is NaN, which no tolerance accepts, so the case without a
        // pending repeat is checked apart.
        if (std::isinf(s.next)) {
            EXPECT_TRUE(std::isinf(feed.next_repeat())) << "step " << n;
        } else {
            // The feed may add up its times in another order than the table does, so the last bits
            // can differ.
            EXPECT_NEAR(feed.next_repeat(), s.next, 1e-9) << "step " << n;
        }
        ++n;
    }
}

// Repeats are asked for half a period after they fall due, away from the rounding of the
// moments they are due at.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyFeedTest,
    testing::Values(
        FeedCase{"AHeldKeyRepeatsAfterTheDelayAtTheRateUntilReleased",
                 {Press(hid::kA, kNone, 10.0, {a}, 10.0 + kD),
                  Repeats(10.0 + kD * 0.99, {}, 10.0 + kD), Repeats(10.0 + kD, {a}, 10.0 + kD + kP),
                  Repeats(10.0 + kD + 2.5 * kP, {a, a}, 10.0 + kD + 3 * kP),
                  Release(hid::kA, kNone, kNever), Repeats(100.0, {}, kNever)}},
        FeedCase{"ANewKeyTakesTheRepeatOverAndTheOldOnesReleaseLeavesIt",
                 {Press(hid::kA, kNone, 0.0, {a}, kD), Press(kKeyB, kNone, 0.2, {b}, 0.2 + kD),
                  Release(hid::kA, kNone, 0.2 + kD),
                  Repeats(0.2 + kD + 0.5 * kP, {b}, 0.2 + kD + kP)}},
        FeedCase{"AShiftTakesTheRepeatOverAndRepeatsNothing",
                 {Press(hid::kA, kNone, 0.0, {a}, kD),
                  Press(hid::kLeftShift, kShift, 0.3, {}, 0.3 + kD),
                  Repeats(0.3 + kD + 0.5 * kP, {}, 0.3 + kD + kP),
                  Release(hid::kLeftShift, kNone, kNever)}},
        FeedCase{"CtrlBreakAndCtrlCStopTheRepeat",
                 {Press(hid::kA, kNone, 0.0, {a}, kD),
                  Press(hid::kPause, kCtrl, 0.1, {brk}, kNever), Repeats(5.0, {}, kNever),
                  Press(hid::kSpace, kNone, 6.0, {space}, 6.0 + kD),
                  Press(hid::kC, kCtrl, 6.1, {brk}, kNever), Repeats(9.0, {}, kNever)}},
        FeedCase{"StoppingEndsTheRepeatUntilTheNextPress",
                 {Press(hid::kA, kNone, 0.0, {a}, kD), Stop(), Repeats(5.0, {}, kNever),
                  Release(hid::kA, kNone, kNever), Press(kKeyB, kNone, 6.0, {b}, 6.0 + kD),
                  Repeats(6.0 + kD + 0.5 * kP, {b}, 6.0 + kD + kP)}},
        FeedCase{"RepeatsTakeTheShiftsAndLocksLastGiven",
                 {Press(hid::kA, kShift, 0.0, {A}, kD), Repeats(kD + 0.5 * kP, {A}, kD + kP),
                  Mods(kNone, kD + kP), Repeats(kD + 1.5 * kP, {a}, kD + 2 * kP),
                  Release(kKeyB, kCaps, kD + 2 * kP), Repeats(kD + 2.5 * kP, {A}, kD + 3 * kP)}},
        FeedCase{"AKeyRepeatsOnlyAsAPlainStroke",
                 {Press(hid::kC, kNone, 0.0, {c}, kD), Mods(kCtrl, kD),
                  Repeats(kD + 0.5 * kP, {}, kD + kP), Mods(kNone, kD + kP),
                  Repeats(kD + 1.5 * kP, {c}, kD + 2 * kP)}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
