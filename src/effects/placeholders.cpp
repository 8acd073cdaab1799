// Temporary: lets the program link while the effects are being written. Removed once all four
// effects are in.
#include "effects/effects.h"

__attribute__((weak)) void PictureWarp() {}
