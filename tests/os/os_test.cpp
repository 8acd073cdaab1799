/*
 * Runs the operating-system layer through child processes, pipes, files, wake pipes and signal
 * numbers, with no need of a shell. The child tests start the probe program through StartProbe and
 * learn the outcome from the success flag of ended() or from a log file that receives the probe's
 * standard error. A probe that copies its input ends when the pipe's write end is closed, so the
 * tests close it before they wait. Tests that need files work in a temporary Folder of their own,
 * which is removed when it goes out of scope.
 */
#include "os/arguments.h"
#include "os/files.h"
#include "os/process.h"
#include "os/signals.h"
#include "os_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace os_test;

// Starts the probe with `args` after it, its standard error into `log`; false when it cannot.
bool StartProbe(os::Child& child, const std::vector<std::string>& args, int input, int log) {
    // The program comes first, as in argv, so the first of `args` reaches the probe as its mode.
    std::vector<std::string> all = {Probe()};
    all.insert(all.end(), args.begin(), args.end());
    int err = 0;
    return child.start(all, input, log, err);
}

TEST(ChildTest, AMissingProgramIsRefusedBeforeItStarts) {
    os::Child child;
    int err = 0;
    EXPECT_FALSE(child.start({"no-such-program-anywhere"}, -1, 2, err));
    // err was 0 before the call, so the reason comes from start() itself and not from the exit
    // code of a child that started and then failed.
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(child.running());
}

TEST(ChildTest, EveryArgumentArrivesAsItWasGiven) {
    ASSERT_FALSE(Probe().empty());
    // Windows hands a child one command line instead of a list, so there each argument must
    // survive being quoted and split again. The hard cases are the empty argument, quotes, and
    // backslashes that stand before a quote or at the end.
    const std::vector<std::string> cases = {
        "plain",
        "",
        "two words",
        "tab\there",
        "a \"quoted\" word",
        "\"",
        "back\\slash",
        "trailing backslash\\",
        "trailing\\\\",
        "C:\\Program Files\\",
        "slash before quote\\\"",
        "\\\\\"three\\\\\\\"",
        "semi;colon & pipe | <angle> %PATH% ^caret",
        "*?[glob]",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
    };
    Folder dir;
    const int log = os::OpenLogFile(dir / "args");
    ASSERT_GE(log, 0);
    std::vector<std::string> args = {"args"};
    std::string expected;
    for (const std::string& arg : cases) {
        args.push_back(arg);
        // Built in the probe's own format: "two words" becomes "9:two words" and the empty
        // argument "0:", so an argument that was lost or split shows. The length counts bytes,
        // which makes it 12 for the last case with its accented and Japanese letters.
        expected += std::to_string(arg.size()) + ":" + arg + "\n";
    }
    os::Child child;
    ASSERT_TRUE(StartProbe(child, args, -1, log));
    bool success = false;
    while (!child.ended(success)) {
    }
    EXPECT_TRUE(success);
    os::Close(log);
    EXPECT_EQ(Read(dir / "args"), expected);
}

TEST(ChildTest, TheExitCodeTellsSuccess) {
    struct Case {
        const char* code;
        bool success;
    } cases[] = {{"0", true}, {"3", false}, {"255", false}};
    for (const Case& c : cases) {
        os::Child child;
        ASSERT_TRUE(StartProbe(child, {"exit", c.code}, -1, 2)) << c.code;
        // The probe may have exited by now, yet running() must still be true: it changes once
        // ended() has reported the end, not at the moment the process stops.
        ASSERT_TRUE(child.running());
        EXPECT_FALSE(child.stopped());
        bool success = !c.success;
        while (!child.ended(success)) {
        }
        EXPECT_EQ(success, c.success) << c.code;
        EXPECT_FALSE(child.running());
    }
}

