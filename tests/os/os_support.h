// What the operating-system layer's tests share: a fresh folder, whole files written and read
// as bytes, and the probe program the child tests start.
#pragma once

#include "os/files.h"
#include "os/process.h"
#include "os/program.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace os_test {

namespace fs = std::filesystem;

class Folder {
  public:
    Folder() : path_(os::MakeTempFolder((fs::temp_directory_path() / "os-test-").string())) {}
    ~Folder() {
        std::error_code ec;
        fs::remove_all(fs::path(path_), ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(fs::path(path), std::ios::binary) << text;
}

inline void Write(const std::string& path, const std::string& text, fs::perms perms) {
    WriteText(path, text);
    fs::permissions(fs::path(path), perms);
}

inline std::string Read(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The probe beside the test program: `args` writes its arguments to standard error, each as
// its length, a colon and itself on a line; `exit N` ends with N; `copy` copies its standard
// input to standard error; `terminal` ends with 0 when its standard error is a terminal.
inline std::string Probe() {
    const std::string self = os::ProgramPath();
    return os::FindProgram(self.substr(0, self.find_last_of("/\\") + 1) + "os_child_probe");
}

} // namespace os_test
