#include "capture/recorder.h"

#include "capture/frames.h"
#include "capture/progress.h"
#include "capture/trace.h"
#include "capture/video.h"
#include "capture/wav.h"
#include "data/music.h"
#include "data/timeline.h"
#include "demo/program.h"
#include "host/headless.h"
#include "os/arguments.h"
#include "os/files.h"
#include "os/signals.h"
#include "pc/dosfile.h"
#include "pc/machine.h"
#include "pc/system.h"
#include "pc/vga.h"
#include "soundkit/kit_state.h"
#include "soundkit/soundkit.h"

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace capture {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kSpaceScan = 0x39;
constexpr uint8_t kSpaceChar = 0x20;
constexpr int kChannels = 2;

// The first stopping signal that came; later ones change nothing, as the recording is
// already ending in the one way that keeps what was recorded.
volatile std::sig_atomic_t g_signal = 0;

void OnStopSignal(int signal) {
    if (g_signal == 0) g_signal = signal;
}

// Caught from the start of the recording; afterwards the system's own handling comes back,
// whatever stood before.
class CaughtStopSignals {
  public:
    CaughtStopSignals() {
        g_signal = 0;
        // A file grown past the size limit is a failed write, reported as one.
        os::ReportOversizeWrites();
    }
    ~CaughtStopSignals() {
        handlers_.reset();
        os::DefaultStopSignals();
    }

  private:
    // Restarted calls, so that a signal never turns a write of an output into a failure.
    std::optional<os::StopSignals> handlers_{std::in_place, OnStopSignal};
};

// The whole module file, for the bar's length: a plain file only, opened without waiting (a
// FIFO would hold the start up), and only one the sound kit would take.
bool ReadModuleFile(const fs::path& path, std::vector<char>& bytes) {
    const int fd = os::OpenNoWait(os::NameOf(path), os::Access::Read);
    if (fd < 0) return false;
    os::Status st;
    bool ok = os::FileStatus(fd, st) && st.kind == os::Kind::Plain && st.size <= kKitModuleSizeMax;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.size));
        size_t done = 0;
        while (done < bytes.size()) {
            const int64_t n = os::Read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == bytes.size();
    }
    os::Close(fd);
    return ok;
}

std::string Absolute(const std::string& path) {
    return path.empty() ? path : os::NameOf(fs::absolute(os::PathOf(path)).lexically_normal());
}

struct SongLength {
    double seconds = 0.0;     // where the show ends in the song, or the song's length; 0: unknown
    bool reaches_end = false; // the song has the order after the show's last row
};

