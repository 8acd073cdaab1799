// velmaron-soundtrack-report: measures the Velmaron soundtrack, or another S3M module, and
// draws its spectrograms (report.h). A program of its own, built only where libxmp is, so
// that composing the soundtrack and building the demo need none.
#include "compose.h"
#include "os/arguments.h"
#include "report.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Turns the command line into one call of write_report, on the bytes of a given file or of the
// freshly composed soundtrack. The exit code is 0 for success or help, 2 for a wrong command line
// and 1 when reading, composing or measuring fails. The usage text goes to standard output when
// asked for and to standard error after a mistake, so it does not mix with the report, which is
// printed to standard output.
void usage(std::FILE* to) {
    std::fputs("Usage: velmaron-soundtrack-report DIR [--module FILE]\n"
               "Measures the Velmaron soundtrack: renders it with libopenmpt and libxmp at\n"
               "44.1 kHz, prints its figures (vibrato depth, register, stereo correlation, band\n"
               "energies, the arc and the ending, peak, RMS, channels, orders, length), then,\n"
               "rendering each channel alone, the lead over the rest of the mix, flatness,\n"
               "interval shares, drum bars, leaps, loudness range, clicks and the players'\n"
               "agreement, and writes them to DIR/report.txt (DIR is made if missing), with\n"
               "spectrograms of the whole song and of each section as PNG files.\n"
               "\n"
               "  --module FILE  measure FILE, an S3M module, instead of the composed soundtrack\n"
               "  -h, --help     show this help\n",
               to);
}

// Replaces the contents of `bytes`. Binary mode matters because text mode may translate line ends
// on some platforms. An empty file counts as read and gives no bytes.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream f(os::PathOf(path), std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::Arguments(argc, argv);
    std::string dir, input;
    // Starts at 1 to pass over the program's name. Arguments are handled in order, so help wins
    // over a mistake that comes after it, but not over one before it.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            usage(stdout);
            return 0;
        }
        // Takes the next argument as it is, even one that starts with a dash. As the last
        // argument, --module has no value and falls through to the unknown-argument error.
        if (args[i] == "--module" && i + 1 < args.size()) {
            input = args[++i];
            continue;
        }
        // Only the first plain argument is the folder; a second one is reported as unknown.
        if (!args[i].starts_with('-') && dir.empty()) {
            dir = args[i];
            continue;
        }
        std::fprintf(stderr, "velmaron-soundtrack-report: unknown argument '%s'\n",
                     args[i].c_str());
        usage(stderr);
        return 2;
    }
    if (dir.empty()) {
        std::fputs("velmaron-soundtrack-report: no folder for the report\n", stderr);
        usage(stderr);
        return 2;
    }
    // Covers composing as well as measuring, since write_report lets some exceptions through.
    try {
        std::vector<uint8_t> bytes;
        if (!input.empty()) {
            if (!read_file(input, bytes)) {
                std::fprintf(stderr, "velmaron-soundtrack-report: cannot read %s\n", input.c_str());
                return 1;
            }
        } else {
            bytes = soundtrack::compose_bytes();
        }
        std::string error;
        if (!soundtrack::write_report(bytes, dir, std::cout, error)) {
            std::fprintf(stderr, "velmaron-soundtrack-report: %s\n", error.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-soundtrack-report: %s\n", e.what());
        return 1;
    }
    return 0;
}
