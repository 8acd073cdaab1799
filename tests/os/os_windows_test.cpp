// The operating-system layer where Windows differs: command lines, programs found by their
// extensions and beside the program, read-only as the one permission kept, the null device,
// and files removed while open.
#include "os/environment.h"
#include "os/files.h"
#include "os/process.h"
#include "os/windows_common.h"
#include "os_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace os_test;

TEST(FindProgramTest, ExtensionsFromPathextAndTheProgramsOwnFolderCount) {
    Folder first;
    Folder second;
    WriteText(first / "tool.txt", "");
    WriteText(second / "tool.exe", "");
    WriteText(second / "script.bat", "");
    fs::create_directory(first / "folder.exe");
    const os::EnvironmentIs path("PATH", first.path() + ";;\"" + second.path() + "\"");
    const os::EnvironmentIs pathext("PATHEXT", ".COM;.EXE;.BAT");
    const std::string beside = Probe();
    ASSERT_FALSE(beside.empty());
    struct Case {
        std::string program;
        std::string found;
    } cases[] = {
        {"tool", second / "tool.exe"},
        {"tool.exe", second / "tool.exe"},
        {"script", second / "script.bat"},
        // A folder is never a program, whatever its name.
        {"folder", ""},
        {"tool.txt", first / "tool.txt"},
        {"no-such-program", ""},
        {"", ""},
        {second / "tool", second / "tool.exe"},
        {first / "tool", ""},
        // Beside the test program, which no folder of PATH holds.
        {"os_child_probe", beside},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fs::path(os::FindProgram(c.program)), fs::path(c.found)) << c.program;
    }
}

TEST(CommandLineTest, ArgumentsAreQuotedAsTheCLibrarySplitsThem) {
    struct Case {
        std::vector<std::string> args;
        std::wstring line;
    } cases[] = {
        {{"prog"}, L"prog"},
        {{"prog", "plain", "two words"}, L"prog plain \"two words\""},
        {{"prog", ""}, L"prog \"\""},
        {{"prog", "say \"hi\""}, L"prog \"say \\\"hi\\\"\""},
        // Backslashes are doubled only before a quote, the closing one included.
        {{"prog", "C:\\dir\\"}, L"prog C:\\dir\\"},
        {{"prog", "a dir\\"}, L"prog \"a dir\\\\\""},
        {{"prog", "a\\\\\"b"}, L"prog \"a\\\\\\\\\\\"b\""},
        {{"prog", "tab\there"}, L"prog \"tab\there\""},
        // The program's own name is only quoted: the C library reads it without escapes.
        {{"C:\\Program Files\\tool.exe", "x"}, L"\"C:\\Program Files\\tool.exe\" x"},
        {{"caf\xc3\xa9", "\xc3\xbc"}, L"caf\u00e9 \u00fc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::windows::CommandLine(c.args), c.line) << c.args.back();
    }
}

TEST(FilesTest, ReadOnlyIsThePermissionWindowsKeeps) {
    Folder dir;
    struct Case {
        unsigned asked;
        unsigned kept;
        bool writable;
    } cases[] = {{0644, 0666, true}, {0600, 0666, true}, {0444, 0444, false}, {0400, 0444, false}};
    for (const Case& c : cases) {
        std::string temp;
        const int fd = os::MakeTempFile(dir / "mode.", c.asked, temp);
        ASSERT_GE(fd, 0) << c.asked;
        // The file made read-only is still written through the handle that made it.
        EXPECT_EQ(os::Write(fd, "x", 1), 1) << c.asked;
        os::Close(fd);
        os::Status st;
        ASSERT_TRUE(os::PathStatus(temp, st));
        EXPECT_EQ(st.permissions, c.kept) << c.asked;
        EXPECT_EQ(os::MayWrite(temp), c.writable) << c.asked;
        EXPECT_EQ(Read(temp), "x");
        EXPECT_TRUE(os::RemoveFile(temp)) << c.asked;
    }
    EXPECT_EQ(os::NewFilePermissions(), 0666u);
}

TEST(FilesTest, TheNullDeviceIsNeitherFileNorFolder) {
    os::Status st;
    ASSERT_TRUE(os::PathStatus("NUL", st));
    EXPECT_EQ(st.kind, os::Kind::Other);
    const int fd = os::OpenNoWait("NUL", os::Access::Write);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(os::FileStatus(fd, st));
    EXPECT_EQ(st.kind, os::Kind::Other);
    EXPECT_EQ(os::Write(fd, "gone", 4), 4);
    os::Close(fd);
}

TEST(FilesTest, AnOpenFileCanStillBeRemoved) {
    Folder dir;
    WriteText(dir / "file", "old");
    const int fd = os::OpenNoWait(dir / "file", os::Access::Read);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(os::RemoveFile(dir / "file"));
    char bytes[3] = {};
    // The open file is still read as it was.
    EXPECT_EQ(os::ReadAt(fd, bytes, 3, 0), 3);
    EXPECT_EQ(std::string(bytes, 3), "old");
    os::Close(fd);
    EXPECT_FALSE(os::Exists(dir / "file"));
}

} // namespace
