// Shared by the fuzz targets: a scratch folder of the process's own in which each input is
// written to a file, because the program reads its data through real file descriptors, and a
// fresh emulated PC on the headless host for every input.
#pragma once

#include "demo/program.h"
#include "host/headless.h"
#include "pc/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fuzz {

// A folder under the system's temporary folder, removed when the process exits normally.
class Scratch {
  public:
    static Scratch& get() {
        static Scratch scratch;
        return scratch;
    }
    const std::filesystem::path& path() const { return path_; }

    // Writes `size` bytes as the file `name` in the folder, replacing what was there; returns
    // its path.
    std::string write(const std::string& name, const uint8_t* data, size_t size) const {
        const std::string file = (path_ / name).string();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        return file;
    }

  private:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmaron-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};

// The machine booted afresh on a new headless host, with the demo's globals back at 0 and the
// scratch folder as the only place plain file names are found in.
inline std::unique_ptr<host::HeadlessHost> Boot(size_t heap_budget) {
    auto host = std::make_unique<host::HeadlessHost>();
    pc::MachineConfig config;
    config.heap_budget = heap_budget;
    config.data_dirs = {Scratch::get().path().string()};
    pc::boot(*host, {}, config);
    ResetProgramState();
    return host;
}

} // namespace fuzz
