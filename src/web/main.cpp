// The web edition's program: the demo on the web host, on a thread of its own while the page's
// thread draws and listens. The page passes the URL's arguments as the command line. At the
// end the page gets the exit code, the music clock's check (how far the row reported stood
// from the row heard at each row change, by the audio context's output timestamp) and the
// worklet's underruns, then one more line, "velmaron: exit N".
#include "data/music.h"
#include "demo/program.h"
#include "host/web_host.h"
#include "pc/machine.h"
#include "pc/vga.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

struct ClockCheck {
    bool seen = false;
    uint16_t pos = 0;
    uint16_t row = 0;
    int changes = 0;            // row changes while the sound played
    double max = 0.0;           // largest error, milliseconds, either way
    double max_at = 0.0;        // machine time of the largest error
    std::vector<double> errors; // every error, milliseconds
};

// The error below which the share `q` of the errors' sizes lies.
double Quantile(std::vector<double> errors, double q) {
    if (errors.empty()) return 0.0;
    for (double& e : errors) e = std::fabs(e);
    std::sort(errors.begin(), errors.end());
    const size_t at = static_cast<size_t>(std::ceil(q * static_cast<double>(errors.size()))) - 1;
    return errors[std::min(at, errors.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The machine's thread ends with the program; the host lives on for the page's last calls.
    static host::WebHost web;
    ClockCheck check;
    MusicClockObserver observer;
    observer.after = [&check](uint16_t pos, uint16_t row) {
        if (check.seen && pos == check.pos && row == check.row) return;
        check.seen = true;
        check.pos = pos;
        check.row = row;
        const double error = web.clock_error_ms();
        if (std::isnan(error)) return;
        ++check.changes;
        check.errors.push_back(error);
        if (std::fabs(error) > check.max) {
            check.max = std::fabs(error);
            check.max_at = web.now();
        }
    };
    SetMusicClockObserver(std::move(observer));

    int code = 1;
    try {
        code = RunProgram(web, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron: %s\n", e.what());
    }
    SetMusicClockObserver({});
    // The screen as the program left it stays on the page, as a PC's screen stays under the
    // prompt: the closing text, drawn after the last retrace the program waited for.
    pc::Frame last;
    pc::vga::render(pc::machine().vga, web.now(), last);
    web.present(last);
    const int underruns = web.underruns();
    double sum = 0.0;
    for (const double e : check.errors) sum += e;
    MAIN_THREAD_ASYNC_EM_ASM(
        {
            if (Module["velmaronEnd"]) {
                Module["velmaronEnd"]({
                    exitCode : $0,
                    rowChanges : $1,
                    clockErrorMaxMs : $2,
                    clockErrorMeanMs : $3,
                    clockErrorMaxAt : $4,
                    underruns : $5,
                    clockErrorP99Ms : $6
                });
            }
        },
        code, check.changes, check.max, check.changes > 0 ? sum / check.changes : 0.0, check.max_at,
        underruns, Quantile(check.errors, 0.99));
    web.stdout_line("velmaron: exit " + std::to_string(code));
    return code;
}
