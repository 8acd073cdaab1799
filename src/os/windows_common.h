// What the Windows forms of the operating-system layer share: UTF-8 names turned into the
// system's wide ones and back, command lines, and the system's error codes as errno values.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace os::windows {

// `text` (UTF-8) as UTF-16; empty for empty text or text that is not UTF-8.
std::wstring Wide(const std::string& text);
// `text` (UTF-16) as UTF-8.
std::string Narrow(const std::wstring& text);
// The command line that the Microsoft C library of a child splits back into `args`.
std::wstring CommandLine(const std::vector<std::string>& args);
// The errno value nearest to the system's error `code` (GetLastError's).
int ErrnoFor(DWORD code);
// Sets errno from GetLastError() and returns false, for the callers' failure paths.
bool FailWithLastError();
// The system's handle of the C library's file `fd`; INVALID_HANDLE_VALUE with errno EBADF.
HANDLE HandleOf(int fd);

} // namespace os::windows
