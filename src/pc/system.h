// The run time's system unit: the command line, the exit procedure chain, Halt, run-time
// errors and the pending I/O result of the last failed file operation.
// Halt unwinds the C++ stack with ProgramExit, which the program entry catches, so that a
// program can run more than once in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

using ExitProcedure = void (*)();

// Thrown by Halt once the exit chain has run; carries the exit code to the program entry.
struct ProgramExit {
    int code;
};

namespace system {

struct State {
    std::vector<std::string> args;     // command-line arguments, without the program name
    ExitProcedure exit_proc = nullptr; // head of the exit procedure chain
    int exit_code = 0;                 // code the program ends with
    bool exiting = false;              // the exit chain is running
    uint16_t io_result = 0;            // pending code of the last failed file operation
    int error_code = 0;                // run-time error being reported, 0 for none
    std::string error_place;           // where it happened
};

void reset(State& sys, std::vector<std::string> args);

} // namespace system

// The exit procedure chain: a unit saves the installed procedure, installs its own, and its
// procedure puts the saved one back, so the chain runs unit by unit in reverse start-up order.
ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure proc);

int ParamCount();
std::string ParamStr(int index); // 1-based

// Ends the program with `code`: the exit chain runs, then the program entry returns the code.
[[noreturn]] void Halt(int code);
// Ends the program with a run-time error: the exit chain runs, then the line
// "Runtime error <code> at <place>." is written and the program ends with `code`.
[[noreturn]] void RunError(int code, const std::string& place);

// The run time's heap: a zero-filled block, or run-time error 203 (heap overflow) at `place`
// when no free block is large enough.
uint8_t* GetMem(size_t size, const std::string& place);
void FreeMem(uint8_t* block);
size_t MaxAvail(); // the largest free block
size_t MemAvail(); // all free memory

// The pending I/O result: set by a failed file operation, taken by IOResult.
uint16_t InOutRes();
void SetInOutRes(uint16_t code);
uint16_t IOResult(); // returns the pending code and clears it

} // namespace pc
