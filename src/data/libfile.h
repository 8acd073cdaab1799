// The library file: one directory block of 2711 bytes (a 16-bit N, then 129 slots of 21
// bytes) followed by the members. Lookups scan slots 0 to N; a missing or duplicated name
// writes a warning, and a failed file operation only leaves the pending file-error code.
#pragma once

#include "pc/dosfile.h"

#include <array>
#include <cstdint>
#include <string>

constexpr int kLibSlots = 129;
constexpr int kLibEntrySize = 21;
constexpr int kLibDirSize = 2 + kLibSlots * kLibEntrySize; // 2711
constexpr int kLibNameMax = 12;

// One directory slot, in memory as in the file: all numbers least significant byte first.
#pragma pack(push, 1)
struct LibEntry {
    uint8_t NameLength;     // 0..12 characters of Name count
    char Name[kLibNameMax]; // the rest are ignored
    int32_t Offset;         // position of the member's first byte in the library file
    int32_t Size;           // the member's length in bytes
};
#pragma pack(pop)
static_assert(sizeof(LibEntry) == kLibEntrySize);

using LibDir = std::array<uint8_t, kLibDirSize>;

// The open library file and its directory, from the music unit's start-up to its exit.
extern pc::dos::File LibFile;
extern LibDir LibDirectory;

void OpenLibFile(pc::dos::File& file, LibDir& dir, const std::string& name, int32_t start);
uint16_t GetLibFile(const LibDir& dir, const std::string& name, LibEntry& entry);
void SeekLibEntry(pc::dos::File& file, const LibEntry& entry);
int32_t SeekLibFile(const std::string& name);
uint16_t TakeFileError();

// Reads `count` bytes from the library file at its position into `buffer`.
void ReadLibFile(void* buffer, uint32_t count);

// Program start: the library file closed, the directory all zeros.
void ResetLibFile();
