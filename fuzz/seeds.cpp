// velmaron-fuzz-seeds: writes the fuzz targets' seed corpora from the project's own files.
//
//     velmaron-fuzz-seeds DATA_DIR OUT_DIR
//
// OUT_DIR/libfile gets library files: the build's velmaron.001 cut short, and small libraries
// packed from its directory with each member cut to its first bytes, one of them with a
// member twice, one with N above 128. OUT_DIR/music gets modules: the build's velmaron.000
// cut short, and small modules from the S3M writer (a pattern break and a position jump, 14
// and 15 channels, 16-bit and stereo samples).
#include "library.h"
#include "s3m.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dg = velmaron::datagen;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMemberHead = 96;

Bytes Cut(Bytes b, size_t size) {
    if (b.size() > size) b.resize(size);
    return b;
}

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    dg::write_file(dir / name, bytes);
}

void LibrarySeeds(const fs::path& data, const fs::path& out) {
    const Bytes library = dg::read_file(data / "velmaron.001");
    Put(out, "directory-and-a-little", Cut(library, dg::kDirectorySize + 512));
    Put(out, "directory-cut", Cut(library, dg::kDirectorySize - 11));

    std::vector<dg::LibraryMember> members;
    for (const dg::LibraryEntry& e : dg::read_directory(library)) {
        const auto from = library.begin() + e.offset;
        const size_t n =
            std::min<size_t>(kMemberHead, library.size() - static_cast<size_t>(e.offset));
        members.push_back({e.name, Bytes(from, from + static_cast<std::ptrdiff_t>(n))});
    }
    Put(out, "members-cut", dg::pack_library(members));

    std::vector<dg::LibraryMember> twice = members;
    twice.push_back(members.front());
    Put(out, "member-twice", dg::pack_library(twice));

    Bytes wide = dg::pack_library(members);
    wide[0] = 0xFF;
    wide[1] = 0xFF;
    Put(out, "n-above-128", wide);
}

s3m::Module Playable(int channels, int orders) {
    s3m::Module m = s3m::minimal_module(channels, orders);
    s3m::Instrument& tone = m.instruments.at(0);
    tone.data.resize(1200);
    for (size_t i = 0; i < tone.data.size(); ++i) tone.data[i] = (i / 8) % 2 ? -40 : 40;
    tone.loop_end = static_cast<uint32_t>(tone.data.size());
    return m;
}

void MusicSeeds(const fs::path& data, const fs::path& out) {
    const Bytes soundtrack = dg::read_file(data / "velmaron.000");
    Put(out, "soundtrack-cut", Cut(soundtrack, 12288));
    Put(out, "soundtrack-header", Cut(soundtrack, 1084));

    s3m::Module jumps = Playable(4, 3);
    jumps.patterns[0].at(16, 1).command = s3m::cmd('C');
    jumps.patterns[1].at(8, 1).command = s3m::cmd('B');
    jumps.patterns[1].at(8, 1).info = 2;
    Put(out, "break-and-jump", s3m::write(jumps));
    Put(out, "channels-14", s3m::write(Playable(14, 1)));
    Put(out, "channels-15", s3m::write(Playable(15, 1)));

    s3m::Module wide = Playable(2, 1);
    s3m::Instrument& tone = wide.instruments.at(0);
    tone.sixteen_bit = true;
    tone.stereo = true;
    tone.data.resize(2 * tone.data.size(), 1000);
    tone.loop = false;
    Put(out, "stereo-16-bit", s3m::write(wide));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::puts("Usage: velmaron-fuzz-seeds DATA_DIR OUT_DIR\n"
                  "Writes the fuzz targets' seed corpora (OUT_DIR/libfile, OUT_DIR/music) from\n"
                  "velmaron.000 and velmaron.001 in DATA_DIR and from the S3M writer.");
        return 0;
    }
    if (argc != 3) {
        std::fputs("velmaron-fuzz-seeds: expected DATA_DIR OUT_DIR (see --help)\n", stderr);
        return 64;
    }
    try {
        const fs::path out = argv[2];
        fs::create_directories(out / "libfile");
        fs::create_directories(out / "music");
        LibrarySeeds(argv[1], out / "libfile");
        MusicSeeds(argv[1], out / "music");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
