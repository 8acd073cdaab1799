// A booted emulated PC on the headless host for tests: virtual time, scripted keys, the music
// clock driven by a script of machine time, and the demo's globals reset.
#pragma once

#include "data/libfile.h"
#include "data/music.h"
#include "demo/program.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

class DemoMachine {
  public:
    explicit DemoMachine(size_t heap_budget = pc::heap::kDefaultBudget) {
        pc::MachineConfig config;
        config.heap_budget = heap_budget;
        pc::boot(host, {}, config);
        ResetProgramState();
    }
    ~DemoMachine() {
        SetMusicClockScript({});
        ResetProgramState();
    }

    // The clock reads the song row `row_of(call)` at the n-th ReadMusicClock call.
    void clock_by_call(std::function<uint32_t(int call)> row_of) {
        calls_ = 0;
        SetMusicClockScript([this, row_of](double, uint16_t& pos, uint16_t& row) {
            const uint32_t r = row_of(calls_++);
            pos = static_cast<uint16_t>(r / 64);
            row = static_cast<uint16_t>(r % 64);
        });
    }
    // The clock reads song row `row_of(time)` at machine time `time`.
    void clock_by_time(std::function<uint32_t(double time)> row_of) {
        SetMusicClockScript([row_of](double t, uint16_t& pos, uint16_t& row) {
            const uint32_t r = row_of(t);
            pos = static_cast<uint16_t>(r / 64);
            row = static_cast<uint16_t>(r % 64);
        });
    }
    int clock_calls() const { return calls_; }

    // Opens a library file as the music unit's start-up does.
    void open_library(const std::string& path) { OpenLibFile(LibFile, LibDirectory, path, 0); }

    // Runs `body` as the program would, returning the exit code when it halts, or nullopt
    // when it returns normally.
    std::optional<int> run(const std::function<void()>& body) {
        try {
            body();
        } catch (const pc::ProgramExit& e) {
            return e.code;
        }
        return std::nullopt;
    }

    host::HeadlessHost host;

  private:
    int calls_ = 0;
};

} // namespace testing_support
