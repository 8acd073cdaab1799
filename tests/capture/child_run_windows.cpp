// A child run for the recorder's tests on Windows: CreateProcessW with the standard files in
// files of a temporary folder, the command line split back by the child as the layer makes it.
#include "child_run.h"

#include "os/process.h"
#include "os/windows_common.h"

namespace capture_test {
namespace {

// Starts a program with CreateProcessW on three inheritable handles, NUL for its input and two
// files of a temporary folder for its output and errors, then waits for its end without a time
// limit and reads the two files back. The parent closes its own handles as soon as the start has
// been tried, and it reads the files only once the child has ended.
HANDLE Inherited(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

Outcome Spawn(const std::vector<std::string>& args, const std::string& cwd) {
    Outcome run;
    // Empty args throw here, at the checked access, so the plain args[0] further down is there.
    const std::string program = os::FindProgram(args.at(0));
    if (program.empty()) {
        run.err = "cannot start " + args[0] + ": not found";
        return run;
    }
    TempDir logs;
    const std::string out = logs / "out";
    const std::string err = logs / "err";
    HANDLE files[3] = {Inherited(L"NUL", GENERIC_READ, OPEN_EXISTING),
                       Inherited(os::windows::Wide(out), GENERIC_WRITE, CREATE_ALWAYS),
                       Inherited(os::windows::Wide(err), GENERIC_WRITE, CREATE_ALWAYS)};
    STARTUPINFOW info{};
    info.cb = sizeof info;
    // Without this flag the three handles set below would be ignored.
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = files[0];
    info.hStdOutput = files[1];
    info.hStdError = files[2];
    // CreateProcessW may write into the command line, so it gets a string of its own that can be
    // changed, never a constant one.
    std::wstring line = os::windows::CommandLine(args);
    const std::wstring folder = os::windows::Wide(cwd);
    PROCESS_INFORMATION process{};
    const bool started =
        ::CreateProcessW(os::windows::Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), &info, &process);
    for (HANDLE h : files) {
        // A file that could not be opened has no handle to close.
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    if (!started) {
        run.err = "cannot start " + args[0] + ": Windows error " + std::to_string(::GetLastError());
        return run;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    run.exit_code = static_cast<int>(code);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

} // namespace capture_test
