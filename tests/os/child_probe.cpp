// A child for the operating-system layer's tests: what it was given, told back on standard
// error through the layer's own writes (bytes as they are, on every system).
#include "os/arguments.h"
#include "os/files.h"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::Arguments(argc, argv);
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
    if (mode == "terminal") return os::ErrorIsTerminal() ? 0 : 1;
    if (mode == "copy") {
        char buffer[4096];
        for (int64_t n; (n = os::Read(0, buffer, sizeof buffer)) > 0;) {
            if (os::Write(2, buffer, static_cast<size_t>(n)) != n) return 1;
        }
        return 0;
    }
    if (mode != "args") return 2;
    std::string told;
    for (size_t i = 2; i < args.size(); ++i) {
        told += std::to_string(args[i].size()) + ":" + args[i] + "\n";
    }
    return os::Write(2, told.data(), told.size()) == static_cast<int64_t>(told.size()) ? 0 : 1;
}
