// The library file format of velmaron.001: a 16-bit N, 129 directory slots of 21 bytes (name
// length, 12 name bytes, 32-bit offset, 32-bit size, all least significant byte first), then
// the member data. Lookups examine slots 0 to N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmaron::datagen {

inline constexpr std::size_t kSlotCount = 129;
inline constexpr std::size_t kSlotSize = 21;
inline constexpr std::size_t kDirectorySize = 2 + kSlotCount * kSlotSize; // 2711
inline constexpr std::size_t kMaxNameLength = 12;

struct LibraryMember {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct LibraryEntry {
    std::size_t slot;
    std::string name;
    std::int32_t offset;
    std::int32_t size;
};

// The library holding the members in the given order, in slots 0, 1, ... and with their data in
// the same order after the directory; the slots after the last member are zero. Names may
// repeat, as the format allows (a lookup finds the first). Throws
// std::invalid_argument for no members, more than 129, a name of more than 12 bytes, or a file
// that would pass 2^31 bytes.
std::vector<std::uint8_t> pack_library(std::span<const LibraryMember> members);

// The slots 0 to N of a library's directory. Throws std::runtime_error when the file is shorter
// than the directory, N is above 128 or a name length above 12.
std::vector<LibraryEntry> read_directory(std::span<const std::uint8_t> file);

// Whole-file reading and writing; both throw std::runtime_error naming the file on failure.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace velmaron::datagen