TEST(ChildTest, AKilledChildHasNotSucceeded) {
    os::Pipe pipe;
    ASSERT_TRUE(os::MakePipe(pipe));
    os::Child child;
    // It waits for the end of its input, which never comes.
    ASSERT_TRUE(StartProbe(child, {"copy"}, pipe.read, 2));
    // Starts as true, so the false expected at the end has to come from ended().
    bool success = true;
    EXPECT_FALSE(child.ended(success));
    // The test still holds the write end here, so the probe cannot have ended by reaching the end
    // of its input. Both ends are closed only after the kill has been seen.
    child.kill();
    while (!child.ended(success)) {
    }
    EXPECT_FALSE(success);
    os::Close(pipe.read);
    os::Close(pipe.write);
}

TEST(ChildTest, AFileOrTheNullDeviceIsNoTerminal) {
    Folder dir;
    struct Case {
        const char* what;
        int fd;
    } cases[] = {{"a file", os::OpenLogFile(dir / "log")},
                 {"the null device", os::OpenNoWait(os::kNullDevice, os::Access::Write)}};
    for (const Case& c : cases) {
        // The descriptors were opened while the table was built, so a failed open first shows
        // here.
        ASSERT_GE(c.fd, 0) << c.what;
        os::Child child;
        ASSERT_TRUE(StartProbe(child, {"terminal"}, -1, c.fd)) << c.what;
        // The probe answers through its exit code, 0 for a terminal and 1 for none, so the success
        // flag of ended() is the answer.
        bool terminal = true;
        while (!child.ended(terminal)) {
        }
        EXPECT_FALSE(terminal) << c.what;
        os::Close(c.fd);
    }
}

// The probe's `copy` reading a new pipe, writing into the file "log" of `dir`; the test holds
// the pipe's write end.
struct CopyChild {
    os::Pipe pipe;
    // Stays -1 until StartCopyChild has opened the file. The test closes it, along with the pipe's
    // write end.
    int log = -1;
    os::Child child;
};
// A failed ASSERT leaves only this function, which must return void for that. Callers wrap the
// call in ASSERT_NO_FATAL_FAILURE so that the test stops too.
void StartCopyChild(const Folder& dir, CopyChild& c) {
    ASSERT_TRUE(os::MakePipe(c.pipe));
    c.log = os::OpenLogFile(dir / "log");
    ASSERT_GE(c.log, 0);
    ASSERT_TRUE(StartProbe(c.child, {"copy"}, c.pipe.read, c.log));
    // The child reads through its own copy, so the test has no more use for this end.
    os::Close(c.pipe.read);
}

TEST(ChildTest, APipeCarriesBytesToTheChildAsTheyAre) {
    Folder dir;
    CopyChild copy;
    ASSERT_NO_FATAL_FAILURE(StartCopyChild(dir, copy));
    auto& [pipe, log, child] = copy;
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // Windows text mode would change the line ends and take 0x1a for the end of the file, so these
    // bytes show whether the pipe and the log are binary.
    const std::string text("line\nend\r\n\x1a\0zero\n", 17);
    EXPECT_EQ(os::Write(pipe.write, text.data(), text.size()), static_cast<int64_t>(text.size()));
    os::Close(pipe.write);
    child.wait();
    EXPECT_FALSE(child.running());
    os::Close(log);
    EXPECT_EQ(Read(dir / "log"), text);
}

TEST(PipeTest, AWriterThatDoesNotWaitIsToldThePipeIsFull) {
    os::Pipe pipe;
    ASSERT_TRUE(os::MakePipe(pipe));
    os::SetWaiting(pipe.write, false);
    const std::vector<char> chunk(4096, 'p');
    int64_t taken = 0;
    int64_t n = 0;
    // Bounded far above any pipe's buffer, so that a write that waited would show as a hang
    // rather than as a pass.
    for (int i = 0; i < 16384 && (n = os::Write(pipe.write, chunk.data(), chunk.size())) > 0; ++i) {
        // A write may take less than the whole chunk, so what was really taken is added up; the
        // draining below relies on this sum.
        taken += n;
    }
    // Had the loop run to its bound, n would still be positive and this would fail.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(taken, 0);
    std::vector<char> drained(static_cast<size_t>(taken));
    int64_t read = 0;
    while (read < taken) {
        // Asks for no more than is still missing. The read end still waits, so a read from the
        // emptied pipe would block while the write end is open.
        const int64_t got = os::Read(pipe.read, drained.data() + read, drained.size() - read);
        ASSERT_GT(got, 0);
        read += got;
    }
    // With the pipe emptied, the same descriptor must take bytes again.
    EXPECT_EQ(os::Write(pipe.write, chunk.data(), 1), 1);
    os::Close(pipe.read);
    os::Close(pipe.write);
}

