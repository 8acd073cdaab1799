// A child for the operating-system layer's tests: what it was given, told back on standard
// error through the layer's own writes (bytes as they are, on every system).
#include "os/files.h"

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "copy") {
        char buffer[4096];
        for (int64_t n; (n = os::Read(0, buffer, sizeof buffer)) > 0;) {
            if (os::Write(2, buffer, static_cast<size_t>(n)) != n) return 1;
        }
        return 0;
    }
    if (mode != "args") return 2;
    std::string told;
    for (int i = 2; i < argc; ++i) {
        told += std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
    }
    return os::Write(2, told.data(), told.size()) == static_cast<int64_t>(told.size()) ? 0 : 1;
}
