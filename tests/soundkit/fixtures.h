// Fixtures for the sound kit's and the music unit's tests: a fresh working folder that holds
// the files of a run, playable S3M modules made with the shared writer, library files laid
// out byte by byte, and a headless host that runs in real time for the paths that differ.
#pragma once

#include "demo/program.h"
#include "host/headless.h"
#include "os/files.h"
#include "pc/machine.h"
#include "s3m.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kit_testing {

using Bytes = std::vector<uint8_t>;

// A fresh temporary folder, the working folder while the object lives.
class TempWorkDir {
  public:
    TempWorkDir() {
        const std::string made =
            os::MakeTempFolder((std::filesystem::temp_directory_path() / "velmaron-").string());
        if (made.empty()) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = made;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempWorkDir() {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// A minimal module whose sample is long enough for the file to pass the 1084-byte header read.
inline s3m::Module PlayableModule(int channels, int orders) {
    s3m::Module m = s3m::minimal_module(channels, orders);
    s3m::Instrument& tone = m.instruments.at(0);
    tone.data.resize(2048);
    for (size_t i = 0; i < tone.data.size(); ++i) tone.data[i] = (i / 16) % 2 ? -48 : 48;
    tone.loop_end = static_cast<uint32_t>(tone.data.size());
    return m;
}

// Speed 6, tempo 125: a row lasts 6 x 2.5 / 125 = 0.12 s.
constexpr double kRowSeconds = 0.12;

// Three orders: a pattern break (C00) ends order 0 after row 16, a position jump (B02) ends
// order 1 after row 8, and order 2 plays all 64 rows, the song's last.
inline s3m::Module BreakAndJumpModule() {
    s3m::Module m = PlayableModule(4, 3);
    m.patterns[0].at(16, 1).command = s3m::cmd('C');
    m.patterns[1].at(8, 1).command = s3m::cmd('B');
    m.patterns[1].at(8, 1).info = 2;
    return m;
}

// The order position and row of that module in the n-th row it plays; after the last row the
// place stays there.
struct Place {
    uint16_t pos;
    uint16_t row;
    bool operator==(const Place&) const = default;
};
inline Place BreakAndJumpPlace(int n) {
    if (n <= 16) return {0, static_cast<uint16_t>(n)};
    if (n <= 25) return {1, static_cast<uint16_t>(n - 17)};
    if (n <= 89) return {2, static_cast<uint16_t>(n - 26)};
    return {2, 63};
}
inline std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << p.pos << ':' << p.row;
}

// One directory slot of a library file and the member it points to.
struct Slot {
    int index;
    std::string name;
    Bytes data;
    int length = -1; // the name length byte; -1 for the name's own length
};

// A library file: N, 129 slots of 21 bytes, then the members' data in the order given.
inline Bytes Library(uint16_t n, const std::vector<Slot>& slots) {
    constexpr size_t kDir = 2 + 129 * 21;
    Bytes file(kDir, 0);
    file[0] = static_cast<uint8_t>(n);
    file[1] = static_cast<uint8_t>(n >> 8);
    const auto put32 = [&file](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (const Slot& s : slots) {
        const size_t at = 2 + 21 * static_cast<size_t>(s.index);
        file[at] = static_cast<uint8_t>(s.length >= 0 ? s.length : static_cast<int>(s.name.size()));
        for (size_t i = 0; i < s.name.size() && i < 12; ++i)
            file[at + 1 + i] = static_cast<uint8_t>(s.name[i]);
        put32(at + 13, static_cast<uint32_t>(file.size()));
        put32(at + 17, static_cast<uint32_t>(s.data.size()));
        file.insert(file.end(), s.data.begin(), s.data.end());
    }
    return file;
}

// The library the effects read: the four members, 65536 bytes each.
inline Bytes DemoLibrary() {
    const Bytes member(65536, 0);
    return Library(3, {{0, "tunnel.tab", member},
                       {1, "voxel.mp", member},
                       {2, "voxel.mt", member},
                       {3, "thing.tab", member}});
}

// Runs the program in the working folder, which is the only place it finds files in.
inline int RunInFolder(host::HeadlessHost& host, const TempWorkDir& dir,
                       std::vector<std::string> args = {}) {
    pc::MachineConfig config;
    config.data_dirs = {dir.path().string()};
    return RunProgram(host, std::move(args), config);
}

// The headless host as a real-time host: the machine takes the real-time paths, while the
// clock still moves only when the machine waits and the test pulls the sound itself, as an
// audio thread would, with a queue of `latency` seconds between rendering and hearing.
class RealTimeHost : public host::HeadlessHost {
  public:
    bool virtual_time() const override { return false; }
    double audio_latency() override { return latency; }
    void audio_advance(double) override {}
    // The audio thread: the device has rendered everything up to machine time `t`.
    void pull_until(double t) { HeadlessHost::audio_advance(t); }

    double latency = 0.0;
};

// Key strokes as the keyboard gives them.
constexpr uint8_t kScanUp = 0x48, kScanDown = 0x50, kScanLeft = 0x4B, kScanRight = 0x4D;
inline void AddKeys(host::HeadlessHost& host, const std::string& keys) {
    double t = 0.05;
    for (char k : keys) {
        switch (k) {
        case 'U':
            host.add_key(t, kScanUp, 0);
            break;
        case 'D':
            host.add_key(t, kScanDown, 0);
            break;
        case 'L':
            host.add_key(t, kScanLeft, 0);
            break;
        case 'R':
            host.add_key(t, kScanRight, 0);
            break;
        case 'E':
            host.add_key(t, 0x1C, 0x0D);
            break;
        case 'X':
            host.add_key(t, 0x01, 0x1B);
            break;
        case 'T':
            host.add_key(t, 0x0F, 0x09);
            break;
        default:
            ADD_FAILURE() << "no key " << k;
        }
        t += 0.05;
    }
}

} // namespace kit_testing