TEST(PipeTest, AWriterThatDoesNotWaitFeedsAChildToTheLastByte) {
    Folder dir;
    CopyChild copy;
    ASSERT_NO_FATAL_FAILURE(StartCopyChild(dir, copy));
    auto& [pipe, log, child] = copy;
    os::SetWaiting(pipe.write, false);
    // Pictures' worth of bytes in writes larger than any pipe's room, as the video sink
    // writes them: a full pipe takes part of one, or nothing until the reader catches up.
    std::string sent(4 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts each block of 4096 by one. Byte 0 is 0
    // and byte 4096 is 1, so neighbouring blocks differ and a misplaced one shows.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
    for (size_t done = 0; done < sent.size();) {
        const size_t count = std::min<size_t>(sent.size() - done, 1 << 20);
        const int64_t n = os::Write(pipe.write, sent.data() + done, count);
        if (n > 0) {
            // Only the part that was taken is passed over; the next write starts at the first byte
            // still unsent.
            done += static_cast<size_t>(n);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        // The result is not needed: the loop tries the write again whether room has come or the
        // wait has run out.
        os::WaitWritable(pipe.write, 100);
    }
    os::Close(pipe.write);
    bool success = false;
    while (!child.ended(success)) {
    }
    // The probe ends with 1 when one of its own writes falls short, so this covers its output side
    // as well.
    EXPECT_TRUE(success);
    os::Close(log);
    const std::string got = Read(dir / "log");
    EXPECT_EQ(got.size(), sent.size());
    // Compared as a bool, so a mismatch does not print both four-megabyte strings.
    EXPECT_TRUE(got == sent);
}

TEST(FilesTest, BytesAreWrittenAndReadAsTheyAre) {
    Folder dir;
    const std::string bytes("a\nb\r\n\x1a\0c", 8);
    std::string temp;
    const int fd = os::MakeTempFile(dir / "bytes.", 0644, temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os::Write(fd, bytes.data(), bytes.size()), 8);
    os::Close(fd);
    EXPECT_EQ(Read(temp), bytes);
    os::Status st;
    ASSERT_TRUE(os::PathStatus(temp, st));
    EXPECT_EQ(st.size, 8);

    const int in = os::OpenNoWait(temp, os::Access::Read);
    ASSERT_GE(in, 0);
    // A read that reaches past the end gives what is there: 10 bytes asked for at offset 5 of 8
    // give 3. At offset 8, the end itself, the answer is 0 bytes and not an error.
    struct Case {
        int64_t offset;
        size_t count;
        std::string got;
    } cases[] = {{0, 3, "a\nb"}, {3, 2, "\r\n"}, {5, 10, std::string("\x1a\0c", 3)}, {8, 4, ""}};
    for (const Case& c : cases) {
        char buffer[16] = {};
        const int64_t n = os::ReadAt(in, buffer, c.count, c.offset);
        // Must stop the test before the cast below, which would turn -1 into a huge length.
        ASSERT_GE(n, 0) << c.offset;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.got) << c.offset;
    }
    char first[2] = {};
    // ReadAt leaves no mark on where Read goes on from.
    EXPECT_EQ(os::Read(in, first, 2), 2);
    EXPECT_EQ(std::string(first, 2), "a\n");
    os::Close(in);
    EXPECT_TRUE(os::RemoveFile(temp));
    EXPECT_FALSE(os::Exists(temp));
}

TEST(FilesTest, TemporaryNamesAreNewEveryTime) {
    Folder dir;
    const std::string prefix = dir / ".part.";
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string path;
        const int fd = os::MakeTempFile(prefix, os::NewFilePermissions(), path);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(os::Write(fd, "x", 1), 1);
        os::Close(fd);
        EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
        EXPECT_GE(path.size(), prefix.size() + 6) << path;
        // A name made before is never opened again: each file holds its own one byte.
        EXPECT_EQ(Read(path), "x") << path;
        // The files stay in place, so each new name is made while the earlier ones exist. A
        // repeated name would leave the set smaller than 20.
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 20u);
    const std::string folder = os::MakeTempFolder(dir / "sub.");
    ASSERT_FALSE(folder.empty());
    os::Status st;
    ASSERT_TRUE(os::PathStatus(folder, st));
    EXPECT_EQ(st.kind, os::Kind::Folder);
    EXPECT_NE(os::MakeTempFolder(dir / "sub."), folder);
}

