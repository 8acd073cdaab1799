// The parts of os/program.h that only the window program uses.
#include "os/program.h"

#include <dlfcn.h>

#include <cstdlib>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__APPLE__)
#include <pthread.h>
#endif

namespace os {
namespace {

[[maybe_unused]] bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

} // namespace

void TuneThread([[maybe_unused]] const char* name) {
#if defined(__linux__)
    // The kernel's default 50 us of timer slack would make every wake-up that much later.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    prctl(PR_SET_NAME, name);
#elif defined(__APPLE__)
    pthread_setname_np(name); // the calling thread's, on macOS
#endif
}

std::string DisplayDrivers() {
#if defined(__linux__)
    // Only the displays the environment names (and the console's), so SDL never falls back to
    // an invisible window, nor probes Wayland noisily where none runs.
    std::string drivers;
    if (EnvSet("DISPLAY")) drivers += "x11,";
    if (EnvSet("WAYLAND_DISPLAY")) drivers += "wayland,";
    drivers += "kmsdrm";
    return drivers;
#else
    // Elsewhere (macOS: cocoa) the system has one display, which SDL finds by itself.
    return {};
#endif
}

void* LoadedSymbol(const char* library, const char* symbol) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void* address = ::dlsym(handle, symbol);
    // Whoever loaded the library holds it open; this reference is dropped.
    ::dlclose(handle);
    return address;
}

} // namespace os
