/*
 * Hands both start-up steps to the os layer, descriptors before signals.
 */
#include "demo/standard_files.h"

#include "os/program.h"
#include "os/signals.h"

namespace demo {

void OpenStandardFiles() {
    os::FillStandardFiles();
    os::IgnoreBrokenPipes();
}

} // namespace demo
