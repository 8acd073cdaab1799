// Fuzz target: the library reader on arbitrary file bytes. The bytes are the library file; it
// is opened as the music unit's start-up opens it, and every member the show asks for is then
// looked up and read with the counts the effects use. The names the directory itself holds
// are looked up as well, each with the length its slot's length byte gives (up to 255), so
// that matches, duplicates and over-long names of the fuzzer's own making are reached.
#include "harness.h"

#include "data/libfile.h"
#include "pc/console.h"
#include "pc/system.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace {

constexpr uint32_t kBlock = 65536;
constexpr uint32_t kHalf = kBlock / 2;
// Names in more slots than this are looked up with the warnings held back.
constexpr int kQuietAbove = 4;
// Room for the reader's buffer and nothing else.
constexpr size_t kHeap = 2 * kBlock;

void Read(uint8_t* buffer, uint32_t count) {
    ReadLibFile(buffer, count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch::get().write("velmaron.001", data, size);
    const auto host = fuzz::Boot(kHeap);
    try {
        OpenLibFile(LibFile, LibDirectory, path, 0);
        uint8_t* buffer = pc::GetMem(kBlock, "fuzz");
        int turn = 0;
        for (const char* name : {"tunnel.tab", "voxel.mp", "voxel.mt", "thing.tab"}) {
            pc::console::go_to(1, 1);
            SeekLibFile(name);
            Read(buffer, kHalf);
            Read(buffer + kHalf, kHalf);
            SeekLibFile(name);
            Read(buffer, kBlock);
            // Every other member, the pending code is taken, so that the warnings are written
            // as well as held back.
            if (++turn % 2 == 0) TakeFileError();
        }
        // Each name once. A name held by many slots writes a duplicate warning for each of
        // them, screens full of text whose scrolling would take nearly all the time, so such a
        // name is looked up while a file error is pending, which holds the warnings back.
        std::map<std::string, int> names;
        for (int slot = 0; slot < kLibSlots; ++slot) {
            const size_t at = 2 + static_cast<size_t>(slot) * kLibEntrySize;
            const size_t length = std::min<size_t>(LibDirectory[at], LibDirectory.size() - at - 1);
            ++names[std::string(reinterpret_cast<const char*>(LibDirectory.data() + at + 1),
                                length)];
        }
        for (const auto& [name, slots] : names) {
            pc::console::go_to(1, 1);
            if (slots > kQuietAbove) pc::SetInOutRes(pc::dos::kDiskReadError);
            LibEntry entry{};
            const uint16_t found = GetLibFile(LibDirectory, name, entry);
            if (found >= kLibSlots) __builtin_trap();
            SeekLibEntry(LibFile, entry);
            const int32_t member_size = entry.Size; // a copy: the record is packed
            Read(buffer, static_cast<uint32_t>(std::clamp<int32_t>(member_size, 0, kBlock)));
            TakeFileError();
        }
        pc::FreeMem(buffer);
    } catch (const pc::ProgramExit&) {
        // A run-time error: the reader's buffer did not fit, which the heap above rules out.
        __builtin_trap();
    }
    ResetLibFile();
    return 0;
}
