#include "gfx/mode256.h"

#include "pc/machine.h"

#include <cstdint>

namespace {

constexpr uint16_t kMiscWrite = 0x3C2;
constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kGcIndex = 0x3CE;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;

void WriteIndexed(uint16_t indexPort, uint8_t index, uint8_t value) {
    pc::outp(indexPort, index);
    pc::outp(static_cast<uint16_t>(indexPort + 1), value);
}

} // namespace

// 256 pixels (64 character clocks of 8 dots, two dots a pixel) in a 100-clock line at
// 25.175 MHz, 512 displayed of 549 scan lines, each pixel row on two of them: 57.3 Hz.
void SetMode256x256() {
    // Unlock CRTC registers 00h-07h: bit 7 of the vertical retrace end, all other bits kept.
    pc::outp(kCrtcIndex, 0x11);
    const uint8_t retraceEnd = pc::inp(kCrtcData);
    pc::outp(kCrtcData, static_cast<uint8_t>(retraceEnd & 0x7F));

    pc::outp(kMiscWrite, 0xE3); // 25.175 MHz, negative syncs, colour addressing

    WriteIndexed(kCrtcIndex, 0x00, 0x5F); // horizontal total: 100 character clocks
    WriteIndexed(kCrtcIndex, 0x01, 0x3F); // horizontal display end: 64 clocks, 256 pixels
    WriteIndexed(kCrtcIndex, 0x02, 0x40); // start horizontal blanking at 64
    WriteIndexed(kCrtcIndex, 0x03, 0x82); // end horizontal blanking, low bits 2
    WriteIndexed(kCrtcIndex, 0x04, 0x4A); // start horizontal retrace at 74
    WriteIndexed(kCrtcIndex, 0x05, 0x9A); // end horizontal retrace at 90; blanking ends at 98
    WriteIndexed(kCrtcIndex, 0x06, 0x23); // vertical total 547: 549 scan lines
    WriteIndexed(kCrtcIndex, 0x07, 0xB2); // overflow bits
    WriteIndexed(kCrtcIndex, 0x08, 0x00); // preset row scan
    WriteIndexed(kCrtcIndex, 0x09, 0x61); // two scan lines a pixel row
    WriteIndexed(kCrtcIndex, 0x10, 0x0A); // vertical retrace start 522
    WriteIndexed(kCrtcIndex, 0x11, 0xAC); // vertical retrace end 524; protects 00h-07h again
    WriteIndexed(kCrtcIndex, 0x12, 0xFF); // vertical display end: 512 scan lines
    WriteIndexed(kCrtcIndex, 0x13, 0x20); // offset: 256 bytes a pixel row
    WriteIndexed(kCrtcIndex, 0x14, 0x40); // doubleword addressing
    WriteIndexed(kCrtcIndex, 0x15, 0x07); // start vertical blanking 519
    WriteIndexed(kCrtcIndex, 0x16, 0x1A); // end vertical blanking 538
    WriteIndexed(kCrtcIndex, 0x17, 0xA3); // mode control

    WriteIndexed(kSeqIndex, 0x01, 0x01); // 8-dot characters, screen on
    WriteIndexed(kSeqIndex, 0x04, 0x0E); // chain-4, no odd/even, extended memory

    WriteIndexed(kGcIndex, 0x05, 0x40); // 256-colour shift mode
    WriteIndexed(kGcIndex, 0x06, 0x05); // graphics, window A0000h-AFFFFh
}
