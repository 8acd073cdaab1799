#include "data/libfile.h"

#include "pc/console.h"
#include "pc/system.h"

#include <algorithm>
#include <cstring>

pc::dos::File LibFile;
LibDir LibDirectory{};

namespace {

LibEntry SlotAt(const LibDir& dir, int slot) {
    LibEntry e{};
    std::memcpy(&e, dir.data() + 2 + slot * kLibEntrySize, kLibEntrySize);
    return e;
}

bool NameMatches(const LibEntry& e, const std::string& name) {
    // A length byte above 12 compares the 12 characters the slot holds, never more.
    const size_t len = std::min<size_t>(e.NameLength, kLibNameMax);
    return name.size() == len && std::memcmp(e.Name, name.data(), len) == 0;
}

} // namespace

// The library is only read, so it is opened for reading: a read-only file or install works.
void OpenLibFile(pc::dos::File& file, LibDir& dir, const std::string& name, int32_t start) {
    pc::dos::Open(file, name, pc::dos::Access::Read);
    pc::dos::Seek(file, start);
    pc::dos::BlockRead(file, dir.data(), kLibDirSize);
}

namespace {

uint16_t FindLibEntry(const LibDir& dir, const std::string& name, LibEntry& entry, bool& found) {
    found = false;
    uint16_t result = 0;
    const uint16_t n = static_cast<uint16_t>(dir[0] | (dir[1] << 8));
    // Only the slots the block holds are examined, whatever N says.
    const int last = std::min<int>(n, kLibSlots - 1);
    for (int i = 0; i <= last; ++i) {
        const LibEntry slot = SlotAt(dir, i);
        if (!NameMatches(slot, name)) continue;
        if (!found) {
            entry = slot;
            found = true;
            result = static_cast<uint16_t>(i);
        } else {
            pc::console::write_line("WARNING: in GetLibFile()...");
            pc::console::write_line("File " + name + " has a duplicate!");
            pc::console::write_line("Using first one...");
            pc::console::write_line();
        }
    }
    if (!found) {
        pc::console::write_line("WARNING: in GetLibFile()...");
        pc::console::write_line("File " + name + " does not exist in library!");
        pc::console::write_line();
    }
    return result;
}

} // namespace

uint16_t GetLibFile(const LibDir& dir, const std::string& name, LibEntry& entry) {
    bool found = false;
    return FindLibEntry(dir, name, entry, found);
}

void SeekLibEntry(pc::dos::File& file, const LibEntry& entry) {
    pc::dos::Seek(file, entry.Offset);
}

int32_t SeekLibFile(const std::string& name) {
    LibEntry entry{};
    bool found = false;
    FindLibEntry(LibDirectory, name, entry, found);
    // A name that is not there leaves the file where it stands and reports size 0.
    if (!found) return 0;
    SeekLibEntry(LibFile, entry);
    return entry.Size;
}

uint16_t TakeFileError() {
    return pc::IOResult();
}

void ReadLibFile(void* buffer, uint32_t count) {
    pc::dos::BlockRead(LibFile, buffer, count);
}

void ResetLibFile() {
    if (pc::dos::IsOpen(LibFile)) ::pc::dos::Close(LibFile);
    LibFile = pc::dos::File{};
    LibDirectory.fill(0);
}
