// Small library files written by tests: the members in slots 0, 1, ... (N = the last slot
// used), their data after the 2711-byte directory in the same order.
#pragma once

#include "data/libfile.h"

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using LibraryMembers = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

inline std::vector<uint8_t> LibraryBytes(const LibraryMembers& members) {
    std::vector<uint8_t> file(kLibDirSize, 0);
    file[0] = static_cast<uint8_t>(members.empty() ? 0 : members.size() - 1);
    int32_t offset = kLibDirSize;
    for (size_t i = 0; i < members.size(); ++i) {
        LibEntry e{};
        e.NameLength = static_cast<uint8_t>(members[i].first.size());
        std::memcpy(e.Name, members[i].first.data(), members[i].first.size());
        e.Offset = offset;
        e.Size = static_cast<int32_t>(members[i].second.size());
        std::memcpy(file.data() + 2 + i * kLibEntrySize, &e, kLibEntrySize);
        offset += e.Size;
    }
    for (const auto& m : members) file.insert(file.end(), m.second.begin(), m.second.end());
    return file;
}

// Returns false when the file cannot be written.
inline bool WriteLibrary(const std::string& path, const LibraryMembers& members) {
    const std::vector<uint8_t> file = LibraryBytes(members);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

} // namespace testing_support
