// Byte-sized sine and cosine tables, 720 steps (half degrees) to the full turn, and their
// lookups for any 32-bit angle. Built once with floating point by MakeTrigTables; the frame
// loops only read them. An entry is 127.5 + 127.5 * sin or cos, rounded; the signed lookups
// give entry - 128.
#pragma once

#include <array>
#include <cstdint>

constexpr int kTrigSteps = 720;

// All zero until MakeTrigTables has run.
extern std::array<uint8_t, kTrigSteps> SinTable;
extern std::array<uint8_t, kTrigSteps> CosTable;

void MakeTrigTables();

// The angle is reduced to 0..719 by floor modulo: -1 reads entry 719, 720 reads entry 0.
uint8_t SinByte(int32_t angle);
uint8_t CosByte(int32_t angle);
int8_t SinSigned(int32_t angle);
int8_t CosSigned(int32_t angle);
