/*
 * Translates between the program's UTF-8 and errno conventions and those of the Windows API. Wide
 * and Narrow first ask the system for the converted length, then convert into a string of that
 * size. CommandLine passes its arguments through Wide and joins them, with AppendQuoted escaping
 * those after the first. FailWithLastError feeds the thread's last error through ErrnoFor, and
 * HandleOf reports a bad descriptor through errno as well.
 */
#include "os/windows_common.h"

#include <io.h>

#include <cerrno>

namespace os::windows {

std::wstring Wide(const std::string& text) {
    // The conversion call takes a length of zero as an error, so empty text returns before it.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 end here with 0 instead of passing on replacement
    // characters.
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The explicit length keeps a terminating null out of the count, so n is exactly the string's
    // size.
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

int ErrnoFor(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return ENOMEM;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return ENOEXEC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOSYS;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
        return EIO;
    // A code not listed above, 0 included, becomes EINVAL, so that value says little about the
    // cause.
    default:
        return EINVAL;
    }
}

// One argument as the Microsoft C library splits a command line: quoted when it holds a blank
// or a quote or is empty; inside quotes a run of backslashes is doubled before a quote (or the
// closing quote), and a quote is escaped.
namespace {

void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling:
        // before a letter one stays one, before a quote one becomes three, two for itself and one
        // to escape the quote.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

} // namespace

// The whole command line; the program's own name is read up to the next quote, without
// escapes, so it is only quoted.
std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring line;
    // args must hold at least the program's name, as args[0] is read without a check.
    const std::wstring program = Wide(args[0]);
    if (program.find_first_of(L" \t") != std::wstring::npos) {
        line += L'"' + program + L'"';
    } else {
        line += program;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        line += L' ';
        AppendQuoted(line, Wide(args[i]));
    }
    return line;
}

// To be called straight after the failure, before another system call replaces the last error.
bool FailWithLastError() {
    errno = ErrnoFor(::GetLastError());
    return false;
}

HANDLE HandleOf(int fd) {
    const intptr_t h = fd < 0 ? -1 : ::_get_osfhandle(fd);
    // -2 marks a standard stream with no handle behind it, as in a program without a console.
    if (h == -1 || h == -2) {
        errno = EBADF;
        return INVALID_HANDLE_VALUE;
    }
    // The handle still belongs to fd: closing fd closes it, so the caller must not close it
    // separately.
    return reinterpret_cast<HANDLE>(h);
}

} // namespace os::windows