// The show's length: the last effect ends at order 21, row 63, and the closing text follows at
// once; the player tells when the song gets there.
SongLength ShowLength(const std::string& data_dir) {
    constexpr int kEndOrder = timeline::kTail.order;
    std::vector<fs::path> candidates;
    if (!data_dir.empty()) {
        candidates.push_back(os::PathOf(data_dir) / "velmaron.000");
    } else {
        // Where the demo finds it: the current folder, then its default data folders.
        candidates.push_back("velmaron.000");
        for (const std::string& dir : DefaultDataDirs()) {
            candidates.push_back(os::PathOf(dir) / "velmaron.000");
        }
    }
    for (const fs::path& p : candidates) {
        std::vector<char> bytes;
        if (!ReadModuleFile(p, bytes)) continue;
        try {
            std::ostringstream quiet;
            openmpt::module module(bytes, quiet);
            if (module.get_num_orders() <= kEndOrder) return {module.get_duration_seconds(), false};
            return {module.set_position_order_row(kEndOrder, 0), true};
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

// A show's run ends within the closing text's few retraces after its song has reached the end;
// a second past that no shot can be taken, whatever the mixing rate or /R.
constexpr double kShowEndMargin = 1.0;

std::string Count(uint64_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// How long the show may stand still once its song has ended or gone back, in machine time:
// the effects wait for moments of the music, and only a key could move them on.
constexpr double kStuckSeconds = 3.0;

enum class Stop {
    None,
    Until,       // --until
    ShotsTaken,  // the last shot, when shots are the only output
    Interrupted, // a stopping signal
    Failed,      // an output could not be written
    Stuck,       // the song can no longer lead the show to its end
    NoMemory,    // memory or threads ran out
};

// The headless host as the recorder uses it: every picture goes straight to the sinks,
// without the copy the plain host keeps of the last one. Each retrace start is announced
// first; a run without a picture output (only a trace or a WAV) has the machine skip the
// drawing, which is a fifth of such a run's time.
class RecorderHost final : public host::HeadlessHost {
  public:
    // Whether the picture at retrace start `t` is to be drawn and presented.
    std::function<bool(double)> on_retrace;

    bool wants_picture(double t) override { return on_retrace ? on_retrace(t) : true; }
    void present(const pc::Frame& frame) override {
        if (on_frame) on_frame(frame);
    }
};

class Recording {
  public:
    explicit Recording(const Options& o) : o_(o), only_shots_(OnlyShots(o)), bar_(false, 0.0) {}

    int run();

  private:
    bool open_outputs(std::string& error);
    void connect();
    void deliver(const pc::Frame& frame);
    bool on_retrace(double t);
    void on_frame(const pc::Frame& frame);
    void on_audio(const int16_t* samples, int frames, int channels);
    void stop(Stop why, const std::string& error = {});
    void watch_song(double t);
    void out_of_memory(const std::string& what);
    void discard_outputs();
    double record_tail(double seconds);
    bool shots_done() const { return only_shots_ && shots_.empty(); }
    bool finish_outputs(double end);
    void report(double end) const;

    Options o_;
    bool only_shots_ = false; // the run may stop at the last shot
    RecorderHost host_;
    capture::TraceWriter trace_;
    capture::WavWriter wav_;
    capture::PictureSequence frames_;
    capture::ShotTaker shots_;
    capture::VideoRecorder video_;
    ProgressBar bar_;
    ProgressState state_;
    Stop stop_ = Stop::None;
    bool running_ = false; // the demo is running
    std::string error_;
    uint64_t pictures_ = 0;
    uint16_t furthest_pos_ = 0; // the furthest song position the clock has read
    double stuck_since_ = -1.0; // machine time the song ended or went back; -1 while it leads
    std::string stuck_how_;     // what the song did then
};

bool Recording::open_outputs(std::string& error) {
    // Pictures as the video shows the screen, or the screen's own picture with --raw.
    shots_.set_scale(o_.raw ? 0 : o_.scale);
    frames_.set_scale(o_.raw ? 0 : o_.scale);
    if (!o_.trace.empty() && !trace_.open(o_.trace, error)) return false;
    if (!o_.wav.empty()) {
        if (!wav_.open(o_.wav, o_.rate, kChannels, error)) return false;
        if (o_.until) wav_.set_limit(static_cast<int64_t>(std::ceil(*o_.until * o_.rate)));
    }
    for (const Shot& s : o_.shots) {
        // Written later, so checked now: a shot that cannot be written is found before the run.
        if (!capture::CheckOutput(s.path, error)) return false;
        shots_.add(s.time, s.path);
    }
    if (!o_.video.empty()) {
        capture::VideoSettings v;
        v.path = o_.video;
        v.scale = o_.scale;
        v.fps = o_.fps;
        v.rate = o_.rate;
        v.channels = kChannels;
        video_.set_interrupted([] { return g_signal != 0; });
        if (!video_.open(v, error)) return false;
    }
    // Last, as the only one that makes a folder: a refused start leaves nothing behind.
    if (!o_.frames_dir.empty()) {
        const int threads =
            static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        if (!frames_.open(o_.frames_dir, threads, error)) return false;
    }
    return true;
}

void Recording::stop(Stop why, const std::string& error) {
    if (stop_ != Stop::None) return;
    // The sound up to the stop, though the program would have asked for it only later.
    if (running_ && why == Stop::Until) host_.audio_advance(*o_.until);
    if (running_ && (why == Stop::Interrupted || why == Stop::Stuck)) {
        host_.audio_advance(host_.now());
    }
    stop_ = why;
    error_ = error;
    // Halt runs the exit chain, as any way out of the program does; inside the chain the
    // program is ending anyway.
    if (running_ && !pc::machine().system.exiting) pc::Halt(0);
}

void Recording::out_of_memory(const std::string& what) {
    stop(Stop::NoMemory,
         "out of memory (" + std::string(std::strerror(ENOMEM)) + ") while " + what);
}

void Recording::deliver(const pc::Frame& frame) {
    std::string error;
    const uint64_t number = pictures_ - 1; // counted at its retrace
    try {
        if (frames_.is_open() && number % static_cast<uint64_t>(o_.frames_every) == 0 &&
            !frames_.add(frame, error)) {
            stop(frames_.out_of_memory() ? Stop::NoMemory : Stop::Failed, error);
        }
        if (!shots_.empty() && !shots_.present(frame, error)) stop(Stop::Failed, error);
        if (video_.is_open() && !video_.present(frame, error)) stop(Stop::Failed, error);
    } catch (const std::bad_alloc&) {
        out_of_memory("taking the pictures");
    }
}

// The music file as the demo opens it, for messages.
std::string MusicFile() {
    std::error_code ec;
    const fs::path path = fs::absolute(os::PathOf(pc::dos::ResolvePath("velmaron.000")), ec);
    return ec ? std::string("velmaron.000") : os::NameOf(path.lexically_normal());
}

std::string Seconds(double t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f s", t);
    return buffer;
}

void Recording::watch_song(double t) {
    if (stuck_since_ < 0.0) {
        if (soundkit::SongEnded()) {
            stuck_since_ = t;
            stuck_how_ = "ended at " + Seconds(t);
        } else if (!o_.until && t >= kMaxTime) {
            // A song that runs on without ever reaching the show's end.
            const std::string why = "the show has not reached its end after an hour of "
                                    "machine time; its song " +
                                    MusicFile() + " does not lead it there";
            stop(Stop::Stuck, why);
            return;
        } else {
            return;
        }
    }
    // A key still to come may move the show on; the wait counts from the last one.
    double from = stuck_since_;
    for (const double key : o_.keys) {
        if (key > t) return;
        from = std::max(from, key);
    }
    if (t - from < kStuckSeconds) return;
    stop(Stop::Stuck, "the song " + MusicFile() + " " + stuck_how_ +
                          " before the show's end; stopped at " + Seconds(t));
}

bool Recording::on_retrace(double t) {
    if (stop_ != Stop::None) return false;
    if (o_.until && t >= *o_.until) stop(Stop::Until);
    if (g_signal != 0) stop(Stop::Interrupted);
    if (stop_ == Stop::None && running_) watch_song(t);
    if (stop_ != Stop::None) return false;
    ++pictures_;
    if (bar_.enabled()) {
        state_.time = t;
        state_.text_mode = !pc::vga::geometry(pc::machine().vga).graphics;
        bar_.update(state_);
    }
    return frames_.is_open() || !shots_.empty() || video_.is_open();
}

void Recording::on_frame(const pc::Frame& frame) {
    if (stop_ != Stop::None) return;
    deliver(frame);
    if (shots_done()) stop(Stop::ShotsTaken);
}

void Recording::on_audio(const int16_t* samples, int frames, int channels) {
    if (stop_ != Stop::None) return;
    if (channels != kChannels || host_.audio_format().rate != o_.rate) {
        stop(Stop::Failed, "the sound kit plays " + std::to_string(host_.audio_format().rate) +
                               " Hz with " + std::to_string(channels) +
                               " channels instead of the recording's format");
        return;
    }
    // The block begins where the sound rendered so far ends.
    const int64_t first = host_.audio_frames_rendered();
    if (wav_.is_open() && !wav_.write(first, samples, frames)) {
        stop(Stop::Failed, wav_.error());
        return;
    }
    std::string error;
    try {
        if (video_.is_open() && !video_.audio(first, samples, frames, error)) {
            stop(Stop::Failed, error);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory("writing the sound");
    }
}

void Recording::connect() {
    for (double t : o_.keys) host_.add_key(t, kSpaceScan, kSpaceChar);
    host_.on_retrace = [this](double t) { return on_retrace(t); };
    host_.on_frame = [this](const pc::Frame& f) { on_frame(f); };
    host_.on_audio = [this](const int16_t* s, int n, int ch) { on_audio(s, n, ch); };
    if (bar_.enabled()) {
        // The bar leaves the line before a console line is written, and comes back after.
        host_.on_line = [this](const std::string& line) {
            bar_.clear();
            std::cout << line << '\n' << std::flush;
            bar_.update(state_);
        };
    } else {
        host_.echo_stdout = true;
    }
    MusicClockObserver observer;
    observer.before = [this] {
        if (stop_ != Stop::None) return;
        const double t = pc::now();
        if (o_.until && t >= *o_.until) stop(Stop::Until);
        if (stop_ != Stop::None) return;
        if (trace_.is_open()) {
            const pc::vga::State& v = pc::machine().vga;
            trace_.begin(t, v.window, v.dac);
        }
    };
    observer.after = [this](uint16_t pos, uint16_t row) {
        if (stop_ != Stop::None) return;
        if (trace_.is_open() && !trace_.end(pos, row)) {
            stop(Stop::Failed, trace_.error());
            return;
        }
        if (pos < furthest_pos_ && stuck_since_ < 0.0) {
            stuck_since_ = pc::now();
            stuck_how_ = "went back from position " + std::to_string(furthest_pos_) + " to " +
                         std::to_string(pos) + " at " + Seconds(stuck_since_);
        }
        furthest_pos_ = std::max(furthest_pos_, pos);
        state_.pos = pos;
        state_.row = row;
        state_.music_started = true;
    };
    SetMusicClockObserver(std::move(observer));
}

// The screen as the demo left it, at each retrace start for `seconds` more; a stopping
// signal ends it at the last picture recorded. Returns the machine time it reached.
double Recording::record_tail(double seconds) {
    const pc::vga::State& v = pc::machine().vga;
    const double end = host_.now() + seconds;
    pc::Frame frame;
    double t = pc::machine().clock.last_frame;
    uint64_t index = pc::machine().clock.frames;
    for (;;) {
        const double next = pc::vga::next_retrace_start(v, std::max(t, 0.0));
        if (next > end) break;
        if (g_signal != 0) {
            stop(Stop::Interrupted);
            return std::max(t, host_.now());
        }
        t = next;
        pc::vga::render(v, t, frame);
        frame.time = t;
        frame.index = index++;
        deliver(frame);
        if (stop_ == Stop::Failed) return t;
        if (shots_done()) {
            stop(Stop::ShotsTaken);
            return t;
        }
    }
    host_.wait_until(end);
    return end;
}

bool Recording::finish_outputs(double end) {
    bool ok = true;
    std::string error;
    auto check = [&](bool result) {
        if (!result) {
            // The write that stopped the run has been reported already.
            if (stop_ != Stop::Failed || error != error_)
                std::cerr << "velmaron-capture: " << error << '\n';
            error.clear();
            ok = false;
        }
    };
    if (frames_.is_open()) check(frames_.finish(error));
    check(shots_.finish(end, error));
    if (wav_.is_open()) check(wav_.finish(static_cast<int64_t>(std::ceil(end * o_.rate)), error));
    if (trace_.is_open()) check(trace_.close(error));
    if (video_.is_open()) check(video_.finish(end, error));
    return ok;
}

void Recording::discard_outputs() {
    frames_.discard();
    shots_.discard();
    wav_.discard();
    trace_.discard();
    video_.abandon();
}

void Recording::report(double end) const {
    if (o_.quiet) return;
    if (stop_ == Stop::Until) {
        std::fprintf(stderr, "velmaron-capture: stopped at %.6g s of machine time (--until)\n",
                     end);
    } else if (stop_ == Stop::ShotsTaken) {
        std::fprintf(stderr,
                     "velmaron-capture: stopped at %.6g s of machine time, after the last shot\n",
                     end);
    } else if (stop_ == Stop::Interrupted) {
        std::fprintf(stderr, "velmaron-capture: interrupted by %s at %.3f s of machine time\n",
                     os::SignalName(g_signal), end);
    }
    const double real = bar_.elapsed();
    std::string summary = Count(pictures_, "picture");
    if (video_.frames_written() > 0)
        summary += ", " + Count(video_.frames_written(), "video frame");
    if (trace_.calls() > 0) summary += ", " + Count(trace_.calls(), "clock reading");
    std::fprintf(stderr, "velmaron-capture: %.2f s of the demo in %.2f s (%.1fx real time): %s\n",
                 end, real, real > 0.0 ? end / real : 0.0, summary.c_str());
}

int Recording::run() {
    // Outputs are named from where the recorder was started.
    o_.video = Absolute(o_.video);
    o_.frames_dir = Absolute(o_.frames_dir);
    o_.wav = Absolute(o_.wav);
    o_.trace = Absolute(o_.trace);
    for (Shot& s : o_.shots) s.path = Absolute(s.path);

    if (!o_.data_dir.empty()) {
        std::error_code ec;
        if (!fs::is_directory(os::PathOf(o_.data_dir), ec)) {
            std::cerr << "velmaron-capture: --data: " << o_.data_dir << " is not a folder\n";
            return kExitNoInput;
        }
        for (const char* name : {"velmaron.000", "velmaron.001"}) {
            if (!fs::exists(os::PathOf(o_.data_dir) / name, ec)) {
                std::cerr << "velmaron-capture: warning: no " << name << " in " << o_.data_dir
                          << "\n";
            }
        }
    }

    // A shot after the show's end could only be reported after the whole run. A song that never
    // gets there leaves the end to keys, so nothing is known.
    const bool show_bar = !o_.quiet && os::ErrorIsTerminal();
    SongLength song;
    if (!o_.shots.empty() || show_bar) song = ShowLength(o_.data_dir);
    if (song.reaches_end) {
        const double limit = song.seconds + kShowEndMargin + o_.tail;
        for (const Shot& s : o_.shots) {
            if (s.time <= limit) continue;
            std::cerr << "velmaron-capture: --shot: " << FormatSeconds(s.time)
                      << " s is after the end of the run: the show ends before "
                      << FormatSeconds(song.seconds + kShowEndMargin) << " s"
                      << (o_.tail > 0.0 ? ", and --tail " + FormatSeconds(o_.tail) + " s after it"
                                        : std::string(" (--tail T records T s more)"))
                      << "\n";
            return kExitUsage;
        }
    }

    // From here on a stopping signal ends the recording the one way that keeps what was
    // recorded and removes every work file.
    const CaughtStopSignals caught;

    std::string error;
    try {
        if (!open_outputs(error)) {
            std::cerr << "velmaron-capture: " << error << '\n';
            discard_outputs();
            return kExitCantCreate;
        }
    } catch (const std::system_error& e) {
        std::cerr << "velmaron-capture: cannot start the picture writers: " << e.code().message()
                  << '\n';
        discard_outputs();
        return kExitOsError;
    } catch (const std::bad_alloc&) {
        std::cerr << "velmaron-capture: out of memory (" << std::strerror(ENOMEM)
                  << ") while opening the outputs\n";
        discard_outputs();
        return kExitOsError;
    }
    double length = o_.until ? *o_.until : show_bar ? song.seconds : 0.0;
    if (only_shots_) length = std::min(length > 0.0 ? length : kMaxTime, LastShot(o_));
    bar_ = ProgressBar(show_bar, length);
    connect();
    // The set-up screen confirms at once in virtual time, with these settings.
    KitSettings sound;
    sound.device = 0;
    sound.rate = o_.rate;
    sound.channels = kChannels;
    sound.bits = 16;
    KitSetDefaults(sound);

    // The demo opens its files by plain name in the current folder.
    if (!o_.data_dir.empty() && !os::ChangeFolder(o_.data_dir)) {
        std::cerr << "velmaron-capture: cannot change into " << o_.data_dir << ": "
                  << std::strerror(errno) << '\n';
        return kExitNoInput;
    }

    pc::MachineConfig config;
    if (o_.heap_budget) config.heap_budget = *o_.heap_budget;
    // Only the folder named: no falling back to the files beside the program.
    if (!o_.data_dir.empty()) config.data_dirs = {os::NameOf(fs::current_path())};
    std::vector<std::string> args;
    if (o_.no_retrace) args.emplace_back("/R");
    int code = 0;
    if (g_signal != 0) {
        stop(Stop::Interrupted); // before the run began: nothing recorded
    } else {
        running_ = true;
        try {
            code = RunProgram(host_, args, config);
        } catch (const std::bad_alloc&) {
            running_ = false;
            out_of_memory("running the demo");
        }
        running_ = false;
    }
    SetMusicClockObserver({});

    // Nothing of a run that ran out of memory is kept: completing it would need more. Nor of
    // one the demo ended with an error: the files of the outputs' names stay as they were.
    if (stop_ == Stop::NoMemory || (stop_ == Stop::None && code != 0)) {
        bar_.clear();
        discard_outputs();
        if (stop_ == Stop::NoMemory) {
            std::cerr << "velmaron-capture: " << error_ << '\n';
            return kExitOsError;
        }
        const bool outputs = !o_.video.empty() || !o_.frames_dir.empty() || !o_.wav.empty() ||
                             !o_.trace.empty() || !o_.shots.empty();
        if (outputs) {
            std::cerr << "velmaron-capture: the demo stopped with exit code " << code
                      << "; no output written\n";
        }
        return code;
    }

    double end = o_.until && stop_ == Stop::Until ? *o_.until : host_.now();
    if (stop_ == Stop::None && o_.tail > 0.0) end = record_tail(o_.tail);
    bar_.clear();
    if (stop_ == Stop::Failed || stop_ == Stop::Stuck)
        std::cerr << "velmaron-capture: " << error_ << '\n';
    const bool finished = finish_outputs(end);
    report(end);

    if (stop_ == Stop::Failed || !finished) return kExitIoError;
    if (stop_ == Stop::Interrupted) {
        return g_signal == os::kInterrupt ? kExitInterrupted : 128 + g_signal;
    }
    if (stop_ == Stop::Until || stop_ == Stop::ShotsTaken) return 0;
    if (stop_ == Stop::Stuck) return kExitDataError;
    return code;
}

} // namespace

int Record(const Options& options) {
    Recording recording(options);
    return recording.run();
}

} // namespace capture
