// The running program itself: where it stands, what it is called, its standard files and the
// threads it tunes.
#pragma once

#include <string>

namespace os {

// The program's own file, links resolved; empty where the system cannot tell.
std::string ProgramPath();
// The name the program was started by, without its folder, for the start of error lines.
const char* ProgramName(const char* fallback);
// Opens the null device onto any of the standard input, output and error that is closed, so
// that no file opened later takes a standard number and receives text meant for the terminal.
// Where the C library has a text mode (Windows), the three are put in binary mode.
void FillStandardFiles();
// The calling thread wakes from sleeps as closely as the system allows, and carries `name` for
// a profiler or top.
void TuneThread(const char* name);
// The display systems the environment names, as SDL's driver names, in order and comma
// separated; empty to leave the choice to SDL.
std::string DisplayDrivers();
// The address of `symbol` in `library` when the process has already loaded it (none is loaded
// by this); null otherwise.
void* LoadedSymbol(const char* library, const char* symbol);

} // namespace os
