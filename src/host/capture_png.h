// PNG pictures of the screen, through libpng.
#pragma once

#include "pc/host.h"

#include <string>

namespace host {

// Writes `frame` as an RGB PNG, each pixel enlarged to `scale` x `scale` with hard edges.
// `compression` is zlib's level, 0 to 9, or -1 for its default. Returns false with `error`
// filled when the file cannot be written.
bool WritePng(const std::string& path, const pc::Frame& frame, int scale, std::string& error,
              int compression = -1);

} // namespace host
