// velmaron-pack: packs files into a library in the format of velmaron.001, or lists the
// directory of one.

#include "library.h"
#include "os/arguments.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velmaron::datagen;

void usage(std::FILE* to) {
    std::fputs("Usage: velmaron-pack -o LIBRARY FILE...\n"
               "       velmaron-pack --list LIBRARY\n"
               "The first form packs the FILEs, in the order given, into LIBRARY: a directory of\n"
               "129 slots and the files' bytes behind it. Each member is named by its file name\n"
               "(at most 12 characters, case kept). The second form prints the directory of\n"
               "LIBRARY: slot, name, offset and size of each slot that lookups examine.\n",
               to);
}

int list(const std::filesystem::path& library) {
    const std::vector<LibraryEntry> entries = read_directory(read_file(library));
    std::printf("%-4s  %-12s  %10s  %10s\n", "slot", "name", "offset", "size");
    for (const LibraryEntry& e : entries) {
        // The casts to long match %ld whatever type int32_t is on the platform.
        std::printf("%4zu  %-12s  %10ld  %10ld\n", e.slot, e.name.c_str(),
                    static_cast<long>(e.offset), static_cast<long>(e.size));
    }
    return 0;
}

// Slots follow the order of the inputs. All inputs are read and packed before the library is
// written, so an unreadable file or a name that is too long leaves an existing library as it was.
int pack(const std::filesystem::path& library, std::span<const std::string> inputs) {
    std::vector<LibraryMember> members;
    for (const std::string& input : inputs) {
        const std::filesystem::path path = os::PathOf(input);
        // Only the last path component is kept, so a/x.tab and b/x.tab clash and are refused
        // below.
        const std::string name = os::NameOf(path.filename());
        for (const LibraryMember& m : members) {
            // The format allows it, but a lookup would only ever find the first.
            if (m.name == name) throw std::runtime_error("two members named " + name);
        }
        members.push_back({name, read_file(path)});
    }
    write_file(library, pack_library(members));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all = os::Arguments(argc, argv);
    // Drops the program's name. The span only refers to the strings in all, which therefore has to
    // outlive it.
    const std::span<const std::string> args = std::span(all).subspan(1);
    try {
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            usage(stdout);
            return 0;
        }
        if (args.size() == 2 && args[0] == "--list") return list(os::PathOf(args[1]));
        // Three arguments are the least that name a library and one file, so pack never passes on
        // an empty list.
        if (args.size() >= 3 && args[0] == "-o") return pack(os::PathOf(args[1]), args.subspan(2));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-pack: %s\n", e.what());
        return 1;
    }
    // Reached only when no form matched, since each form returns and a failure inside one has
    // already exited with 1.
    usage(stderr);
    return 2;
}
