// Whole runs of the program on files it should refuse or survive: a sandbox folder that holds
// nothing but the run's working folder, snapshots that show what a run left behind, the run
// itself on the headless host, and the state the exit chain must leave (library closed, sound
// kit shut down, no descriptor left open).
#pragma once

#include "data/libfile.h"
#include "data/music.h"
#include "demo/program.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"
#include "soundkit/kit_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace reliability {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every entry below a folder, by relative path: a file's bytes and mode, or a folder's mode.
struct Entry {
    bool folder = false;
    unsigned mode = 0;
    Bytes bytes;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// The file's bytes; empty or cut short where it cannot be read to the end. A file of /proc
// fails its read with ESRCH when its process ends meanwhile, which the stream would throw.
inline Bytes ReadBytes(const fs::path& path) {
    Bytes bytes;
    std::ifstream in(path, std::ios::binary);
    char buffer[4096];
    try {
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
            bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    } catch (const std::ios_base::failure&) {
    }
    return bytes;
}

inline Snapshot Snap(const fs::path& root) {
    Snapshot snap;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Entry e;
        e.folder = S_ISDIR(st.st_mode);
        e.mode = st.st_mode & 07777;
        // A file a case made unreadable is read through a mode that lets its owner read it,
        // then given its own mode back. A FIFO, a device or a link is not read: it could
        // block or never end.
        if (S_ISREG(st.st_mode)) {
            if ((st.st_mode & S_IRUSR) == 0) ::chmod(it->path().c_str(), st.st_mode | S_IRUSR);
            e.bytes = ReadBytes(it->path());
            ::chmod(it->path().c_str(), st.st_mode & 07777);
        }
        snap[fs::relative(it->path(), root).string()] = std::move(e);
    }
    return snap;
}

inline std::vector<std::string> Names(const Snapshot& snap) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : snap) names.push_back(name);
    return names;
}

// Descriptors the process holds open.
inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A fresh folder `root` under the system's temporary folder holding only the working folder
// `work`, which is the current folder while the sandbox lives. HOME and TMPDIR point into the
// root, so a file the program created anywhere it might write shows up in the root's listing.
class Sandbox {
  public:
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "velmaron-reliability-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        root_ = pattern;
        work_ = root_ / "work";
        fs::create_directory(work_);
        previous_ = fs::current_path();
        fs::current_path(work_);
        for (const char* name : {"HOME", "TMPDIR"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::setenv(name, root_.c_str(), 1);
        }
    }
    ~Sandbox() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::current_path(previous_);
        std::error_code ec;
        // A file without permissions is still removed: its folder is writable.
        fs::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& root() const { return root_; }
    const fs::path& work() const { return work_; }

    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(work_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    void folder(const std::string& name) const { fs::create_directory(work_ / name); }
    void chmod(const std::string& name, unsigned mode) const {
        ::chmod((work_ / name).c_str(), mode);
    }

    // The configuration under which the program finds its files in the working folder only.
    pc::MachineConfig config(size_t heap_budget = pc::heap::kDefaultBudget) const {
        pc::MachineConfig c;
        c.heap_budget = heap_budget;
        c.data_dirs = {work_.string()};
        return c;
    }

  private:
    fs::path root_;
    fs::path work_;
    fs::path previous_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a run of the program leaves behind: its exit code, its console lines, and the
// sandbox as the run left it.
struct Outcome {
    int code = -1;
    std::vector<std::string> lines;
    Snapshot work;                 // the working folder
    std::vector<std::string> root; // names in the sandbox root
    int descriptors_left = 0;      // descriptors opened by the run and still open
};

inline Outcome Run(host::HeadlessHost& host, const Sandbox& box, const pc::MachineConfig& config,
                   std::vector<std::string> args = {}) {
    Outcome out;
    const int before = OpenDescriptors();
    out.code = RunProgram(host, std::move(args), config);
    out.descriptors_left = OpenDescriptors() - before;
    out.lines = host.lines();
    out.work = Snap(box.work());
    out.root.clear();
    for (const auto& e : fs::directory_iterator(box.root())) {
        out.root.push_back(e.path().filename().string());
    }
    return out;
}

// The exit chain ran to its end: the music unit's exit procedure closed the library file and
// shut the sound kit down, which stopped the music and closed the sound device.
inline void ExpectExitChainRan(const host::HeadlessHost& host) {
    EXPECT_FALSE(pc::dos::IsOpen(LibFile)) << "library file left open";
    const soundkit::State& kit = soundkit::Kit();
    EXPECT_EQ(kit.playing, nullptr) << "music still playing";
    EXPECT_FALSE(kit.device) << "sound device left open";
    EXPECT_FALSE(kit.timer) << "kit timer left running";
    EXPECT_EQ(kit.channels, 0);
    EXPECT_TRUE(kit.files.empty());
    EXPECT_FALSE(host.audio_open()) << "host audio left open";
    EXPECT_EQ(pc::GetExitProc(), nullptr) << "exit chain not run to its end";
}

// Expected console lines.
inline std::vector<std::string> ClosingText() {
    return {std::begin(kClosingText), std::end(kClosingText)};
}
inline std::vector<std::string> MissingWarning(const std::string& name) {
    return {"WARNING: in GetLibFile()...", "File " + name + " does not exist in library!", ""};
}
inline std::vector<std::string> DuplicateWarning(const std::string& name) {
    return {"WARNING: in GetLibFile()...", "File " + name + " has a duplicate!",
            "Using first one...", ""};
}
inline std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace reliability
