// How the recorder's tests start a program and take what it wrote: the one part of their
// support that each system does in its own way.
#pragma once

#include "support.h"

#include <string>
#include <vector>

namespace capture_test {

// Runs `args` (args[0] found on PATH) in the folder `cwd` (empty: this one), with nothing on
// its standard input, and returns its exit code and what it wrote.
Outcome Spawn(const std::vector<std::string>& args, const std::string& cwd);

} // namespace capture_test
