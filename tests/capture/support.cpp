/*
 * Gives the capture tests a folder to write in, a way to start programs, and readers for the files
 * those programs leave behind. RunCapture and RunProgram both end in Spawn and differ in the
 * command line and folder they hand it. The file readers throw nothing for a file that cannot be
 * opened but return an empty string or false, so a test has to assert on the result.
 */
#include "support.h"

#include "child_run.h"

#include "os/files.h"

#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace capture_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    path_ = os::MakeTempFolder((fs::temp_directory_path() / "capture-test-").string());
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool ReadPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two calls because PNG_IMAGE_SIZE and the final read both go by it: three
    // bytes a pixel, whatever the file stores.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // Bytes 0x12, 0x34, 0x56 become 0x123456.
        picture.pixels[i] =
            static_cast<uint32_t>(rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2]);
    }
    return true;
}

Outcome RunCapture(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> all = {VELMARON_CAPTURE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(all, cwd);
}

Outcome RunProgram(const std::vector<std::string>& args) {
    return Spawn(args, {});
}

std::string DataDir() {
    return VELMARON_DATA_DIR;
}

bool HaveData() {
    return FileExists(DataDir() + "/velmaron.000") && FileExists(DataDir() + "/velmaron.001");
}

} // namespace capture_test
