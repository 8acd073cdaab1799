/*
 * Turns named byte blocks into one library image and reads the directory of such an image back,
 * with whole-file reading and writing beside them. Packing and directory reading work purely in
 * memory, so callers join them to the disk through read_file and write_file. The two sides share
 * the slot layout: name length at byte 0, name from 1, offset at 13, size at 17.
 */
#include "library.h"

#include "os/arguments.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace velmaron::datagen {

namespace {

// Shifting out single bytes gives the same order on every host: 2711 (0x0A97) is stored as 97 0A
// 00 00.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    // The byte is widened before the shift; as a promoted int, a high byte shifted by 24 could
    // reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{at[i]} << (8 * i);
    return v;
}

} // namespace

std::vector<std::uint8_t> pack_library(std::span<const LibraryMember> members) {
    if (members.empty()) throw std::invalid_argument("a library needs at least one member");
    if (members.size() > kSlotCount) {
        throw std::invalid_argument("a library holds at most " + std::to_string(kSlotCount) +
                                    " members, not " + std::to_string(members.size()));
    }
    std::size_t total = kDirectorySize;
    for (const LibraryMember& m : members) {
        if (m.name.empty() || m.name.size() > kMaxNameLength) {
            throw std::invalid_argument("member name \"" + m.name + "\" must have 1 to " +
                                        std::to_string(kMaxNameLength) + " characters");
        }
        total += m.bytes.size();
        // The limit is that of a signed 32-bit number, because read_directory returns offsets and
        // sizes as int32_t.
        if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::invalid_argument("library would be larger than 2^31 bytes");
        }
    }

    // Zero filling here is what clears the unused slots and pads short names.
    std::vector<std::uint8_t> file(kDirectorySize, 0);
    file.reserve(total);
    // N is the last slot's index, not the count: four members store 3. The subtraction relies on
    // the empty list having been refused above.
    const auto last = static_cast<std::uint16_t>(members.size() - 1);
    file[0] = static_cast<std::uint8_t>(last & 0xFF);
    file[1] = static_cast<std::uint8_t>(last >> 8);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const LibraryMember& m = members[i];
        std::uint8_t* slot = file.data() + 2 + i * kSlotSize;
        slot[0] = static_cast<std::uint8_t>(m.name.size());
        std::copy(m.name.begin(), m.name.end(), slot + 1);
        // The offset is the file's length before this member is appended, so it must be taken
        // ahead of the insert: the first member gets 2711, and after 65536 bytes the second gets
        // 68247.
        put32(slot + 13, static_cast<std::uint32_t>(file.size()));
        put32(slot + 17, static_cast<std::uint32_t>(m.bytes.size()));
        file.insert(file.end(), m.bytes.begin(), m.bytes.end());
    }
    return file;
}

std::vector<LibraryEntry> read_directory(std::span<const std::uint8_t> file) {
    // The full directory is required even for a small N, which keeps every slot read below within
    // bounds.
    if (file.size() < kDirectorySize) {
        throw std::runtime_error("not a library: " + std::to_string(file.size()) +
                                 " bytes, shorter than the " + std::to_string(kDirectorySize) +
                                 "-byte directory");
    }
    const std::size_t last = file[0] | (std::size_t{file[1]} << 8);
    if (last >= kSlotCount) {
        throw std::runtime_error("not a library: N is " + std::to_string(last) +
                                 ", above the last slot " + std::to_string(kSlotCount - 1));
    }
    std::vector<LibraryEntry> entries;
    for (std::size_t i = 0; i <= last; ++i) {
        const std::uint8_t* slot = file.data() + 2 + i * kSlotSize;
        // A longer name would run on into the offset field at byte 13.
        if (slot[0] > kMaxNameLength) {
            throw std::runtime_error("not a library: slot " + std::to_string(i) +
                                     " has a name of " + std::to_string(slot[0]) + " characters");
        }
        entries.push_back({i, std::string(slot + 1, slot + 1 + slot[0]),
                           static_cast<std::int32_t>(get32(slot + 13)),
                           static_cast<std::int32_t>(get32(slot + 17))});
    }
    return entries;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + os::NameOf(path));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here; only a real read error sets bad.
    if (in.bad()) throw std::runtime_error("cannot read " + os::NameOf(path));
    return bytes;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Written beside the target and renamed into place, so that a failed build never leaves a
    // truncated file that looks up to date.
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create " + os::NameOf(partial));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes may reach the disk only at the close, so the stream is tested after it.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + os::NameOf(partial));
    }
    std::error_code error;
    // The error_code form does not throw, which leaves the chance to remove the partial file
    // first.
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        throw std::runtime_error("cannot write " + os::NameOf(path));
    }
}

} // namespace velmaron::datagen
