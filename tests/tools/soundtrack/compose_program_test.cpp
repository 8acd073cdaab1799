// velmaron-compose: writes the composed soundtrack to the file named, and only that; measuring
// is another program's, so the composer takes no report options and links no libxmp.
#include "compose.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using soundtrack_test::Folder;
using soundtrack_test::ReadText;
using soundtrack_test::RunProgram;

TEST(ComposeProgram, WritesTheComposedSoundtrackToTheFileNamed) {
    const Folder folder;
    const soundtrack_test::Run run = RunProgram(VELMARON_COMPOSE, "-o song.s3m", folder);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<uint8_t> bytes = soundtrack::compose_bytes();
    EXPECT_EQ(ReadText(folder.path() / "song.s3m"), std::string(bytes.begin(), bytes.end()));
}

TEST(ComposeProgram, AnswersItsCommandLine) {
    const soundtrack_test::Answer cases[] = {
        {"--help", 0, "Usage: velmaron-compose [-o FILE]\n"},
        {"-h", 0, "velmaron-soundtrack-report measures it"},
        {"--report out", 2, "unknown argument '--report'"},
        {"--module velmaron.000", 2, "unknown argument '--module'"},
        {"-o", 2, "unknown argument '-o'"},
    };
    for (const soundtrack_test::Answer& c : cases) {
        const Folder folder;
        soundtrack_test::ExpectAnswer(RunProgram(VELMARON_COMPOSE, c.arguments, folder), c);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.arguments << " wrote a file";
    }
}

// The libraries a program asks the dynamic loader for, as readelf lists them.
std::string Needed(const std::string& program) {
    std::string list;
    const std::unique_ptr<FILE, int (*)(FILE*)> p(
        ::popen(("readelf -d '" + program + "' 2>&1").c_str(), "r"), ::pclose);
    if (!p) return list;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p.get()))
        if (std::string(buffer).find("(NEEDED)") != std::string::npos) list += buffer;
    return list;
}

TEST(ComposeProgram, LinksNoLibxmp) {
    const std::string needed = Needed(VELMARON_COMPOSE);
    ASSERT_NE(needed.find("libstdc++"), std::string::npos) << "readelf lists nothing: " << needed;
    EXPECT_EQ(needed.find("libxmp"), std::string::npos) << needed;
}

} // namespace
