// The program: start-up of every unit in order, the main body with its one switch, the show
// and the closing text. RunProgram is the entry both programs share; it returns the exit code.
#pragma once

#include "pc/host.h"
#include "pc/machine.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether the effects wait for the vertical retrace before drawing a frame (0 off).
extern uint8_t RetraceWait;

// The main body's first steps: the flag on, then off for exactly one argument "/R" or "/r".
void SetRetraceWaitFromCommandLine();
void RunEffects();
void FlushKeyboard();

// The closing text, line by line.
extern const char* const kClosingText[19];

// Every global of the demo back to 0, as when the program is loaded afresh.
void ResetProgramState();

// Where the program looks for its data files after the current folder, in order.
std::vector<std::string> DefaultDataDirs();

int RunProgram(pc::Host& host, std::vector<std::string> args, const pc::MachineConfig& config = {});
