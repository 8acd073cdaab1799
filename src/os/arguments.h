// The program's command line and the names it carries as UTF-8, whatever the system's own
// forms: Windows gives main() its arguments in the code page of the moment, and reads a
// std::filesystem path made from a plain string in it too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace os {

// The arguments main() was given, program name first, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// The path a UTF-8 name stands for, and the UTF-8 name of a path.
inline std::filesystem::path PathOf(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string NameOf(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

} // namespace os
