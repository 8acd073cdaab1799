// The packer's output read back through the demo's own library reader, as the effects read it.
#include "data/libfile.h"
#include "host/headless.h"
#include "library.h"
#include "pc/machine.h"
#include "pc/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using velmaron::datagen::LibraryMember;

// The i / 256 term keeps one 256-byte block from repeating the last, as i * 7 alone would: with
// seed 1, byte 0 is 1 and byte 256 is 2. A read that starts a whole block off is thus noticed.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 256);
    return bytes;
}

TEST(LibraryReaderRoundTrip, EveryPackedMemberIsFoundAndReadByTheReader) {
    // The sizes run from a single byte to 65536, and twelve.chars fills the 12 characters that a
    // name can have.
    const std::vector<LibraryMember> members = {
        {"tunnel.tab", Pattern(65536, 1)},
        {"voxel.mp", Pattern(4000, 2)},
        {"a", Pattern(1, 3)},
        {"twelve.chars", Pattern(300, 4)},
    };
    const auto path = std::filesystem::temp_directory_path() / "velmaron-roundtrip.001";
    velmaron::datagen::write_file(path, velmaron::datagen::pack_library(members));

    host::HeadlessHost host;
    pc::boot(host, {});
    // LibFile and LibDirectory are globals that both tests use, so each test resets them before
    // opening and again at the end.
    ResetLibFile();
    OpenLibFile(LibFile, LibDirectory, path.string(), 0);
    ASSERT_EQ(pc::InOutRes(), 0);
    // Tallied apart from the directory: after the first member at kLibDirSize, voxel.mp is due
    // 65536 bytes further on, "a" at 69536 and twelve.chars at 69537.
    int32_t expected_offset = kLibDirSize;
    for (size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        LibEntry entry{};
        EXPECT_EQ(GetLibFile(LibDirectory, m.name, entry), i);
        EXPECT_EQ(entry.Offset, expected_offset) << m.name;
        EXPECT_EQ(entry.Size, static_cast<int32_t>(m.bytes.size())) << m.name;
        expected_offset += entry.Size;

        // SeekLibFile() gives the member's size and sets the position from which ReadLibFile()
        // then reads, so the two must stay in this order.
        EXPECT_EQ(SeekLibFile(m.name), static_cast<int32_t>(m.bytes.size()));
        std::vector<uint8_t> got(m.bytes.size());
        ReadLibFile(got.data(), static_cast<uint32_t>(got.size()));
        EXPECT_EQ(got, m.bytes) << m.name;
    }
    EXPECT_EQ(pc::InOutRes(), 0);
    EXPECT_TRUE(host.lines().empty()); // no warnings
    ResetLibFile();
    std::filesystem::remove(path);
}

// Looks only at whether the names are found and at the sizes; the bytes of the built file are
// compared in library_test.cpp.
TEST(LibraryReaderRoundTrip, TheBuiltLibraryHoldsTheFourMembersTheEffectsAskFor) {
    host::HeadlessHost host;
    pc::boot(host, {});
    ResetLibFile();
    OpenLibFile(LibFile, LibDirectory, VELMARON_LIBRARY_FILE, 0);
    ASSERT_EQ(pc::InOutRes(), 0);
    for (const char* name : {"tunnel.tab", "voxel.mp", "voxel.mt", "thing.tab"}) {
        EXPECT_EQ(SeekLibFile(name), 65536) << name;
    }
    EXPECT_TRUE(host.lines().empty());
    ResetLibFile();
}

} // namespace
