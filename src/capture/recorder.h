// The recording of one run: the demo on the headless host with the sinks the options ask
// for, the stop at --until or Ctrl-C, the progress bar and the end of every output.
#pragma once

#include "capture/options.h"

namespace capture {

// Runs the demo once and records it. Returns the process's exit code: the demo's own, or
// one of the recorder's codes in options.h.
int Record(const Options& options);

} // namespace capture
