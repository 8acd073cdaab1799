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

// Source and destination never overlap in any use, so one library copy or fill leaves exactly
// the bytes the unit-by-unit loops of 4, 2 and 1 bytes leave, and runs as fast as the host can.
void CopyDwords(const void* source, void* destination, uint16_t count) {
    std::memcpy(destination, source, static_cast<size_t>(count) * 4);
}

void FillDwords(void* destination, uint16_t count, uint32_t value) {
    auto* d = static_cast<uint8_t*>(destination);
    if (value == 0) {
        std::memset(d, 0, static_cast<size_t>(count) * 4);
        return;
    }
    const uint8_t unit[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    for (uint32_t i = 0; i < count; ++i) std::memcpy(d + i * 4, unit, 4);
}

void CopyBytes(const void* source, void* destination, uint32_t count) {
    std::memcpy(destination, source, count);
}

void FillBytes(void* destination, uint32_t count, uint8_t value) {
    std::memset(destination, value, count);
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
