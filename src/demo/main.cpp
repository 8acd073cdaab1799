// The velmaron program: the demo on the SDL host, in a window with the keyboard and sound
// device. Every argument goes to the demo, which takes what it knows and ignores the rest.
#include "demo/program.h"
#include "demo/standard_files.h"
#include "host/sdl_host.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    demo::OpenStandardFiles();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return host::RunWithSdl([&args](pc::Host& host) { return RunProgram(host, args); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron: %s\n", e.what());
        return 1;
    }
}
