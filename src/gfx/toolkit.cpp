#include "gfx/toolkit.h"

#include "pc/bios.h"
#include "pc/machine.h"

#include <cstring>

namespace {

constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kVRetrace = 0x08;

} // namespace

uint8_t* VideoMemory() {
    return pc::video_window();
}

void SetMode13h() {
    pc::bios::set_video_mode(0x13);
}

void SetTextMode() {
    pc::bios::set_video_mode(0x03);
}

void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    pc::outp(kDacWriteIndex, index);
    pc::outp(kDacData, red);
    pc::outp(kDacData, green);
    pc::outp(kDacData, blue);
}

void WaitRetrace() {
    while (pc::inp(kInputStatus1) & kVRetrace) {
    }
    while (!(pc::inp(kInputStatus1) & kVRetrace)) {
    }
}

// Blocks never exceed the 64 KB a 16-bit count of bytes reaches; the unit copies keep the
// step sizes of the original loops, so overlapping use would behave the same.
void CopyDwords(const void* source, void* destination, uint16_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(d + i * 4, s + i * 4, 4);
}

void FillDwords(void* destination, uint16_t count, uint32_t value) {
    const uint8_t unit[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    auto* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(d + i * 4, unit, 4);
}

void CopyBytes(const void* source, void* destination, uint32_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    const uint32_t units = count / 4;
    for (uint32_t i = 0; i < units; ++i) std::memcpy(d + i * 4, s + i * 4, 4);
    for (uint32_t i = units * 4; i < count; ++i) d[i] = s[i];
}

void FillBytes(void* destination, uint32_t count, uint8_t value) {
    auto* d = static_cast<uint8_t*>(destination);
    const uint8_t pair[2] = {value, value};
    const uint32_t units = count / 2;
    for (uint32_t i = 0; i < units; ++i) std::memcpy(d + i * 2, pair, 2);
    if (count & 1) d[count - 1] = value;
}

int16_t IntMin(int16_t a, int16_t b) {
    return a < b ? a : b;
}

void PaletteRamp(int16_t slope, int16_t base) {
    pc::outp(kDacWriteIndex, 0);
    for (uint16_t k = 0; k < 768; ++k) {
        // The product is taken modulo 65536 and divided unsigned: negative slopes wrap.
        const auto p = static_cast<uint16_t>(k * static_cast<uint16_t>(slope));
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(base) + p / 768);
        pc::outp(kDacData, static_cast<uint8_t>(IntMin(63, v)));
    }
}
