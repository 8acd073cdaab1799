// Running the soundtrack's programs in tests: a fresh folder under the temporary folder
// (TMPDIR), removed with the object, a run of a command line with what it wrote on each
// stream and its exit code, and the check of that run against the answer it must give.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace soundtrack_test {

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Folder {
  public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmaron-soundtrack-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a folder from " << pattern;
            return;
        }
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct Run {
    int exit_code = -1;
    std::string out, err;
};

// Runs `program` with `arguments` (a shell word list) from `folder`, its streams into files there.
inline Run RunProgram(const std::string& program, const std::string& arguments,
                      const Folder& folder) {
    const std::filesystem::path out = folder.path() / "stdout", err = folder.path() / "stderr";
    const std::string command = "cd '" + folder.path().string() + "' && '" + program + "' " +
                                arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    Run r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(err, ec);
    return r;
}

// What a program must answer to a command line: its exit code, and a piece of what it says
// about it, on standard output for 0, on standard error otherwise.
struct Answer {
    const char* arguments;
    int exit_code;
    const char* says;
};

inline void ExpectAnswer(const Run& run, const Answer& a) {
    EXPECT_EQ(run.exit_code, a.exit_code) << a.arguments;
    EXPECT_NE((a.exit_code ? run.err : run.out).find(a.says), std::string::npos)
        << a.arguments << ": " << run.out << run.err;
}

} // namespace soundtrack_test
