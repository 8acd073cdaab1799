// Writes velmaron-layout.js, the shared memory's layout as the page and the AudioWorklet read
// it, from web_layout.h. Built for WebAssembly and run under node at build time, so that the
// offsets are the ones the same compiler gives the web host, not a native compiler's.
// Usage: velmaron-layout OUTPUT.js
#include "host/web_layout.h"
#include "web/page_script.h"

#include <cstdio>
#include <iterator>

namespace {

void Object(std::FILE* out, const char* name, const host::WebLayoutName* first,
            const host::WebLayoutName* last) {
    std::fprintf(out, "  %s: Object.freeze({\n", name);
    for (const host::WebLayoutName* n = first; n != last; ++n) {
        std::fprintf(out, "    %s: %d,\n", n->name, static_cast<int>(n->value));
    }
    std::fprintf(out, "  }),\n");
}

} // namespace

int main(int argc, char** argv) {
    return web::WriteFrozenGlobal(
        argc, argv, "velmaron-layout",
        "// Written by the build from src/host/web_layout.h: do not edit.\n"
        "// The web host's shared memory as the page and the worklet read it: `ring`,\n"
        "// the sound ring's 32-bit word indices; `picture`, byte offsets into a\n"
        "// host::WebPicture. Works as a classic script and as a module import.\n",
        "VelmaronLayout", [](std::FILE* out) {
            Object(out, "ring", std::begin(host::kWebRingWordNames),
                   std::end(host::kWebRingWordNames));
            Object(out, "picture", std::begin(host::kWebPictureFields),
                   std::end(host::kWebPictureFields));
        });
}
