// The library reader: which slots a lookup examines and which one it takes, the warnings,
// where the file stands after a lookup, reads past the end, and the open.
#include "soundkit/fixtures.h"
#include "support/demo_machine.h"

#include "data/libfile.h"
#include "pc/system.h"

#include <gtest/gtest.h>

namespace {

using kit_testing::Bytes;
using kit_testing::Library;
using kit_testing::Slot;
using kit_testing::TempWorkDir;

const std::vector<std::string> kNoLines;

// The empty string is the blank line that ends the warning, so a comparison with the host's lines
// has to include it.
std::vector<std::string> Missing(const std::string& name) {
    return {"WARNING: in GetLibFile()...", "File " + name + " does not exist in library!", ""};
}

std::vector<std::string> Duplicate(const std::string& name) {
    return {"WARNING: in GetLibFile()...", "File " + name + " has a duplicate!",
            "Using first one...", ""};
}

// The bytes count up from `first` and wrap after 255, so members with different starts can be told
// apart: Member(10, 1) holds 1 to 10.
Bytes Member(size_t size, uint8_t first) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// A library in a fresh working folder, opened as the music unit's start-up opens it.
class LibraryTest : public ::testing::Test {
  protected:
    void Open(const Bytes& library) {
        dir_.write("velmaron.001", library);
        machine_.open_library("velmaron.001");
        ASSERT_EQ(pc::InOutRes(), 0);
    }
    // The next `count` bytes the library file delivers at its position.
    static Bytes Read(uint32_t count) {
        // BlockRead's count cuts the buffer down, so a short read shows as a shorter result and
        // the 0xEE filler never reaches the caller.
        Bytes b(count, 0xEE);
        b.resize(pc::dos::BlockRead(LibFile, b.data(), count));
        return b;
    }

    // Declared before the machine, so the folder is set up first and outlives it.
    TempWorkDir dir_;
    testing_support::DemoMachine machine_;
};

struct LookupCase {
    const char* name;
    uint16_t n;
    std::vector<Slot> slots;
    std::string wanted;
    int found_slot; // -1 when the lookup must fail
};

// LibraryTest already brings ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class LookupTest : public LibraryTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, ExaminesSlotsZeroToNAndComparesNamesExactly) {
    const LookupCase& c = GetParam();
    Open(Library(c.n, c.slots));
    LibEntry entry{};
    const uint16_t slot = GetLibFile(LibDirectory, c.wanted, entry);
    // A failed lookup is judged by its warning alone; the returned slot and the entry are not
    // looked at.
    if (c.found_slot < 0) {
        EXPECT_EQ(machine_.host.lines(), Missing(c.wanted));
        return;
    }
    EXPECT_EQ(machine_.host.lines(), kNoLines);
    EXPECT_EQ(slot, c.found_slot);
    // The expected size comes from the slot with that index, not from the list position: slot 7 of
    // "SlotNIsFound" is the first element of its list.
    const auto it = std::find_if(c.slots.begin(), c.slots.end(),
                                 [&c](const Slot& s) { return s.index == c.found_slot; });
    ASSERT_NE(it, c.slots.end());
    EXPECT_EQ(int32_t{entry.Size}, static_cast<int32_t>(it->data.size()));
}

const Bytes kSmall = Member(10, 1);

