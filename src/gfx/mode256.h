// The tweaked 256x256 chained 256-colour mode: one screen fills the 64 KB window exactly, so a
// pixel's 16-bit offset is row * 256 + column. Entered from Mode 13h by a fixed register
// program; it writes no video memory and no palette entry.
#pragma once

void SetMode256x256();
