// What the build's writers of the page's scripts (layout_js.cpp, timeline_js.cpp) share: one
// output file named on the command line, and the script's frame, a comment and then a single
// frozen global, which works as a classic script and as a module import alike.
#pragma once

#include <cstdio>

namespace web {

// Writes the file named by the only argument: `comment` (whole lines), then
// `globalThis.<global> = Object.freeze({`, what `members(out)` writes, and `});`. Returns the
// program's exit code: 0, 64 for a wrong command line, 73 when the file cannot be made, 74
// when it could not be written whole.
template <class Members>
int WriteFrozenGlobal(int argc, char** argv, const char* program, const char* comment,
                      const char* global, Members members) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.js\n", program);
        return 64;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, argv[1]);
        return 73;
    }
    std::fprintf(out, "%sglobalThis.%s = Object.freeze({\n", comment, global);
    members(out);
    std::fprintf(out, "});\n");
    return std::fclose(out) == 0 ? 0 : 74;
}

} // namespace web
