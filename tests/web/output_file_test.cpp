// The recorder's outputs on the file system of the wasm build under node: an output is made
// with the mode a plain file gets, and the same path is written again and replaced.
#include "capture/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Write(const std::string& path, const std::string& text) {
    capture::OutputFile out;
    std::string error;
    if (!out.open(path, error)) return error;
    std::fputs(text.c_str(), out.file());
    if (!out.commit(error)) return error;
    return "";
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WebOutputFileTest, AnOutputWrittenTwiceIsReplacedAndKeepsItsOwnerReadAndWrite) {
    const std::string path = "/tmp/velmaron-web-output-test." + std::to_string(::getpid()) + ".txt";
    ASSERT_EQ(Write(path, "first\n"), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u) << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(st.st_mode & 0022, 0u) << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(Write(path, "second\n"), "");
    EXPECT_EQ(Read(path), "second\n");
    ::unlink(path.c_str());
}

} // namespace
