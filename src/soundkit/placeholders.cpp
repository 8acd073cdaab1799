// Temporary: lets the program link while the sound kit is being written.
#include "soundkit/soundkit.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Never returns, so the int stubs that call it need no return value. The message goes out on
// stderr before abort ends the program without flushing streams.
[[noreturn]] void NotYet(const char* what) {
    std::fprintf(stderr, "sound kit: %s is not built yet\n", what);
    std::abort();
}
} // namespace

// Weak, like the stubs below: an ordinary definition of the same function linked in takes
// precedence without a duplicate-symbol error.
__attribute__((weak)) const char* KitErrorText(int) { return "Undefined error"; }
__attribute__((weak)) void KitStartup() {}
// 1 is what the real screen returns when the choices are accepted, 0 being Esc.
__attribute__((weak)) int KitSetupScreen() { return 1; }
__attribute__((weak)) void KitInit() {}
__attribute__((weak)) void KitOpenChannels(int) {}
__attribute__((weak)) int KitAllocMem(uint32_t, void**) { NotYet("KitAllocMem"); }
__attribute__((weak)) int KitFreeMem(void*) { NotYet("KitFreeMem"); }
__attribute__((weak)) int KitFileOpen(const char*, int, KitFile**) { NotYet("KitFileOpen"); }
__attribute__((weak)) int KitFileRead(KitFile*, void*, uint32_t) { NotYet("KitFileRead"); }
__attribute__((weak)) int KitFileClose(KitFile*) { NotYet("KitFileClose"); }
__attribute__((weak)) int S3MIdentify(const uint8_t*, int16_t*) { NotYet("S3MIdentify"); }
__attribute__((weak)) int S3MLoadModule(const char*, void (*)(), KitModule**) {
    NotYet("S3MLoadModule");
}
__attribute__((weak)) void KitPlayModule(KitModule*, int) { NotYet("KitPlayModule"); }
__attribute__((weak)) int S3MGetInformation(KitModuleInfo**) { NotYet("S3MGetInformation"); }
// The error number is dropped: only the function's name is printed before the abort.
__attribute__((weak)) void KitError(int) { NotYet("KitError"); }
__attribute__((weak)) void KitClose() {}
__attribute__((weak)) void KitReset() {}
