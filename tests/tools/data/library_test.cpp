/*
 * Packs lists of named byte blocks into a library file in memory and checks the result, both by
 * reading its directory back and by looking at raw bytes. Most cases go through
 * expect_round_trip(), which runs pack_library() and then read_directory() and keeps its own tally
 * of where the members should lie. The other cases pin the slot layout, the inputs that packing
 * and reading must refuse, and the equality of the library on disk with a fresh pack of
 * make_members().
 */
#include "datagen.h"
#include "library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velmaron::datagen;

// Steps of 7 wrap at 256, so neighbouring bytes differ and a member copied one byte out of place
// fails the comparison: pattern(3, 1) is 1, 8, 15.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Members must lie back to back in list order, the first right after the directory. The running
// offset relies on that, and once the loop ends it must equal the file size, so trailing bytes
// fail too.
void expect_round_trip(const std::vector<LibraryMember>& members) {
    const std::vector<std::uint8_t> file = pack_library(members);
    const std::vector<LibraryEntry> entries = read_directory(file);
    ASSERT_EQ(entries.size(), members.size());
    std::size_t offset = kDirectorySize;
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(entries[i].slot, i);
        EXPECT_EQ(entries[i].name, members[i].name);
        EXPECT_EQ(entries[i].offset, static_cast<std::int32_t>(offset));
        EXPECT_EQ(entries[i].size, static_cast<std::int32_t>(members[i].bytes.size()));
        // Has to be fatal: std::equal below takes only a start in the file and would read past its
        // end if the file were short.
        ASSERT_LE(offset + members[i].bytes.size(), file.size());
        EXPECT_TRUE(std::equal(members[i].bytes.begin(), members[i].bytes.end(),
                               file.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += members[i].bytes.size();
    }
    EXPECT_EQ(file.size(), offset);
    // The slots that no lookup examines are left zero.
    EXPECT_TRUE(
        std::all_of(file.begin() + static_cast<std::ptrdiff_t>(2 + members.size() * kSlotSize),
                    file.begin() + static_cast<std::ptrdiff_t>(kDirectorySize),
                    [](std::uint8_t b) { return b == 0; }));
}

TEST(LibraryPacking, TheFourMembersRoundTripWithNamesOffsetsSizesAndBytes) {
    std::vector<LibraryMember> members;
    for (NamedMember& m : make_members()) members.push_back({m.name, std::move(m.bytes)});
    expect_round_trip(members);
    const std::vector<std::uint8_t> file = pack_library(members);
    // The directory is a 2-byte N and 129 slots of 21 bytes: 2 + 2709 = 2711.
    EXPECT_EQ(file.size(), 2711u + 4 * 65536u);
    EXPECT_EQ(file[0], 3); // N: lookups examine slots 0 to 3
    EXPECT_EQ(file[1], 0);
}

TEST(LibraryPacking, SlotBytesFollowTheFileFormat) {
    const std::vector<std::uint8_t> file = pack_library(
        std::vector<LibraryMember>{{"voxel.mp", pattern(3, 1)}, {"Thing.TAB", pattern(0x0304, 2)}});
    // Slot 1 starts at byte 23. Within a slot come the name's length, 12 bytes for the name, then
    // offset and size of 4 bytes each, which is why the numbers begin at slot1 + 13.
    const std::uint8_t* slot1 = file.data() + 2 + 21;
    EXPECT_EQ(slot1[0], 9);
    EXPECT_EQ(std::string(slot1 + 1, slot1 + 10), "Thing.TAB");
    // Offset 2711 + 3 = 0x0A9A, size 0x0304, least significant byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(slot1 + 13, slot1 + 21),
              (std::vector<std::uint8_t>{0x9A, 0x0A, 0, 0, 0x04, 0x03, 0, 0}));
}

// The twelve names carry 5, 10, up to 60 bytes, 390 together. EMPTY therefore gets offset 2711 +
// 390 = 3101, and last.bin gets the same one, since an empty member does not move the tally.
TEST(LibraryPacking, NamesOfEveryLengthAndEmptyMembersRoundTrip) {
    std::vector<LibraryMember> members;
    for (std::size_t length = 1; length <= kMaxNameLength; ++length) {
        members.push_back(
            {std::string(length, static_cast<char>('a' + length)), pattern(length * 5, 3)});
    }
    members.push_back({"EMPTY", {}});
    members.push_back({"last.bin", pattern(1, 9)});
    expect_round_trip(members);
}

TEST(LibraryPacking, AFullDirectoryUsesAll129Slots) {
    std::vector<LibraryMember> members;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        members.push_back(
            {std::to_string(i).append(".m"), pattern(i % 4, static_cast<std::uint8_t>(i))});
    }
    expect_round_trip(members);
    // N is the index of the last used slot, not the count, so 129 members give 128.
    EXPECT_EQ(pack_library(members)[0], 128);
}

// Names must have 1 to 12 characters. As N is the count less one, an empty list has no N to write,
// and 130 members are one more than the slots.
TEST(LibraryPacking, PackingRefusesWhatTheFormatCannotHold) {
    const auto one = [](std::string name) {
        return std::vector<LibraryMember>{{std::move(name), {1, 2, 3}}};
    };
    EXPECT_THROW(pack_library(one("thirteen.char")), std::invalid_argument);
    EXPECT_THROW(pack_library(one("")), std::invalid_argument);
    EXPECT_THROW(pack_library(std::vector<LibraryMember>{}), std::invalid_argument);
    EXPECT_THROW(pack_library(std::vector<LibraryMember>(kSlotCount + 1, {"x", {}})),
                 std::invalid_argument);
}

TEST(LibraryPacking, ReadingRefusesFilesThatAreNoLibrary) {
    std::vector<std::uint8_t> file = pack_library(std::vector<LibraryMember>{{"a", {7}}});
    EXPECT_THROW(read_directory(std::span(file).first(kDirectorySize - 1)), std::runtime_error);
    file[0] = 129;
    EXPECT_THROW(read_directory(file), std::runtime_error);
    // Puts a valid N back, so that the name length of 13 is the only thing left to refuse.
    file[0] = 0;
    file[2] = 13;
    EXPECT_THROW(read_directory(file), std::runtime_error);
}

TEST(LibraryPacking, TheBuiltLibraryFileHoldsTheGeneratedMembers) {
    const std::vector<std::uint8_t> built = read_file(VELMARON_LIBRARY_FILE);
    std::vector<LibraryMember> members;
    for (NamedMember& m : make_members()) members.push_back({m.name, std::move(m.bytes)});
    EXPECT_TRUE(built == pack_library(members));
}

} // namespace
