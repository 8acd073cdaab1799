// Small library files written by tests: the members in slots 0, 1, ... (N = the last slot
// used), their data after the 2711-byte directory in the same order; TemporaryLibrary keeps
// such a file in a folder of its own for as long as a test needs it.
#pragma once

#include "data/libfile.h"
#include "os/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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

// A library file in a fresh folder under the temporary folder (TMPDIR), removed with the
// folder when the object goes: a test run leaves nothing behind, and test programs running
// side by side never share a file.
class TemporaryLibrary {
  public:
    explicit TemporaryLibrary(const LibraryMembers& members) {
        const std::string prefix =
            (std::filesystem::temp_directory_path() / "velmaron-library-").string();
        const std::string made = os::MakeTempFolder(prefix);
        if (made.empty()) {
            ADD_FAILURE() << "cannot make a folder from " << prefix;
            return;
        }
        folder_ = made;
        path_ = (folder_ / "fixture.001").string();
        EXPECT_TRUE(write(members)) << path_;
    }
    ~TemporaryLibrary() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    TemporaryLibrary(const TemporaryLibrary&) = delete;
    TemporaryLibrary& operator=(const TemporaryLibrary&) = delete;

    // Replaces the file's members; false when it cannot be written.
    bool write(const LibraryMembers& members) const {
        return !path_.empty() && WriteLibrary(path_, members);
    }
    const std::string& path() const { return path_; }

  private:
    std::filesystem::path folder_;
    std::string path_;
};

} // namespace testing_support
