// The emulated PC as a whole: its devices, the I/O bus between the program and them, and the
// machine clock that ties waiting, the picture at each vertical retrace and the host together.
//
// Time moves only through the host. A loop that polls the VGA status port idles the machine
// until the polled bit next changes, so a retrace wait sleeps instead of spinning. A key test
// that follows another with no retrace wait in between first idles to the next retrace start,
// so a frame loop that never waits still takes one refresh per frame. The picture is taken at
// every retrace start that passes.
#pragma once

#include "pc/bios.h"
#include "pc/console.h"
#include "pc/heap.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/system.h"
#include "pc/vga.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct MachineConfig {
    size_t heap_budget = heap::kDefaultBudget;
    // Folders searched, in order, for a file opened by a plain name that is not in the
    // current folder (the demo's data files beside the program, then the installed ones).
    std::vector<std::string> data_dirs;
};

// The machine clock's bookkeeping.
struct ClockState {
    double last_frame = -1.0;          // time of the last retrace start presented
    uint64_t frames = 0;               // retrace starts presented
    bool waited_since_key_test = true; // a retrace wait happened since the last key test
    uint64_t activity = 0;             // counts bus and BIOS activity other than status reads
    uint64_t status_activity = ~0ull;  // activity count at the last status read
    uint8_t last_status = 0;           // value of the last status read
};

struct Machine {
    Host* host = nullptr;
    MachineConfig config;
    vga::State vga;
    keyboard::State keyboard;
    bios::State bios;
    console::State console;
    heap::State heap;
    system::State system;
    ClockState clock;
    Frame frame; // reused for every picture
};

Machine& machine();

// Resets every device and connects the machine to `host`: the power-on state with the screen
// in 80x25 colour text mode, as DOS leaves it when a program starts.
void boot(Host& host, std::vector<std::string> args, const MachineConfig& config = {});
bool booted();

double now();
// Presents the pictures of retrace starts that have passed and takes in pending input.
void sync();
// Lets machine time run on to `t`, presenting pictures and taking input on the way.
void idle_until(double t);
// Idles until an input event may be there or `t` has passed; false when none can come.
bool idle_for_input(double t);

uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

// Called by the BIOS key test: paces a frame loop that never waits to the display's refresh.
void key_test_pacing();

// The memory the program addresses directly.
uint8_t* video_window(); // A000h:0000, 65536 bytes
uint8_t* text_page();    // B800h:0000, 32768 bytes

} // namespace pc
