#include "os/arguments.h"

#include "os/windows_common.h"

#include <shellapi.h>

namespace os {

std::vector<std::string> Arguments(int argc, char** argv) {
    // The system's own wide command line, split as the C library splits the narrow one.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) ::LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(windows::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

} // namespace os
