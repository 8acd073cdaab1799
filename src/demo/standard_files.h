// The process's standard files as both programs need them before anything else runs.
#pragma once

namespace demo {

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that no file opened
// later (the display connection, a recording's output) takes a standard number and receives
// text meant for the terminal; and makes a write to a closed pipe fail instead of ending the
// process, since console lines that reach no one are no failure of the show.
void OpenStandardFiles();

} // namespace demo
