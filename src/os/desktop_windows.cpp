// The parts of os/program.h that only the window program uses, on Windows.
#include "os/program.h"

#include "os/windows_common.h"

#include <mmsystem.h>

#include <mutex>

namespace os {

void TuneThread(const char* name) {
    // The system's timer ticks every 15.6 ms unless a program asks for finer ones; asked once,
    // for the rest of the process.
    static std::once_flag fine_timer;
    std::call_once(fine_timer, [] { ::timeBeginPeriod(1); });
    // The name for a debugger or profiler, where the system has the call (Windows 10 on).
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (describe != nullptr) describe(::GetCurrentThread(), windows::Wide(name).c_str());
}

std::string DisplayDrivers() {
    // SDL's own choice, its "windows" driver.
    return {};
}

void* LoadedSymbol(const char* library, const char* symbol) {
    // GetModuleHandle finds a library already loaded and never loads one.
    const HMODULE module = ::GetModuleHandleA(library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(module, symbol));
}

} // namespace os
