#include "pc/system.h"

#include "pc/console.h"
#include "pc/machine.h"

namespace pc {
namespace system {

void reset(State& sys, std::vector<std::string> args) {
    sys = State{};
    sys.args = std::move(args);
}

} // namespace system

namespace {

system::State& sys() {
    return machine().system;
}

// Runs the exit chain: each procedure is taken off the chain before it runs, and may put the
// procedure it replaced back, which then runs next. A Halt inside a procedure only changes
// the exit code and the chain goes on.
void run_exit_chain() {
    system::State& s = sys();
    s.exiting = true;
    while (s.exit_proc != nullptr) {
        ExitProcedure p = s.exit_proc;
        s.exit_proc = nullptr;
        try {
            p();
        } catch (const ProgramExit& nested) {
            s.exit_code = nested.code;
        }
    }
    s.exiting = false;
}

} // namespace

ExitProcedure GetExitProc() {
    return sys().exit_proc;
}
void SetExitProc(ExitProcedure proc) {
    sys().exit_proc = proc;
}

int ParamCount() {
    return static_cast<int>(sys().args.size());
}

std::string ParamStr(int index) {
    const auto& a = sys().args;
    if (index < 1 || index > static_cast<int>(a.size())) return {};
    return a[static_cast<size_t>(index - 1)];
}

void Halt(int code) {
    system::State& s = sys();
    s.exit_code = code;
    if (s.exiting) throw ProgramExit{code};
    run_exit_chain();
    if (s.error_code != 0) {
        // The report is written past any pending file error, as the run time does.
        const uint16_t pending = s.io_result;
        s.io_result = 0;
        console::write_line("Runtime error " + std::to_string(s.error_code) + " at " +
                            s.error_place + ".");
        s.io_result = pending;
    }
    throw ProgramExit{s.exit_code};
}

void RunError(int code, const std::string& place) {
    system::State& s = sys();
    s.error_code = code;
    s.error_place = place;
    Halt(code);
}

uint8_t* GetMem(size_t size, const std::string& place) {
    uint8_t* block = heap::allocate(machine().heap, size);
    if (block == nullptr) RunError(203, place);
    return block;
}

void FreeMem(uint8_t* block) {
    heap::release(machine().heap, block);
}
size_t MaxAvail() {
    return heap::largest_free(machine().heap);
}
size_t MemAvail() {
    return heap::total_free(machine().heap);
}

uint16_t InOutRes() {
    return sys().io_result;
}
void SetInOutRes(uint16_t code) {
    sys().io_result = code;
}

uint16_t IOResult() {
    const uint16_t code = sys().io_result;
    sys().io_result = 0;
    return code;
}

} // namespace pc
