// The library reader where POSIX alone has it: a read-only file opened by a user who may
// not write it.
#include "soundkit/fixtures.h"
#include "support/demo_machine.h"

#include "data/libfile.h"
#include "pc/system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kit_testing::Library;
using kit_testing::TempWorkDir;

TEST(LibraryOpenTest, AReadOnlyLibraryFileStillOpens) {
    TempWorkDir dir;
    dir.write("velmaron.001",
              Library(0, {{0, "tunnel.tab", kit_testing::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}));
    ASSERT_EQ(::chmod("velmaron.001", 0444), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto opens = [] {
        testing_support::DemoMachine machine;
        machine.open_library("velmaron.001");
        return pc::InOutRes() == 0 && SeekLibFile("tunnel.tab") == 10;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(opens());
        return;
    }
    // Root may write to any file, so the open is tried as a user who may not.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(opens() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
