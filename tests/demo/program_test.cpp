// The program's spine: the switch, the keyboard flush and the closing text.
#include "demo/program.h"
#include "host/headless.h"
#include "pc/console.h"
#include "pc/machine.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exercises three independent parts of the program. The switch and flush tests each boot a fresh
// headless host first, because the functions under test work on the machine that pc::boot sets up;
// arguments go in at boot, keys and events are queued on the host afterwards. The closing text is
// constant data and needs no host.
struct SwitchCase {
    std::vector<std::string> args;
    // Only zero or nonzero counts: the test compares truth values, not the exact byte.
    uint8_t retrace_wait;
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, OnlyExactlyOneSlashROrSlashRTurnsTheRetraceWaitOff) {
    host::HeadlessHost host;
    pc::boot(host, GetParam().args);
    // The reset has to come before the switch is read; the other way round it could wipe the
    // result that is checked.
    ResetProgramState();
    SetRetraceWaitFromCommandLine();
    EXPECT_EQ(RetraceWait != 0, GetParam().retrace_wait != 0);
}

// Two arguments leave the wait on even when both are valid switches, and so does a leading space
// or a trailing letter.
INSTANTIATE_TEST_SUITE_P(CommandLines, SwitchTest,
                         ::testing::Values(SwitchCase{{"/R"}, 0}, SwitchCase{{"/r"}, 0},
                                           SwitchCase{{}, 1}, SwitchCase{{"/R", "/R"}, 1},
                                           SwitchCase{{"/r", "x"}, 1}, SwitchCase{{"-R"}, 1},
                                           SwitchCase{{"/Rx"}, 1}, SwitchCase{{"R"}, 1},
                                           SwitchCase{{"/"}, 1}, SwitchCase{{" /R"}, 1}),
                         [](const auto& p) {
                             std::string name;
                             // An argument list without entries would give an empty name, which
                             // GoogleTest rejects, hence the fallback below.
                             for (const std::string& a : p.param.args) {
                                 if (!name.empty()) name += '_';
                                 name += testing_support::Spelled(a);
                             }
                             return name.empty() ? std::string("NoArguments") : name;
                         });

TEST(FlushKeyboardTest, DiscardsEveryWaitingCharacterExtendedKeysIncluded) {
    host::HeadlessHost host;
    pc::boot(host, {});
    host.add_key(0.0, 0x3B, 0x00); // F1: two characters
    host.add_key(0.0, 0x1E, 'a');
    host.add_key(0.0, 0x4B, 0xE0); // grey left arrow: two characters
    pc::sync();
    // Without a waiting key the flush would have nothing to discard and the test would pass for no
    // reason.
    ASSERT_TRUE(pc::console::key_pressed());
    // Three keys leave five characters (2 + 1 + 2), so reading one character per key would not
    // empty the buffer.
    FlushKeyboard();
    EXPECT_FALSE(pc::console::key_pressed());
    // A key typed after the flush is there for the next reader.
    host.add_key(pc::now(), 0x30, 'b');
    EXPECT_TRUE(pc::console::key_pressed());
    EXPECT_EQ(pc::console::read_key(), 'b');
}

TEST(FlushKeyboardTest, CtrlBreakDuringTheFlushEndsTheProgramWith255) {
    host::HeadlessHost host;
    pc::boot(host, {});
    host.add_event(0.0, {pc::KeyEvent::Kind::Break, 0, 0});
    // Starts at 0 so that a flush that returns normally fails the comparison with 255.
    int code = 0;
    try {
        FlushKeyboard();
    } catch (const pc::ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 255);
    EXPECT_EQ(host.lines(), (std::vector<std::string>{"^C"}));
}

TEST(ClosingTextTest, HasTheFixedLayout) {
    const int lengths[19] = {68, 66, 64, 66, 62, 63, 24, 0, 42, 0, 8, 40, 40, 40, 0, 54, 0, 72, 70};
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(std::strlen(kClosingText[i]), static_cast<size_t>(lengths[i]))
            << "line " << i + 1;
    }
    EXPECT_STREQ(kClosingText[8], "Read the .nfo file for more detail though.");
    EXPECT_STREQ(kClosingText[10], "Credits:");
    // Only the 23 characters of the prefix are fixed here; the length table above bounds the rest
    // of the line to 17.
    EXPECT_EQ(std::strncmp(kClosingText[11], " gfx, music and code - ", 23), 0);
    EXPECT_EQ(std::strncmp(kClosingText[12], " MiDAS soundsystem - ", 21), 0);
    EXPECT_EQ(std::strncmp(kClosingText[13], " Tweaked videomode code - ", 26), 0);
    // The search starts behind the 26-character prefix, so the separator must lie in the credit
    // itself.
    EXPECT_NE(std::strstr(kClosingText[13] + 26, " / "), nullptr);
}

} // namespace
