// velmaron-mkdata: writes the four members of velmaron.001 into a folder.

#include "datagen.h"
#include "library.h"
#include "os/arguments.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void usage(std::FILE* to) {
    std::fputs("Usage: velmaron-mkdata OUTDIR\n"
               "Writes the members of the library velmaron.001 into OUTDIR, the same bytes on\n"
               "every run: tunnel.tab, voxel.mp, voxel.mt and thing.tab, 65536 bytes each.\n"
               "Pack them with velmaron-pack.\n",
               to);
}

} // namespace

// Exits with 0 after success or help, 1 when generating or writing fails, and 2 for wrong
// arguments.
int main(int argc, char** argv) {
    const std::vector<std::string> args = os::Arguments(argc, argv);
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        usage(stdout);
        return 0;
    }
    // args[0] is the program's name, so two entries mean one argument. A folder whose name starts
    // with a dash has to be given as ./-name.
    if (args.size() != 2 || args[1].starts_with('-')) {
        usage(stderr);
        return 2;
    }
    try {
        const std::filesystem::path dir = os::PathOf(args[1]);
        std::filesystem::create_directories(dir);
        // The whole list is made before the loop begins, so a failure while generating writes no
        // member.
        for (const auto& member : velmaron::datagen::make_members()) {
            velmaron::datagen::write_file(dir / member.name, member.bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-mkdata: %s\n", e.what());
        return 1;
    }
    return 0;
}
