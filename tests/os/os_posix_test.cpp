// The operating-system layer where POSIX alone has it: the execute bit, shell scripts, modes
// of new files, links and devices.
#include "os/environment.h"
#include "os/files.h"
#include "os/process.h"
#include "os_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using namespace os_test;

TEST(FindProgramTest, OnlyARunnableFileOnPathIsFound) {
    Folder first;
    Folder second;
    Write(first / "plain", "", fs::perms::owner_read | fs::perms::owner_write);
    Write(second / "plain", "#!/bin/sh\n", fs::perms::owner_all);
    Write(second / "tool", "#!/bin/sh\n", fs::perms::owner_all);
    fs::create_directory(first / "folder");
    // PATH holds these two folders in this order and no others, so "tool" can come only from the
    // second, and "plain" is looked for in the first before the second.
    const os::EnvironmentIs path("PATH", first.path() + ":" + second.path());
    struct Case {
        std::string program;
        std::string found;
    } cases[] = {
        {"tool", second / "tool"},
        // Not runnable in the first folder: the second's is the one started.
        {"plain", second / "plain"},
        {"folder", ""},
        {"no-such-program", ""},
        {"", ""},
        {second / "tool", second / "tool"},
        {first / "plain", ""},
        {first / "missing", ""},
    };
    // A program given with a slash is taken as a path and not looked up: first / "plain" gives
    // nothing, although PATH leads to a runnable "plain".
    for (const Case& c : cases) EXPECT_EQ(os::FindProgram(c.program), c.found) << c.program;
}

TEST(ChildTest, TheExitStatusTellsSuccess) {
    struct Case {
        const char* script;
        bool success;
    } cases[] = {{"exit 0", true}, {"exit 3", false}, {"kill -9 $$", false}};
    for (const Case& c : cases) {
        os::Child child;
        int err = 0;
        ASSERT_TRUE(child.start({"sh", "-c", c.script}, -1, 2, err)) << c.script;
        // The flag starts as the opposite of what is expected, so the check below passes only if
        // ended() has set it. The shell that kills itself leaves no exit code, and that must count
        // as failure.
        bool success = !c.success;
        while (!child.ended(success)) {
        }
        EXPECT_EQ(success, c.success) << c.script;
        EXPECT_FALSE(child.running());
    }
}

TEST(ChildTest, APipeCarriesInputToTheChild) {
    Folder dir;
    os::Pipe pipe;
    ASSERT_TRUE(os::MakePipe(pipe));
    const int log = os::OpenLogFile(dir / "log");
    ASSERT_GE(log, 0);
    os::Child child;
    int err = 0;
    // The log is the child's standard error, so the script sends what cat reads there.
    ASSERT_TRUE(child.start({"sh", "-c", "cat >&2"}, pipe.read, log, err));
    os::Close(pipe.read);
    const std::string text = "through the pipe\n";
    EXPECT_EQ(os::Write(pipe.write, text.data(), text.size()), static_cast<int64_t>(text.size()));
    // cat ends at the end of its input, which comes once no write end is open. Closing must
    // therefore come before wait(), and the child must not have inherited a copy of this end.
    os::Close(pipe.write);
    child.wait();
    os::Close(log);
    EXPECT_EQ(Read(dir / "log"), text);
}

TEST(FilesTest, RenameReplacesTheFileOfTheName) {
    Folder dir;
    Write(dir / "old", "old", fs::perms::owner_read | fs::perms::owner_write);
    std::string temp;
    const int fd = os::MakeTempFile(dir / ".new.", 0640, temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(temp.rfind(dir / ".new.", 0), 0u) << temp;
    EXPECT_EQ(os::Write(fd, "new", 3), 3);
    os::Close(fd);
    os::Status st;
    ASSERT_TRUE(os::PathStatus(temp, st));
    // mkstemp alone would give 0600, so the group's read bit shows that the mode asked for was
    // applied.
    EXPECT_EQ(st.permissions, 0640u);
    ASSERT_TRUE(os::Rename(temp, dir / "old"));
    EXPECT_EQ(Read(dir / "old"), "new");
    EXPECT_FALSE(os::Exists(temp));
}

TEST(FilesTest, StatusTellsTheKindOfFile) {
    Folder dir;
    Write(dir / "file", "12345", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(dir / "file", dir / "link");
    struct Case {
        std::string path;
        bool follow;
        os::Kind kind;
    } cases[] = {
        {dir / "file", true, os::Kind::Plain}, {dir.path(), true, os::Kind::Folder},
        {dir / "link", true, os::Kind::Plain}, {dir / "link", false, os::Kind::Link},
        {"/dev/null", true, os::Kind::Other},
    };
    for (const Case& c : cases) {
        os::Status st;
        // The same link is asked about both ways: followed it is the plain file behind it, not
        // followed it is a link.
        ASSERT_TRUE(c.follow ? os::PathStatus(c.path, st) : os::LinkStatus(c.path, st)) << c.path;
        EXPECT_EQ(st.kind, c.kind) << c.path;
    }
    os::Status st;
    ASSERT_TRUE(os::PathStatus(dir / "file", st));
    EXPECT_EQ(st.size, 5);
    EXPECT_FALSE(os::PathStatus(dir / "missing", st));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
