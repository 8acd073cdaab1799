// Output files of the recorder, written so that no reader ever sees a half-written one: each
// file is made as a hidden temporary file in the folder it belongs to and renamed over its
// name only once it is complete. Two recorders writing one name leave one whole file, and an
// output that fails or is abandoned leaves nothing behind. A device or a FIFO named as an
// output (/dev/null, /dev/stdout, a pipe) cannot be renamed over and is written straight.
#pragma once

#include <cstdio>
#include <string>

namespace capture {

// The file an output named `path` goes to: through a symbolic link to the file it names, so
// that the link stays and its file is replaced.
std::string OutputTarget(const std::string& path);

// "cannot write PATH: REASON", REASON being strerror(err).
std::string WriteError(const std::string& path, int err);

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Abandons the file unless it was committed.
    ~OutputFile();

    // Refuses a folder, a file that may not be written and a folder that may not be written
    // into, then opens the temporary file.
    bool open(const std::string& path, std::string& error);
    bool is_open() const { return file_ != nullptr; }
    // Written and closed, waiting for commit() or discard().
    bool is_pending() const { return pending_; }
    FILE* file() const { return file_; }
    const std::string& path() const { return path_; }
    // Flushes and closes the file, which keeps its temporary name until commit() or
    // discard(): an output complete early waits for the run's outcome. False with `error`
    // filled when a write failed; the file is abandoned then.
    bool close(std::string& error);
    // Closes the file if it is still open, then gives it its name. False with `error` filled
    // when a write failed; the file is abandoned then.
    bool commit(std::string& error);
    // Closes and removes the temporary file.
    void discard();

  private:
    FILE* file_ = nullptr;
    std::string path_;
    std::string temp_;     // empty when written straight
    bool pending_ = false; // closed, not yet named
};

// The checks of OutputFile::open for an output written later: a temporary file is made and
// removed again.
bool CheckOutput(const std::string& path, std::string& error);

// A hidden working folder, removed with the object, in the folder of the output `path`: the
// work files of an output live on the disk the output goes to.
class WorkFolder {
  public:
    WorkFolder() = default;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { remove(); }

    bool make(const std::string& path, std::string& error);
    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    void remove();

  private:
    std::string path_;
};

// True when `path` names a device, a FIFO or a socket, which the output goes to straight.
bool IsSpecialFile(const std::string& path);

} // namespace capture
