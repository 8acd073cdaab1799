// The whole program on broken, short, strange or unreadable data files, each run in a fresh
// sandbox that holds only the case's files. Every case ends in one defined way, its console
// lines and exit code exact; the run leaves the working folder as the case made it, creates
// nothing anywhere else, and keeps no descriptor open.
//
// Outcomes:
// - A music file the kit cannot open (missing, a folder, a FIFO, a device, unreadable, larger
//   than any module) or read whole, or a library file that cannot be opened (the same) or
//   whose directory is short, stops the program before the first effect with the kit's
//   error line and exit code 1; a header
//   without "SCRM" with "Error: Corrupted music file!" and code 1; a module of more than 14
//   channels with the kit's channel error and code 1. Read-only files are enough.
// - Everything the library reader meets once its directory is in (member offsets past the end
//   or negative, N above 128, names whose length byte is above 12, members missing or
//   present twice) only gives the lookup warnings, short reads or a pending file-error code:
//   the show runs on whatever the reads delivered and ends with the closing text and code 0.
// - A module the player loads although parts of it are missing or garbage plays as it can;
//   eight key presses lead through the show to the closing text whatever the clock does. A
//   song that ends before the show holds the effect in progress until a key ends it.
#include "sandbox.h"

#include "s3m.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

namespace {

using reliability::Bytes;
using reliability::ClosingText;
using reliability::Concat;
using reliability::DuplicateWarning;
using reliability::MissingWarning;
using reliability::Sandbox;

// The soundtrack and library the build made.
Bytes BuildFile(const char* name) {
    return reliability::ReadBytes(reliability::fs::path(VELMARON_DATA_DIR) / name);
}

// A small module that plays: its sample makes the file longer than the 1084-byte header read.
Bytes Module(int channels, int orders = 2) {
    s3m::Module m = s3m::minimal_module(channels, orders);
    s3m::Instrument& tone = m.instruments.at(0);
    tone.data.resize(2048);
    for (size_t i = 0; i < tone.data.size(); ++i) tone.data[i] = (i / 16) % 2 ? -48 : 48;
    tone.loop_end = static_cast<uint32_t>(tone.data.size());
    return s3m::write(m);
}

uint16_t U16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Where an S3M file keeps its pattern parapointers.
size_t PatternPointers(const Bytes& s3m) {
    return 0x60 + U16(s3m, 0x20) + 2 * size_t{U16(s3m, 0x22)};
}

// Every pattern's packed cells replaced by bytes of a fixed-seed generator, lengths kept.
Bytes GarbagePatterns(Bytes s3m) {
    std::mt19937 random(20240601);
    const size_t pointers = PatternPointers(s3m);
    for (size_t p = 0; p < U16(s3m, 0x24); ++p) {
        const size_t at = size_t{U16(s3m, pointers + 2 * p)} * 16;
        const size_t length = U16(s3m, at);
        for (size_t i = at + 2; i < at + length && i < s3m.size(); ++i) {
            s3m[i] = static_cast<uint8_t>(random());
        }
    }
    return s3m;
}

// Every pattern's parapointer past the end of the file.
Bytes PatternsPastTheEnd(Bytes s3m) {
    const size_t pointers = PatternPointers(s3m);
    for (size_t p = 0; p < U16(s3m, 0x24); ++p) Put16(s3m, pointers + 2 * p, 0xFFFF);
    return s3m;
}

// Every pattern claiming the largest packed length there is.
Bytes PatternsOverlong(Bytes s3m) {
    const size_t pointers = PatternPointers(s3m);
    for (size_t p = 0; p < U16(s3m, 0x24); ++p) {
        Put16(s3m, size_t{U16(s3m, pointers + 2 * p)} * 16, 0xFFFF);
    }
    return s3m;
}

Bytes Truncated(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

Bytes WithMagic(Bytes b, const char* magic) {
    std::memcpy(b.data() + 44, magic, 4);
    return b;
}

// Library files: N, 129 slots of 21 bytes, then the members in the order given.
struct Slot {
    int index;
    std::string name;
    Bytes data;
    int length = -1; // the name length byte; -1 for the name's own length
};

constexpr size_t kDirectory = 2 + 129 * 21;
constexpr uint32_t kMember = 65536;

Bytes Library(uint16_t n, const std::vector<Slot>& slots) {
    Bytes file(kDirectory, 0);
    Put16(file, 0, n);
    for (const Slot& s : slots) {
        const size_t at = 2 + 21 * static_cast<size_t>(s.index);
        file[at] = static_cast<uint8_t>(s.length >= 0 ? s.length : static_cast<int>(s.name.size()));
        for (size_t i = 0; i < s.name.size() && i < 12; ++i) {
            file[at + 1 + i] = static_cast<uint8_t>(s.name[i]);
        }
        Put32(file, at + 13, static_cast<uint32_t>(file.size()));
        Put32(file, at + 17, static_cast<uint32_t>(s.data.size()));
        file.insert(file.end(), s.data.begin(), s.data.end());
    }
    return file;
}

Bytes Member(uint8_t seed) {
    Bytes b(kMember);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// The four members the show reads, in slots `first` to `first + 3`.
std::vector<Slot> Members(int first = 0) {
    return {{first, "tunnel.tab", Member(1)},
            {first + 1, "voxel.mp", Member(2)},
            {first + 2, "voxel.mt", Member(3)},
            {first + 3, "thing.tab", Member(4)}};
}

Bytes GoodLibrary() {
    return Library(3, Members());
}

void SetOffset(Bytes& library, int slot, int32_t offset) {
    Put32(library, 2 + 21 * static_cast<size_t>(slot) + 13, static_cast<uint32_t>(offset));
}

Bytes WithOffsets(int32_t offset) {
    Bytes b = GoodLibrary();
    for (int slot = 0; slot < 4; ++slot) SetOffset(b, slot, offset);
    return b;
}

const std::vector<std::string> kErrorFileMissing = {"MIDAS Error: File does not exist"};

struct BadInput {
    const char* name;
    std::function<void(const Sandbox&)> files;
    std::vector<std::string> lines;
    int code;
};

// The good files, then the case's change.
std::function<void(const Sandbox&)> Music(std::function<Bytes()> music) {
    return [music](const Sandbox& box) {
        box.write("velmaron.000", music());
        box.write("velmaron.001", GoodLibrary());
    };
}
std::function<void(const Sandbox&)> Lib(std::function<Bytes()> library) {
    return [library](const Sandbox& box) {
        box.write("velmaron.000", Module(4));
        box.write("velmaron.001", library());
    };
}

// Eight well-spaced key presses, one for each effect or phase, lead from the first effect to
// the closing text; a run that hangs all the same is broken off by the deadline, which ends it
// as Ctrl-Break does and fails its case.
void ScriptKeys(host::HeadlessHost& host) {
    for (int i = 1; i <= 8; ++i) host.add_key(0.75 * i, 0x39, ' ');
    host.set_deadline(60.0);
}

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

void ExpectCase(const BadInput& c, const reliability::Outcome& out,
                const reliability::Snapshot& made) {
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(reliability::Names(out.work), reliability::Names(made))
        << "the run added or removed files in its working folder";
    EXPECT_TRUE(out.work == made) << "the run changed a file of its working folder";
    EXPECT_EQ(out.root, std::vector<std::string>{"work"}) << "the run created files outside it";
    EXPECT_EQ(out.descriptors_left, 0);
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {
  protected:
    void TearDown() override { KitSetDefaults({}); }
};

TEST_P(BadInputTest, EndsInItsDefinedWayAndTouchesNothingButItsOwnFiles) {
    const BadInput& c = GetParam();
    Sandbox box;
    c.files(box);
    const reliability::Snapshot made = reliability::Snap(box.work());
    host::HeadlessHost host;
    ScriptKeys(host);
    const reliability::Outcome out = reliability::Run(host, box, box.config());
    ExpectCase(c, out, made);
    reliability::ExpectExitChainRan(host);
}

INSTANTIATE_TEST_SUITE_P(
    MusicFile, BadInputTest,
    ::testing::Values(
        BadInput{"Missing", [](const Sandbox& box) { box.write("velmaron.001", GoodLibrary()); },
                 kErrorFileMissing, 1},
        BadInput{
            "Empty", Music([] { return Bytes{}; }), {"MIDAS Error: Unexpected end of file"}, 1},
        BadInput{"OneByteShortOfTheHeader",
                 Music([] { return Truncated(Module(4), 1083); }),
                 {"MIDAS Error: Unexpected end of file"},
                 1},
        BadInput{"BadMagic",
                 Music([] { return WithMagic(Module(4), "SCRX"); }),
                 {"Error: Corrupted music file!"},
                 1},
        BadInput{"MagicInLowerCase",
                 Music([] { return WithMagic(Module(4), "scrm"); }),
                 {"Error: Corrupted music file!"},
                 1},
        BadInput{"FourteenChannelsPlay", Music([] { return Module(14); }), ClosingText(), 0},
        BadInput{"FifteenChannels",
                 Music([] { return Module(15); }),
                 {"MIDAS Error: Sound Device channels not open"},
                 1},
        BadInput{"ThirtyTwoChannels",
                 Music([] { return Module(32); }),
                 {"MIDAS Error: Sound Device channels not open"},
                 1},
        BadInput{"ModuleCutAfterTheHeaderRead", Music([] { return Truncated(Module(4), 1084); }),
                 ClosingText(), 0},
        BadInput{"SoundtrackCutAfterTheHeaderRead",
                 Music([] { return Truncated(BuildFile("velmaron.000"), 1084); }), ClosingText(),
                 0},
        BadInput{"GarbagePatterns", Music([] { return GarbagePatterns(Module(4, 8)); }),
                 ClosingText(), 0},
        BadInput{"GarbagePatternsOfTheSoundtrack",
                 Music([] { return GarbagePatterns(BuildFile("velmaron.000")); }), ClosingText(),
                 0},
        BadInput{"PatternsPastTheEnd", Music([] { return PatternsPastTheEnd(Module(4, 8)); }),
                 ClosingText(), 0},
        BadInput{"PatternsOverlong", Music([] { return PatternsOverlong(Module(4, 8)); }),
                 ClosingText(), 0},
        BadInput{"ZerosWithTheMagic",
                 Music([] { return WithMagic(Bytes(2000, 0), "SCRM"); }),
                 {"MIDAS Error: Module is corrupted"},
                 1},
        BadInput{"AFolder",
                 [](const Sandbox& box) {
                     box.folder("velmaron.000");
                     box.write("velmaron.001", GoodLibrary());
                 },
                 kErrorFileMissing, 1},
        // Opening a FIFO nobody writes to would wait for ever; it is refused as a folder is.
        BadInput{"AFifo",
                 [](const Sandbox& box) {
                     ::mkfifo((box.work() / "velmaron.000").c_str(), 0644);
                     box.write("velmaron.001", GoodLibrary());
                 },
                 kErrorFileMissing, 1},
        // A device that reads zeros for ever is no file either.
        BadInput{"ADevice",
                 [](const Sandbox& box) {
                     reliability::fs::create_symlink("/dev/zero", box.work() / "velmaron.000");
                     box.write("velmaron.001", GoodLibrary());
                 },
                 kErrorFileMissing, 1},
        // A file larger than any module is refused from its size, before it is read: read,
        // it would be found corrupted.
        BadInput{"LargerThanAnyModule",
                 [](const Sandbox& box) {
                     box.write("velmaron.000", Module(4));
                     reliability::fs::resize_file(box.work() / "velmaron.000",
                                                  kKitModuleSizeMax + 1);
                     box.write("velmaron.001", GoodLibrary());
                 },
                 {"MIDAS Error: Out of conventional memory"},
                 1}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LibraryFile, BadInputTest,
    ::testing::Values(
        BadInput{"Missing", [](const Sandbox& box) { box.write("velmaron.000", Module(4)); },
                 kErrorFileMissing, 1},
        BadInput{"Empty", Lib([] { return Bytes{}; }), kErrorFileMissing, 1},
        BadInput{"OneByteShortOfTheDirectory",
                 Lib([] { return Truncated(GoodLibrary(), kDirectory - 1); }), kErrorFileMissing,
                 1},
        BadInput{"AFolder",
                 [](const Sandbox& box) {
                     box.write("velmaron.000", Module(4));
                     box.folder("velmaron.001");
                 },
                 kErrorFileMissing, 1},
        BadInput{"AFifo",
                 [](const Sandbox& box) {
                     box.write("velmaron.000", Module(4));
                     ::mkfifo((box.work() / "velmaron.001").c_str(), 0644);
                 },
                 kErrorFileMissing, 1},
        // The reads of the first effect come up short; the pending code then holds back
        // every warning until the main body takes it.
        BadInput{"TheDirectoryAlone", Lib([] { return Truncated(GoodLibrary(), kDirectory); }),
                 ClosingText(), 0},
        BadInput{"MembersCutShort",
                 Lib([] { return Truncated(GoodLibrary(), kDirectory + 3 * kMember + 100); }),
                 ClosingText(), 0},
        BadInput{"AnEmptyDirectory", Lib([] { return Library(0, {}); }),
                 Concat({MissingWarning("tunnel.tab"), ClosingText()}), 0},
        BadInput{"OffsetsPastTheEnd", Lib([] { return WithOffsets(0x7FFFFFFF); }), ClosingText(),
                 0},
        BadInput{"OffsetsNegative", Lib([] { return WithOffsets(-1); }), ClosingText(), 0},
        BadInput{"OffsetsMostNegative", Lib([] { return WithOffsets(INT32_MIN); }), ClosingText(),
                 0},
        // A short read in the first effect hides the missing warning of the second.
        BadInput{"OneOffsetPastTheEndThenAMissingMember", Lib([] {
                     std::vector<Slot> slots = Members();
                     slots[2].name = "voxel.mx";
                     Bytes b = Library(3, slots);
                     SetOffset(b, 0, static_cast<int32_t>(b.size()));
                     return b;
                 }),
                 ClosingText(), 0},
        BadInput{"NAbove128FindsTheLastSlot", Lib([] { return Library(0xFFFF, Members(125)); }),
                 ClosingText(), 0},
        BadInput{"N129FindsTheLastSlot", Lib([] { return Library(129, Members(125)); }),
                 ClosingText(), 0},
        // Every lookup fails and the reads go on from where the file stands: the fifth read
        // meets the end of the file, and its pending code holds back the last two warnings.
        BadInput{"NameLengthsAbove12", Lib([] {
                     std::vector<Slot> slots = Members();
                     const int lengths[] = {13, 100, 200, 255};
                     for (int i = 0; i < 4; ++i) slots[static_cast<size_t>(i)].length = lengths[i];
                     return Library(3, slots);
                 }),
                 Concat({MissingWarning("tunnel.tab"), MissingWarning("voxel.mp"),
                         MissingWarning("voxel.mt"), MissingWarning("tunnel.tab"),
                         MissingWarning("voxel.mp"), ClosingText()}),
                 0},
        BadInput{"AMemberMissing", Lib([] {
                     std::vector<Slot> slots = Members();
                     slots.pop_back();
                     return Library(2, slots);
                 }),
                 Concat({MissingWarning("thing.tab"), ClosingText()}), 0},
        BadInput{"AMemberBeyondSlotN", Lib([] { return Library(2, Members()); }),
                 Concat({MissingWarning("thing.tab"), ClosingText()}), 0},
        BadInput{
            "AMemberTwice", Lib([] {
                std::vector<Slot> slots = Members();
                slots.push_back({4, "tunnel.tab", Member(9)});
                return Library(4, slots);
            }),
            Concat({DuplicateWarning("tunnel.tab"), DuplicateWarning("tunnel.tab"), ClosingText()}),
            0}),
    [](const auto& p) { return std::string(p.param.name); });

// The program does not watch for the end of the song: a song that ends before the show's
// clock values are reached holds the effect in progress, the clock standing at the song's last
// row, until a key ends it. Here no key comes, and the test's deadline breaks the run off.
TEST(ShortSongTest, HoldsTheEffectWhoseEndLiesPastTheSongUntilAKey) {
    Sandbox box;
    box.write("velmaron.000", Module(4, 2));
    box.write("velmaron.001", GoodLibrary());
    host::HeadlessHost host;
    constexpr double kDeadline = 40.0; // the song lasts 2 x 64 rows of 0.12 s
    host.set_deadline(kDeadline);
    const reliability::Outcome out = reliability::Run(host, box, box.config());
    EXPECT_EQ(out.lines, std::vector<std::string>{"^C"});
    EXPECT_EQ(out.code, 255);
    EXPECT_EQ(MusicPos, 1);
    EXPECT_EQ(MusicRow, 63);
    EXPECT_GE(host.now(), kDeadline);
    reliability::ExpectExitChainRan(host);
}

// Files whose permissions keep the program out, or let it only read. Root reads and writes
// them all the same, so the run happens in a forked child that, when the test runs as root,
// has first given up root's rights for those of user nobody; the child reports its console
// lines through a pipe and its exit code as its own.
struct Permissions {
    const char* name;
    const char* file;
    unsigned mode;
    std::vector<std::string> lines;
    int code;
};

void PrintTo(const Permissions& c, std::ostream* os) {
    *os << c.name;
}

class PermissionsTest : public ::testing::TestWithParam<Permissions> {};

TEST_P(PermissionsTest, EndsInItsDefinedWayAsAnUnprivilegedUser) {
    const Permissions& c = GetParam();
    Sandbox box;
    box.write("velmaron.000", Module(4));
    box.write("velmaron.001", GoodLibrary());
    box.chmod(c.file, c.mode);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    // The child must reach the sandbox, and may create nothing in it.
    if (root) {
        reliability::fs::permissions(box.root(), reliability::fs::perms(0755));
        reliability::fs::permissions(box.work(), reliability::fs::perms(0755));
    }
    const reliability::Snapshot made = reliability::Snap(box.work());

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(100);
        }
        host::HeadlessHost host;
        ScriptKeys(host);
        const int code = RunProgram(host, {}, box.config());
        std::string text;
        for (const std::string& line : host.lines()) text += line + "\n";
        if (::write(pipe_fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::_exit(101);
        }
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot give up root's rights here";

    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_TRUE(reliability::Snap(box.work()) == made) << "the run changed its working folder";
    std::vector<std::string> root_names;
    for (const auto& e : reliability::fs::directory_iterator(box.root())) {
        root_names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(root_names, std::vector<std::string>{"work"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, PermissionsTest,
    ::testing::Values(Permissions{"MusicFileUnreadable", "velmaron.000", 0, kErrorFileMissing, 1},
                      Permissions{"LibraryFileUnreadable", "velmaron.001", 0, kErrorFileMissing, 1},
                      // The library is only read, so it is opened for reading only.
                      Permissions{"LibraryFileReadOnly", "velmaron.001", 0444, ClosingText(), 0},
                      Permissions{"MusicFileReadOnly", "velmaron.000", 0444, ClosingText(), 0}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
