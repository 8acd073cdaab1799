// velmaron-soundtrack-report: the soundtrack's measuring program. It writes report.txt (the
// same text as on standard output) and the spectrograms of the song and of each section into
// the folder named, of the composed soundtrack or of a module file, and refuses a command line
// or a file it cannot use without writing a report.
#include "compose.h"
#include "data/timeline.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using soundtrack_test::Folder;
using soundtrack_test::ReadText;
using soundtrack_test::RunProgram;

TEST(ReportProgram, AnswersItsCommandLineAndRefusesWhatItCannotMeasure) {
    const soundtrack_test::Answer cases[] = {
        {"--help", 0, "Usage: velmaron-soundtrack-report DIR [--module FILE]\n"},
        {"-h", 0, "--module FILE"},
        {"", 2, "no folder for the report"},
        {"--bogus", 2, "unknown argument '--bogus'"},
        {"out other", 2, "unknown argument 'other'"},
        {"out --module", 2, "unknown argument '--module'"},
        {"out --module missing.s3m", 1, "cannot read missing.s3m"},
        {"out --module text.s3m", 1, "not an S3M module"},
        {"out", 1, "cannot write out/report.txt"},
    };
    for (const soundtrack_test::Answer& c : cases) {
        const Folder folder;
        std::ofstream(folder.path() / "text.s3m") << "not a module at all\n";
        // A report.txt that cannot be written: a folder has its name.
        std::filesystem::create_directories(folder.path() / "out" / "report.txt");
        const soundtrack_test::Run run =
            RunProgram(VELMARON_SOUNDTRACK_REPORT, c.arguments, folder);
        soundtrack_test::ExpectAnswer(run, c);
        EXPECT_FALSE(std::filesystem::is_regular_file(folder.path() / "out" / "report.txt"))
            << c.arguments;
    }
}

TEST(ReportProgram, WritesTheReportAndASpectrogramOfTheSongAndOfEachSection) {
    const Folder folder;
    const soundtrack_test::Run run = RunProgram(VELMARON_SOUNDTRACK_REPORT, "report", folder);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::filesystem::path dir = folder.path() / "report";
    const std::string text = ReadText(dir / "report.txt");
    EXPECT_EQ(text, run.out);
    // The show's timeline as both players play it: the tail at order 22, 1408 rows of 0.12 s.
    EXPECT_NE(text.find("order 22 at 168.96 s (aim 168.96)"), std::string::npos) << text;
    EXPECT_NE(text.find("B or C commands before order 22: 0 (aim 0)"), std::string::npos);
    EXPECT_NE(text.find("  order 22 reached"), std::string::npos);
    // The finer figures, each on its own line with both players or the pattern's figure.
    for (const char* figure :
         {"lead over the rest, median of orders 2-21", "spectral flatness 1-5 kHz, median",
          "whole-tone colour", "harsh clashes", "distinct 16-row drum bars",
          "lead intervals of 5 semitones or more", "loudness range (EBU R128 LRA)", "\n  clicks ",
          "a row of order 0 off it, at most", "the step from order 0 row 63 into order 1",
          "lead over the rest by order (libopenmpt, dB):",
          "lead over the rest by order (libxmp, dB):"})
        EXPECT_NE(text.find(figure), std::string::npos) << figure;
    std::vector<std::string> pictures = {"song.png"};
    for (size_t i = 0; i < soundtrack::kSections.size(); ++i)
        pictures.push_back(std::to_string(i + 1) + "-" + soundtrack::kSections[i].name + ".png");
    for (const std::string& p : pictures) {
        EXPECT_EQ(ReadText(dir / p).substr(0, 8), "\x89PNG\r\n\x1a\n") << p;
        EXPECT_NE(text.find(" " + p), std::string::npos) << p << " is not listed";
    }
}

TEST(ReportProgram, MeasuresTheBuiltModuleFileAsTheComposedSoundtrack) {
    const Folder folder;
    const soundtrack_test::Run composed = RunProgram(VELMARON_SOUNDTRACK_REPORT, "a", folder);
    const soundtrack_test::Run file = RunProgram(
        VELMARON_SOUNDTRACK_REPORT, std::string("b --module '") + VELMARON_MUSIC + "'", folder);
    ASSERT_EQ(composed.exit_code, 0) << composed.err;
    ASSERT_EQ(file.exit_code, 0) << file.err;
    EXPECT_FALSE(composed.out.empty());
    EXPECT_EQ(file.out, composed.out);
    for (const char* name : {"report.txt", "song.png", "6-final.png"})
        EXPECT_EQ(ReadText(folder.path() / "b" / name), ReadText(folder.path() / "a" / name))
            << name;
}

} // namespace
