// velmaron-compose: writes the Velmaron soundtrack, an S3M module, to a file; with --report,
// measures it (or another module) and draws its spectrograms.
#include "compose.h"
#include "report.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void usage(std::FILE* to) {
    std::fputs("Usage: velmaron-compose [-o FILE] [--report DIR [--module FILE]]\n"
               "Composes the Velmaron soundtrack and writes it as a Scream Tracker 3 module.\n"
               "The output is the same, byte for byte, on every run and every machine.\n"
               "\n"
               "  -o FILE        write to FILE (default: velmaron.000; with --report, only when\n"
               "                 given)\n"
               "  --report DIR   measure the module: render it with libopenmpt and libxmp at\n"
               "                 44.1 kHz, print its figures (vibrato depth, register, stereo\n"
               "                 correlation, band energies, the arc and the ending, peak, RMS,\n"
               "                 channels, orders, length) and write them to DIR/report.txt, with\n"
               "                 spectrograms of the whole song and of each section as PNG files\n"
               "  --module FILE  with --report: measure FILE instead of the composed soundtrack\n"
               "  -h, --help     show this help\n",
               to);
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

} // namespace

int main(int argc, char** argv) {
    std::string out, report, input;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--report") && i + 1 < argc) {
            report = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--module") && i + 1 < argc) {
            input = argv[++i];
            continue;
        }
        std::fprintf(stderr, "velmaron-compose: unknown argument '%s'\n", argv[i]);
        usage(stderr);
        return 2;
    }
    if (!input.empty() && report.empty()) {
        std::fputs("velmaron-compose: --module needs --report\n", stderr);
        usage(stderr);
        return 2;
    }
    if (out.empty() && report.empty()) out = "velmaron.000";
    try {
        std::vector<uint8_t> bytes;
        if (!input.empty()) {
            if (!read_file(input, bytes)) {
                std::fprintf(stderr, "velmaron-compose: cannot read %s\n", input.c_str());
                return 1;
            }
        } else {
            bytes = soundtrack::compose_bytes();
        }
        if (!out.empty()) {
            std::ofstream f(out, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
            f.close();
            if (!f) {
                std::fprintf(stderr, "velmaron-compose: cannot write %s\n", out.c_str());
                return 1;
            }
        }
        if (!report.empty()) {
            std::string error;
            if (!soundtrack::write_report(bytes, report, std::cout, error)) {
                std::fprintf(stderr, "velmaron-compose: %s\n", error.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-compose: %s\n", e.what());
        return 1;
    }
    return 0;
}
