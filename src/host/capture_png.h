// PNG pictures of the screen, through libpng.
#pragma once

#include "pc/host.h"

#include <string>

namespace host {

// Writes `frame` as an RGB PNG, each pixel enlarged to `scale` x `scale` with hard edges.
// Returns false with `error` filled when the file cannot be written.
bool WritePng(const std::string& path, const pc::Frame& frame, int scale, std::string& error);

} // namespace host
