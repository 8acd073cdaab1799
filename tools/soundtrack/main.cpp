// velmaron-compose: writes the Velmaron soundtrack, an S3M module, to a file. Measuring it is
// velmaron-soundtrack-report's work (report_main.cpp), so that composing needs no libxmp.
#include "compose.h"
#include "os/arguments.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Parses the arguments from left to right, composes the whole module in memory and only then opens
// the output file. The exit status is 0 after success or help, 1 when composing or writing fails,
// and 2 for an argument it does not accept.
void usage(std::FILE* to) {
    std::fputs("Usage: velmaron-compose [-o FILE]\n"
               "Composes the Velmaron soundtrack and writes it as a Scream Tracker 3 module.\n"
               "The output is the same, byte for byte, on every run and every machine.\n"
               "velmaron-soundtrack-report measures it.\n"
               "\n"
               "  -o FILE        write to FILE (default: velmaron.000)\n"
               "  -h, --help     show this help\n",
               to);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::Arguments(argc, argv);
    std::string out = "velmaron.000";
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            usage(stdout);
            return 0;
        }
        // A trailing -o with no file name fails this test and is reported below as unknown. When
        // -o is repeated, the last name wins.
        if (args[i] == "-o" && i + 1 < args.size()) {
            out = args[++i];
            continue;
        }
        std::fprintf(stderr, "velmaron-compose: unknown argument '%s'\n", args[i].c_str());
        usage(stderr);
        return 2;
    }
    try {
        // Composing comes before the open, which truncates: if it throws, an existing output file
        // keeps its contents.
        const std::vector<uint8_t> bytes = soundtrack::compose_bytes();
        std::ofstream f(os::PathOf(out), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so the one check after it catches a failed open,
        // write or flush; the stream sets flags here instead of throwing.
        f.close();
        if (!f) {
            std::fprintf(stderr, "velmaron-compose: cannot write %s\n", out.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-compose: %s\n", e.what());
        return 1;
    }
    return 0;
}
