// The sound set-up screen: what it shows, what it confirms in virtual time, and the keys.
#include "soundkit/fixtures.h"

#include "pc/console.h"
#include "soundkit/soundkit.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using kit_testing::RealTimeHost;
using kit_testing::TempWorkDir;

// Tests that change the host's devices or the kit's defaults do so before this call, so that
// KitStartup already finds them.
void Boot(pc::Host& host) {
    pc::boot(host, {});
    ResetProgramState();
    KitStartup();
}

// The characters of one text row.
std::string ScreenRow(int row) {
    // Each cell of the page is a character byte and an attribute byte; only the characters are
    // taken.
    std::string s;
    for (int col = 0; col < 80; ++col)
        s.push_back(static_cast<char>(pc::text_page()[(row * 80 + col) * 2]));
    return s;
}

// Searches row by row, so a text that runs over the end of a row is not found.
bool OnScreen(const std::string& text) {
    for (int row = 0; row < 25; ++row) {
        if (ScreenRow(row).find(text) != std::string::npos) return true;
    }
    return false;
}

class SetupScreenTest : public ::testing::Test {
  protected:
    // Puts the built-in defaults back, since presets would otherwise carry over into the next
    // test.
    void TearDown() override {
        ResetProgramState();
        KitSetDefaults({});
    }
};

TEST_F(SetupScreenTest, InVirtualTimeItIsDrawnOnceAndConfirmsTheDefaultsWithoutAKeyRead) {
    host::HeadlessHost host;
    host.devices = {"Virtual output", "Second output"};
    Boot(host);
    // If the screen read this key, the selection would move to the second device and the settings
    // below would differ.
    host.add_key(0.0, kit_testing::kScanDown, 0);
    EXPECT_NE(KitSetupScreen(), 0);
    EXPECT_EQ(KitCurrentSettings(), KitSettings{});
    EXPECT_TRUE(pc::console::key_pressed()); // the key is still waiting
    for (const char* text : {"MIDAS Sound System", "Virtual output", "Second output", "No Sound",
                             "Sound Device", "Mixing Rate", "Output Mode", "11025 Hz", "44100 Hz",
                             "48000 Hz", "16-bit stereo", "8-bit mono"}) {
        EXPECT_TRUE(OnScreen(text)) << text;
    }
    // A framed window in the text page, white on blue.
    const uint8_t* page = pc::text_page();
    // Character codes 0xC9 and 0xBC are the top left and bottom right corners of a double-line
    // frame, so the window spans rows 3 to 21 and columns 5 to 74. In the attribute 0x1F the high
    // digit is the blue background and the low digit the white text.
    EXPECT_EQ(page[(3 * 80 + 5) * 2], 0xC9);
    EXPECT_EQ(page[(21 * 80 + 74) * 2], 0xBC);
    EXPECT_EQ(page[(3 * 80 + 5) * 2 + 1], 0x1F);
}

TEST_F(SetupScreenTest, StartsFromThePresetSettings) {
    host::HeadlessHost host;
    host.devices = {"A", "B"};
    // Differs from the defaults in every field, so a field that was not taken over would show.
    const KitSettings preset{1, 22050, 1, 8};
    KitSetDefaults(preset);
    Boot(host);
    EXPECT_EQ(KitCurrentSettings(), preset);
    EXPECT_NE(KitSetupScreen(), 0);
    EXPECT_EQ(KitCurrentSettings(), preset);
}

TEST_F(SetupScreenTest, ARateNotOfferedIsListedAndKept) {
    host::HeadlessHost host;
    // 32000 is not one of the usual rates 11025, 22050, 44100 and 48000; the screen must add it to
    // the list and not change it to a neighbour.
    KitSetDefaults({0, 32000, 2, 16});
    Boot(host);
    KitSetupScreen();
    EXPECT_TRUE(OnScreen("32000 Hz"));
    EXPECT_EQ(KitCurrentSettings().rate, 32000);
}

TEST_F(SetupScreenTest, ADeviceTheHostDoesNotOfferBecomesNoSound) {
    host::HeadlessHost host;
    // With no devices the default device 0 does not exist, which leaves no sound as the choice.
    host.devices = {};
    Boot(host);
    KitSetupScreen();
    EXPECT_EQ(KitCurrentSettings().device, kKitNoSound);
}

// `result` counts only as zero or not zero. `settings` is what the kit must hold once the screen
// has closed.
struct KeysCase {
    const char* name;
    const char* keys; // U D L R arrows, T tab, E Enter, X Esc
    int result;
    KitSettings settings;
};

class SetupKeysTest : public SetupScreenTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(SetupKeysTest, ArrowsChooseEnterConfirmsEscCancels) {
    // A real-time host is needed because in virtual time the screen confirms without reading keys.
    RealTimeHost host;
    host.devices = {"First", "Second"};
    Boot(host);
    kit_testing::AddKeys(host, GetParam().keys);
    // The keys come 0.05 s apart, so the longest case, eight keys, is over at 0.4 s, long before
    // this limit.
    host.set_deadline(60.0);
    EXPECT_EQ(KitSetupScreen() != 0, GetParam().result != 0);
    EXPECT_EQ(KitCurrentSettings(), GetParam().settings);
    EXPECT_EQ(host.lines(), std::vector<std::string>{});
}

// In "DRUURDDE", D takes device 1, R goes to the rates, UU steps from 44100 over 22050 to 11025, R
// goes to the modes, and DD reaches 8-bit stereo. Lists stop at their ends, as "DDDDE" shows,
// while moving between lists wraps around. Esc drops the choices made so far.
INSTANTIATE_TEST_SUITE_P(
    Keys, SetupKeysTest,
    ::testing::Values(KeysCase{"EnterKeepsTheDefaults", "E", 1, {0, 44100, 2, 16}},
                      KeysCase{"DownChoosesTheNextDevice", "DE", 1, {1, 44100, 2, 16}},
                      KeysCase{"TheLastDeviceIsNoSound", "DDDDE", 1, {kKitNoSound, 44100, 2, 16}},
                      KeysCase{"UpStopsAtTheFirst", "DUUE", 1, {0, 44100, 2, 16}},
                      KeysCase{"RightMovesToTheRates", "RUE", 1, {0, 22050, 2, 16}},
                      KeysCase{"TabMovesOnToo", "TDE", 1, {0, 48000, 2, 16}},
                      KeysCase{"LeftWrapsToTheModes", "LDDDE", 1, {0, 44100, 1, 8}},
                      KeysCase{"AllThree", "DRUURDDE", 1, {1, 11025, 2, 8}},
                      KeysCase{"EscKeepsWhatWasHeld", "DRUX", 0, {0, 44100, 2, 16}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SetupScreenTest, CtrlBreakEndsTheProgramWith255) {
    RealTimeHost host;
    Boot(host);
    host.add_key(0.05, kit_testing::kScanDown, 0);
    // The break comes after an ordinary key, while the screen is already waiting for input.
    host.add_event(0.1, {pc::KeyEvent::Kind::Break, 0, 0});
    std::optional<int> code;
    try {
        KitSetupScreen();
    } catch (const pc::ProgramExit& e) {
        code = e.code;
    }
    // The code stays empty if the screen simply returns, so a break treated as a cancel fails
    // here.
    EXPECT_EQ(code, 255);
    EXPECT_EQ(host.lines(), std::vector<std::string>{"^C"});
}

} // namespace
