// Helpers of the recorder's tests: temporary folders, files read whole, PNG pictures read
// back, and velmaron-capture run as a child process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture_test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// False when the file is no readable PNG.
bool ReadPng(const std::string& path, Picture& picture);

struct Outcome {
    int exit_code = -1;
    std::string out; // standard output
    std::string err; // standard error
};
// Runs velmaron-capture with `args` in the folder `cwd`.
Outcome RunCapture(const std::vector<std::string>& args, const std::string& cwd);
// Runs any program, found on PATH, and returns what it wrote.
Outcome RunProgram(const std::vector<std::string>& args);

// The folder with the generated data files, and whether both are there.
std::string DataDir();
bool HaveData();

} // namespace capture_test
