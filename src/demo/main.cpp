// The velmaron program: the demo on the SDL host, in a window with the keyboard and sound
// device. Every argument goes to the demo, which takes what it knows and ignores the rest.
#include "demo/program.h"
#include "demo/standard_files.h"
#include "host/sdl_host.h"
#include "os/arguments.h"
#include "pc/machine.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    demo::OpenStandardFiles();
    std::vector<std::string> args = os::Arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    host::SdlOptions options;
    // While the window holds the closing text, the machine runs on, so its cursor blinks as
    // under a PC's prompt.
    options.while_held = [](pc::Host& host, double until) {
        if (pc::booted() && pc::machine().host == &host) {
            pc::idle_until(until);
        } else {
            host.wait_until(until);
        }
    };
    try {
        return host::RunWithSdl([&args](pc::Host& host) { return RunProgram(host, args); },
                                options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron: %s\n", e.what());
        return 1;
    }
}
