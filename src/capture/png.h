// PNG pictures of the screen, through libpng.
#pragma once

#include "capture/output.h"
#include "pc/host.h"

#include <string>

namespace capture {

// Writes `frame` as an RGB PNG, each pixel enlarged to `scale` x `scale` with hard edges.
// Returns false with `error` filled when the file cannot be written.
bool WritePng(const std::string& path, const pc::Frame& frame, int scale, std::string& error);

// Writes the screen as the recorder's pictures show it: the monitor's 4:3 picture of 320 x 240
// enlarged `scale` times, with hard pixel edges, as in the video; for `scale` 0 the picture at
// its own size, one pixel a dot.
bool WriteScreenPng(const std::string& path, const pc::Frame& frame, int scale, std::string& error);
// The same into `file`, opened on `path` and left written but unnamed, for the caller to
// commit or discard.
bool WriteScreenPng(OutputFile& file, const std::string& path, const pc::Frame& frame, int scale,
                    std::string& error);

} // namespace capture
