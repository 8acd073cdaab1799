#include "os/files.h"
#include "os/process.h"
#include "os/signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Folder {
  public:
    Folder() : path_(os::MakeTempFolder((fs::temp_directory_path() / "os-test-").string())) {}
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void Write(const std::string& path, const std::string& text, fs::perms perms) {
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// PATH set for the test's lifetime.
class PathIs {
  public:
    explicit PathIs(const std::string& path) : saved_(std::getenv("PATH")) {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathIs() { ::setenv("PATH", saved_.c_str(), 1); }
    PathIs(const PathIs&) = delete;
    PathIs& operator=(const PathIs&) = delete;

  private:
    std::string saved_;
};

TEST(FindProgramTest, OnlyARunnableFileOnPathIsFound) {
    Folder first;
    Folder second;
    Write(first / "plain", "", fs::perms::owner_read | fs::perms::owner_write);
    Write(second / "plain", "#!/bin/sh\n", fs::perms::owner_all);
    Write(second / "tool", "#!/bin/sh\n", fs::perms::owner_all);
    fs::create_directory(first / "folder");
    const PathIs path(first.path() + ":" + second.path());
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
    for (const Case& c : cases) EXPECT_EQ(os::FindProgram(c.program), c.found) << c.program;
}

TEST(ChildTest, AMissingProgramIsRefusedBeforeItStarts) {
    os::Child child;
    int err = 0;
    EXPECT_FALSE(child.start({"no-such-program-anywhere"}, -1, 2, err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(child.running());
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
    ASSERT_TRUE(child.start({"sh", "-c", "cat >&2"}, pipe.read, log, err));
    os::Close(pipe.read);
    const std::string text = "through the pipe\n";
    EXPECT_EQ(os::Write(pipe.write, text.data(), text.size()), static_cast<int64_t>(text.size()));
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
        ASSERT_TRUE(c.follow ? os::PathStatus(c.path, st) : os::LinkStatus(c.path, st)) << c.path;
        EXPECT_EQ(st.kind, c.kind) << c.path;
    }
    os::Status st;
    ASSERT_TRUE(os::PathStatus(dir / "file", st));
    EXPECT_EQ(st.size, 5);
    EXPECT_FALSE(os::PathStatus(dir / "missing", st));
    EXPECT_EQ(errno, ENOENT);
}

TEST(WakePipeTest, APostedByteWakesTheWaiter) {
    const os::WakePipe pipe;
    ASSERT_TRUE(pipe.ok());
    unsigned char byte = 0;
    EXPECT_EQ(pipe.wait(0, byte), 0);
    pipe.post(static_cast<unsigned char>(os::kTerminate));
    EXPECT_EQ(pipe.wait(1000, byte), 1);
    EXPECT_EQ(byte, os::kTerminate);
    EXPECT_STREQ(os::SignalName(os::kHangUp), "SIGHUP");
}

} // namespace