TEST(FilesTest, RenameTakesTheNameOverWhateverHeldIt) {
    // On POSIX a rename does not depend on the target's own mode, while Windows guards read-only
    // files. The last case asks for the same outcome on both.
    struct Case {
        const char* what;
        bool target;
        bool read_only;
    } cases[] = {{"a new name", false, false},
                 {"a file's name", true, false},
                 {"a read-only file's name", true, true}};
    for (const Case& c : cases) {
        Folder dir;
        WriteText(dir / "from", "new");
        if (c.target) {
            Write(dir / "to", "old",
                  c.read_only ? fs::perms::owner_read
                              : fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_TRUE(os::Rename(dir / "from", dir / "to")) << c.what;
        EXPECT_EQ(Read(dir / "to"), "new") << c.what;
        EXPECT_FALSE(os::Exists(dir / "from")) << c.what;
    }
}

TEST(FilesTest, AFolderTakesTheNameOfAnEmptyFolderOnly) {
    Folder dir;
    fs::create_directory(dir / "stage");
    WriteText(dir / "stage/picture", "1");
    fs::create_directory(dir / "empty");
    ASSERT_TRUE(os::Rename(dir / "stage", dir / "empty"));
    EXPECT_EQ(Read(dir / "empty/picture"), "1");
    // The rename freed the name "stage", so it can be made anew. "empty" now holds the picture,
    // and that is why the second rename must fail.
    fs::create_directory(dir / "stage");
    EXPECT_FALSE(os::Rename(dir / "stage", dir / "empty"));
    // POSIX allows either error for a target folder that is not empty.
    EXPECT_TRUE(errno == EEXIST || errno == ENOTEMPTY) << errno;
    EXPECT_EQ(Read(dir / "empty/picture"), "1");
}

TEST(FilesTest, AMissingFileHasNoStatus) {
    Folder dir;
    os::Status st;
    EXPECT_FALSE(os::PathStatus(dir / "missing", st));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(os::Exists(dir / "missing"));
    EXPECT_EQ(os::OpenNoWait(dir / "missing", os::Access::Read), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(os::PathStatus(dir.path(), st));
    EXPECT_EQ(st.kind, os::Kind::Folder);
}

TEST(FilesTest, UnicodeNamesMeanTheSameFilesToTheLayerAndToFilesystem) {
    Folder dir;
    const std::string names[] = {"plain", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac.txt",
                                 "sub/\xc3\xbc"};
    // Needed before the loop, since the temporary file for the last name is made inside this
    // folder.
    fs::create_directory(os::PathOf(dir / "sub"));
    for (const std::string& name : names) {
        const std::string path = dir / name;
        // On Windows a path built from a plain char string is read in the system's code page, not
        // as UTF-8. PathOf and NameOf must therefore undo each other exactly.
        EXPECT_EQ(os::NameOf(os::PathOf(path)), path);
        std::string temp;
        const int fd = os::MakeTempFile(path + ".", 0644, temp);
        ASSERT_GE(fd, 0) << name;
        os::Close(fd);
        ASSERT_TRUE(os::Rename(temp, path)) << name;
        EXPECT_TRUE(fs::is_regular_file(os::PathOf(path))) << name;
        EXPECT_EQ(os::NameOf(os::PathOf(path).filename()), os::NameOf(os::PathOf(name).filename()));
        // A stdio stream on the same name writes the file the layer and filesystem see.
        FILE* stream = os::OpenStream(path, "wb");
        ASSERT_NE(stream, nullptr) << name << ": " << std::strerror(errno);
        EXPECT_GE(std::fputs(name.c_str(), stream), 0) << name;
        EXPECT_EQ(std::fclose(stream), 0) << name;
        // The size is in bytes, so the accented "caf\xc3\xa9" counts 5.
        EXPECT_EQ(fs::file_size(os::PathOf(path)), name.size()) << name;
        EXPECT_TRUE(fs::remove(os::PathOf(path))) << name;
        EXPECT_FALSE(os::Exists(path)) << name;
        EXPECT_EQ(os::OpenStream(path, "rb"), nullptr) << name;
        EXPECT_EQ(errno, ENOENT) << name;
    }
}

TEST(ProgramTest, TheProgramKnowsItsFileAndName) {
    const std::string self = os::ProgramPath();
    ASSERT_FALSE(self.empty());
    os::Status st;
    ASSERT_TRUE(os::PathStatus(self, st));
    EXPECT_EQ(st.kind, os::Kind::Plain);
    // Holds only while the test program is built under the name os_tests; "fallback" here would
    // mean that the name was not found.
    EXPECT_STREQ(os::ProgramName("fallback"), "os_tests");
}

TEST(WakePipeTest, APostedByteWakesTheWaiter) {
    const os::WakePipe pipe;
    ASSERT_TRUE(pipe.ok());
    unsigned char byte = 0;
    EXPECT_EQ(pipe.wait(0, byte), 0);
    pipe.post(static_cast<unsigned char>(os::kTerminate));
    // The byte was posted before this wait began, so it must be kept for a later waiter and not be
    // lost.
    EXPECT_EQ(pipe.wait(1000, byte), 1);
    EXPECT_EQ(byte, os::kTerminate);
    EXPECT_STREQ(os::SignalName(os::kHangUp), "SIGHUP");
}

TEST(WakePipeTest, PostedBytesComeInTheirOrder) {
    const os::WakePipe pipe;
    ASSERT_TRUE(pipe.ok());
    // The closing 0 shows that zero is a byte like the others: the return value of wait() tells
    // whether one came, not the byte.
    const unsigned char posted[] = {static_cast<unsigned char>(os::kInterrupt),
                                    static_cast<unsigned char>(os::kHangUp), 0};
    for (const unsigned char b : posted) pipe.post(b);
    for (const unsigned char b : posted) {
        // 99 is none of the posted values, so a byte left unset cannot pass for one that arrived.
        unsigned char byte = 99;
        EXPECT_EQ(pipe.wait(-1, byte), 1);
        EXPECT_EQ(byte, b);
    }
    unsigned char byte = 0;
    // Three posts give three bytes; nothing may be left over.
    EXPECT_EQ(pipe.wait(10, byte), 0);
}

TEST(SignalsTest, TheNumbersAreTheUsualOnes) {
    // A process ended by one reports 128 + the number, whatever the system.
    struct Case {
        int signal;
        int number;
        const char* name;
    } cases[] = {
        {os::kInterrupt, 2, "SIGINT"}, {os::kTerminate, 15, "SIGTERM"}, {os::kHangUp, 1, "SIGHUP"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.signal, c.number) << c.name;
        EXPECT_STREQ(os::SignalName(c.signal), c.name);
    }
    // A number outside the three named ones still gets a printable text, not a null pointer.
    EXPECT_STREQ(os::SignalName(9), "a signal");
}

} // namespace
