#include "os/arguments.h"

namespace os {

std::vector<std::string> Arguments(int argc, char** argv) {
    // The bytes as the caller gave them, which a UTF-8 system has in UTF-8.
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace os
