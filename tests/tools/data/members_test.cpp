/*
 * Checks the generated members themselves, before any packing: their names, order and sizes, that
 * two calls of make_members() agree, and that the bytes match recorded checksums. The checksums
 * catch a change that stays the same from run to run, which comparing two runs cannot see.
 */
#include "datagen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace velmaron::datagen;

// 64-bit FNV-1a: the byte is mixed in before the multiplication, and the product wraps modulo
// 2^64. Swapping the two steps would change the recorded values.
std::uint64_t fnv1a(const Member& bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
    return h;
}

TEST(LibraryMembers, AreTheFourThatTheDemoReadsEach65536Bytes) {
    const std::vector<NamedMember> members = make_members();
    ASSERT_EQ(members.size(), 4u);
    const std::vector<std::string> names = {"tunnel.tab", "voxel.mp", "voxel.mt", "thing.tab"};
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].name, names[i]);
        EXPECT_EQ(members[i].bytes.size(), 65536u);
    }
}

TEST(LibraryMembers, TwoRunsGiveTheSameBytes) {
    const std::vector<NamedMember> first = make_members();
    const std::vector<NamedMember> second = make_members();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(first[i].bytes == second[i].bytes) << first[i].name;
    }
}

// The generators use integer arithmetic only, so every compiler and machine must produce these
// bytes. A deliberate change to a generator changes its checksum here too.
TEST(LibraryMembers, MatchTheirRecordedChecksums) {
    const std::vector<NamedMember> members = make_members();
    // Matched by position, so these follow the order of make_members(): tunnel.tab, voxel.mp,
    // voxel.mt, thing.tab.
    const std::vector<std::uint64_t> expected = {0x0b33a9874bde99b9u, 0x1ccb720a26ac74b0u,
                                                 0x7963932c91a91282u, 0xccac60b135802eb6u};
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(fnv1a(members[i].bytes), expected[i])
            << members[i].name << ": 0x" << std::hex << fnv1a(members[i].bytes);
    }
}

} // namespace
