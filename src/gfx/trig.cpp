#include "gfx/trig.h"

#include <cmath>
#include <numbers>

std::array<uint8_t, kTrigSteps> SinTable{};
std::array<uint8_t, kTrigSteps> CosTable{};

namespace {

// Half-way values go up: 127.5 becomes 128.
uint8_t RoundToByte(double x) {
    return static_cast<uint8_t>(std::floor(x + 0.5));
}

// Floor modulo; the same as adding 720 while negative and then taking the remainder.
int Reduce(int32_t angle) {
    const int32_t r = angle % kTrigSteps;
    return r < 0 ? r + kTrigSteps : r;
}

} // namespace

void MakeTrigTables() {
    for (int i = 0; i < kTrigSteps; ++i) {
        const double x = static_cast<double>(i) * std::numbers::pi / 360.0;
        SinTable[i] = RoundToByte(std::sin(x) * 127.5 + 127.5);
        CosTable[i] = RoundToByte(std::cos(x) * 127.5 + 127.5);
    }
    // The exact zeros of the functions sit on a rounding half; the residue floating point
    // leaves there (cos(3 pi / 2) is slightly negative) must not tip them to 127.
    SinTable[0] = 128;
    SinTable[360] = 128;
    CosTable[180] = 128;
    CosTable[540] = 128;
}

uint8_t SinByte(int32_t angle) {
    return SinTable[Reduce(angle)];
}
uint8_t CosByte(int32_t angle) {
    return CosTable[Reduce(angle)];
}
int8_t SinSigned(int32_t angle) {
    return static_cast<int8_t>(SinByte(angle) - 128);
}
int8_t CosSigned(int32_t angle) {
    return static_cast<int8_t>(CosByte(angle) - 128);
}
