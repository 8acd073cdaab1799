// Child processes with pipes, for the recorder's encoder: started from a program name looked up
// on PATH, with its standard files chosen, in a process group of its own so that a terminal's
// Ctrl-C reaches only the parent, which then ends the child's work properly.
#pragma once

#include <string>
#include <vector>

namespace os {

// The full path of `program` as the system would start it: a name with a folder in it as it
// is, else the first executable file of that name in PATH's folders; empty when there is none.
// On Windows the program's own folder comes before PATH's, and a name without an extension
// takes the first of PATHEXT's that names a file.
std::string FindProgram(const std::string& program);
// What a user does to get `program` when it is found nowhere, said after the error in
// brackets: on Debian the package that provides it, on Windows where to put the .exe.
std::string HowToGet(const std::string& program, const std::string& debian_package);

struct Pipe {
    int read = -1;
    int write = -1;
};
// A pipe whose ends are not inherited (a child gets one as a standard file only); false with
// errno set.
bool MakePipe(Pipe& pipe);
// Asks for a pipe buffer of `bytes`, where the system lets it be chosen.
void SetPipeSize(int fd, int bytes);
// Waits up to `ms` milliseconds until `fd` takes a write without waiting.
void WaitWritable(int fd, int ms);

class Child {
  public:
    bool running() const { return id_ > 0; }
    // Starts `args` (args[0] looked up on PATH) with standard input from `input` (-1: nothing),
    // standard output to nothing and standard error onto `errors`. False with `err` set to the
    // system's reason; a program found nowhere is ENOENT before anything is started.
    bool start(const std::vector<std::string>& args, int input, int errors, int& err);
    // Ends it at once, however it stands.
    void kill();
    // Whether it has been stopped from outside (a terminal's Ctrl-Z, SIGSTOP); never on Windows,
    // which has no such state.
    bool stopped() const;
    // Whether it has ended, without waiting; `success` tells it exited with 0. A child the
    // system no longer knows counts as one that ended well.
    bool ended(bool& success);
    // Waits for its end, then forgets it.
    void wait();

  private:
    long id_ = -1; // the process id; on Windows the process handle, whose value fits 32 bits
};

} // namespace os