// The bound n is inclusive: with n = 7 slot 7 is found and slot 8 is not. For n = 0xFFFF, slot 128
// is still found, and a name that is absent ends in the ordinary warning. The names of the two
// mismatch cases differ by one capital and by one missing last letter.
INSTANTIATE_TEST_SUITE_P(
    Directories, LookupTest,
    ::testing::Values(
        LookupCase{"NZeroFindsSlotZero", 0, {{0, "tunnel.tab", kSmall}}, "tunnel.tab", 0},
        LookupCase{"NZeroLooksNoFurther", 0, {{1, "tunnel.tab", kSmall}}, "tunnel.tab", -1},
        LookupCase{"SlotNIsFound", 7, {{7, "voxel.mp", kSmall}}, "voxel.mp", 7},
        LookupCase{"SlotNPlusOneIsNot", 7, {{8, "voxel.mp", kSmall}}, "voxel.mp", -1},
        LookupCase{"CaseCounts", 0, {{0, "tunnel.tab", kSmall}}, "Tunnel.tab", -1},
        LookupCase{"APrefixIsNoMatch", 0, {{0, "tunnel.tab", kSmall}}, "tunnel.ta", -1},
        LookupCase{
            "NAbove128ReachesTheLastSlot", 0xFFFF, {{128, "thing.tab", kSmall}}, "thing.tab", 128},
        LookupCase{
            "NAbove128ExaminesOnlyTheBlock", 0xFFFF, {{0, "thing.tab", kSmall}}, "voxel.mt", -1},
        LookupCase{
            "ALengthAbove12Compares12", 0, {{0, "abcdefghijkl", kSmall, 20}}, "abcdefghijkl", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Slots 2, 5 and 9 share the name, and slot 7 differs in its last letters. Sizes 30, 50 and 90
// show which slot was taken. Slots 5 and 9 each add a four-line warning, eight lines in all.
TEST_F(LibraryTest, TheFirstOfThreeSlotsWinsAndEachFurtherOneWarns) {
    Open(Library(12, {{2, "voxel.mt", Member(30, 2)},
                      {5, "voxel.mt", Member(50, 5)},
                      {7, "voxel.mp", Member(70, 7)},
                      {9, "voxel.mt", Member(90, 9)}}));
    LibEntry entry{};
    EXPECT_EQ(GetLibFile(LibDirectory, "voxel.mt", entry), 2);
    EXPECT_EQ(int32_t{entry.Size}, 30);
    std::vector<std::string> expected = Duplicate("voxel.mt");
    const auto twice = Duplicate("voxel.mt");
    expected.insert(expected.end(), twice.begin(), twice.end());
    EXPECT_EQ(machine_.host.lines(), expected);
}

TEST_F(LibraryTest, SeekPositionsAtTheMemberAndReadsRunOnIntoTheNext) {
    const Bytes first = Member(40000, 3);
    const Bytes second = Member(40000, 99);
    Open(Library(1, {{0, "tunnel.tab", first}, {1, "thing.tab", second}}));

    EXPECT_EQ(SeekLibFile("tunnel.tab"), 40000);
    // The read asks for more than the member's 40000 bytes, so the remaining 25536 must be the
    // start of the second member. The library holds 80000 bytes of data, so no file error arises.
    const Bytes read = Read(65536);
    ASSERT_EQ(read.size(), 65536u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), read.begin()));
    EXPECT_TRUE(std::equal(read.begin() + 40000, read.end(), second.begin()));
    EXPECT_EQ(pc::InOutRes(), 0);

    // The last member ends the file: the read delivers what is there and leaves code 100.
    EXPECT_EQ(SeekLibFile("thing.tab"), 40000);
    EXPECT_EQ(Read(65536), second);
    // TakeFileError hands over the pending code and clears it, which the next check relies on.
    EXPECT_EQ(TakeFileError(), 100);
    EXPECT_EQ(pc::InOutRes(), 0);
}

TEST_F(LibraryTest, AFailedLookupLeavesThePositionAndReturnsSizeZero) {
    const Bytes member = Member(100, 50);
    Open(Library(0, {{0, "tunnel.tab", member}}));
    ASSERT_EQ(SeekLibFile("tunnel.tab"), 100);
    ASSERT_EQ(Read(10), Bytes(member.begin(), member.begin() + 10));
    EXPECT_EQ(SeekLibFile("voxel.mp"), 0);
    // Bytes 0 to 9 were read before the failed lookup, so the next ten must be 10 to 19. A lookup
    // that moved the file would deliver something else.
    EXPECT_EQ(Read(10), Bytes(member.begin() + 10, member.begin() + 20));
}

TEST_F(LibraryTest, WarningsAreHiddenWhileAFileErrorIsPending) {
    Open(Library(0, {{0, "tunnel.tab", kSmall}}));
    SeekLibFile("tunnel.tab");
    // Asking for 100 bytes of a ten-byte member that ends the file leaves code 100 pending, which
    // the next lookup needs to find.
    Read(100);
    ASSERT_NE(pc::InOutRes(), 0);
    SeekLibFile("voxel.mp");
    EXPECT_EQ(machine_.host.lines(), kNoLines);
    EXPECT_EQ(TakeFileError(), 100);
    SeekLibFile("voxel.mp");
    // One warning in all: the lookup made while the error was pending is not reported late, and
    // the same call speaks again once the code is taken.
    EXPECT_EQ(machine_.host.lines(), Missing("voxel.mp"));
}

TEST(LibraryOpenTest, AMissingOrShortLibraryLeavesAFileErrorPending) {
    TempWorkDir dir;
    testing_support::DemoMachine machine;
    // The failed open is followed by a positioning and a read of a file that is not open.
    machine.open_library("velmaron.001");
    EXPECT_EQ(TakeFileError(), pc::dos::kFileNotOpen);
    // The code of the first open has been taken by now, so the next one belongs to this file. It
    // exists, but 2710 bytes are too few for what the open reads.
    dir.write("velmaron.001", Bytes(2710, 0));
    machine.open_library("velmaron.001");
    EXPECT_EQ(TakeFileError(), pc::dos::kDiskReadError);
}

} // namespace
