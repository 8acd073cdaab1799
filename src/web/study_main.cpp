// The study page's program: the demo on the study host, in virtual time that the page plays,
// pauses, seeks and steps, on a thread of its own. The page's script (web/velmaron-study.js)
// gives its orders through the study_* functions below and reads what the machine shows:
// after each order and at each picture while playing, the machine publishes a view (the
// picture, the palette and a JSON text of the clock, the registers and the show's part),
// triple-buffered as the web host's pictures are, so neither side ever waits for the other.
// The set-up is the recorder's: the set-up screen takes its defaults in virtual time, the
// mixing rate is the one asked for, and keys are Space presses at machine times.
#include "data/music.h"
#include "data/timeline.h"
#include "demo/program.h"
#include "host/study_host.h"
#include "host/web_host.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "soundkit/soundkit.h"

#include <emscripten.h>

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kRingFrames = 16384; // about 0.37 s at 44100 Hz
constexpr double kPreroll = 0.05;  // seconds of silence queued ahead when playing starts
constexpr uint32_t kNewView = 4;
constexpr const char* kModuleFile = "/velmaron.000";

// The run's set-up, as the recorder takes it.
struct Setup {
    int rate = 44100;
    std::vector<double> keys;
    std::vector<std::string> args;
};

// A picture and the machine's state at its moment.
struct Shown {
    bool valid = false;
    pc::Frame frame;
    pc::vga::Geometry geometry;
    uint8_t misc = 0;
    std::array<uint8_t, pc::vga::kSeqCount> seq{};
    std::array<uint8_t, pc::vga::kCrtcCount> crtc{};
    std::array<uint8_t, pc::vga::kGcCount> gc{};
    std::array<uint8_t, pc::vga::kAttrCount> attr{};
    std::array<uint8_t, 768> dac{};
};

// What the page reads: the picture as RGBA words and the rest as JSON.
struct View {
    std::string json;
    std::vector<uint32_t> rgba;
    int32_t width = 0;
    int32_t height = 0;
    float width_fraction = 1.0f;
    std::array<uint8_t, 768> palette{};
};

// The show's parts and the phases a key ends, followed from outside the demo: each effect's
// loop reads the clock once a frame and ends on a key (taken from the keyboard buffer before
// the next effect's first reading) or on the row its turn names.
struct Segment {
    int part;
    int phase;
    timeline::Turn end;
};
constexpr Segment kSegments[] = {
    {1, 0, timeline::kGroove},
    {2, 0, timeline::kDarkTheme},
    {3, 0, timeline::kBridge},
    {3, 1, timeline::kClimax},
    {4, 0, timeline::kClimaxLayoutEnds[0]},
    {4, 1, timeline::kClimaxLayoutEnds[1]},
    {4, 2, timeline::kClimaxLayoutEnds[2]},
    {4, 3, timeline::kLastRow},
};
constexpr int kSegmentCount = static_cast<int>(std::size(kSegments));

const char* PartName(int part) {
    static constexpr const char* kNames[] = {"set-up",          "shaded tunnel",
                                             "voxel landscape", "tunnel and object",
                                             "picture warp",    "closing text"};
    return part >= 0 && part < 6 ? kNames[part] : "";
}

const char* PhaseName(int part, int phase) {
    if (part == 3) return phase == 0 ? "tunnel" : "object";
    if (part == 4) {
        static constexpr const char* kNames[] = {"layout 1", "layout 2", "layout 3", "final"};
        return phase >= 0 && phase < 4 ? kNames[phase] : "";
    }
    return "";
}

class PartTracker {
  public:
    void reset() { *this = PartTracker{}; }
    void reading(uint16_t pos, uint16_t row, int head) {
        if (!started_) {
            started_ = true;
        } else if (segment_ + 1 < kSegmentCount &&
                   (head != head_ || SongRow(pos_, row_) >= kSegments[segment_].end.SongRow())) {
            ++segment_;
        }
        pos_ = pos;
        row_ = row;
        head_ = head;
    }
    void closing() {
        if (started_) closing_ = true;
    }
    int part() const { return closing_ ? 5 : started_ ? kSegments[segment_].part : 0; }
    int phase() const { return closing_ || !started_ ? 0 : kSegments[segment_].phase; }

  private:
    static int SongRow(uint16_t pos, uint16_t row) { return pos * 64 + row; }
    bool started_ = false;
    bool closing_ = false;
    int segment_ = 0;
    uint16_t pos_ = 0;
    uint16_t row_ = 0;
    int head_ = 0;
};

class Json {
  public:
    Json& key(const char* k) {
        comma();
        out_ << '"' << k << "\":";
        first_ = true;
        return *this;
    }
    Json& value(double v) {
        comma();
        if (std::isfinite(v)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", v);
            out_ << buf;
        } else {
            out_ << "null";
        }
        return *this;
    }
    Json& value(int v) {
        comma();
        out_ << v;
        return *this;
    }
    Json& value(bool v) {
        comma();
        out_ << (v ? "true" : "false");
        return *this;
    }
    Json& value(const std::string& v) {
        comma();
        out_ << '"';
        for (const char c : v) {
            if (c == '"' || c == '\\') out_ << '\\';
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out_ << buf;
            } else {
                out_ << c;
            }
        }
        out_ << '"';
        return *this;
    }
    template <typename Range>
    Json& bytes(const Range& r) {
        open('[');
        for (const auto b : r) value(static_cast<int>(b));
        return close(']');
    }
    Json& open(char c) {
        comma();
        out_ << c;
        first_ = true;
        return *this;
    }
    Json& close(char c) {
        out_ << c;
        first_ = false;
        return *this;
    }
    std::string str() const { return out_.str(); }

  private:
    void comma() {
        if (!first_) out_ << ',';
        first_ = false;
    }
    std::ostringstream out_;
    bool first_ = true;
};

std::vector<char> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ModeName(const pc::vga::Geometry& g) {
    if (!g.graphics) return "text";
    if (g.width == 320 && g.height == 200) return "13h";
    if (g.width == 256 && g.height == 256) return "256x256";
    return std::to_string(g.width) + "x" + std::to_string(g.height);
}

class Study {
  public:
    void run();

    // The page's thread.
    void configure(uint32_t id, Setup setup) {
        {
            std::lock_guard<std::mutex> lock(setup_mutex_);
            pending_ = std::move(setup);
        }
        host_.post({host::StudyHost::Order::kRestart, 0.0, id});
    }
    void post(const host::StudyHost::Command& c) { host_.post(c); }
    bool take_view() {
        if ((ready_.load(std::memory_order_acquire) & kNewView) == 0) return false;
        front_ = ready_.exchange(front_, std::memory_order_acq_rel) & 3;
        return true;
    }
    const View& front() const { return views_[front_]; }
    uint32_t ring_words() const { return ring_words_.load(std::memory_order_acquire); }

  private:
    void start_run(const Setup& s, bool fresh);
    void open_ring(int rate);
    void picture(const pc::Frame& frame, bool playing);
    void stand(double time);
    void keep(Shown& shown, const pc::Frame* frame, double at);
    void publish();
    void sound(const int16_t* samples, int frames, int channels);
    void playing(bool on);

    host::StudyHost host_;
    std::mutex setup_mutex_;
    std::optional<Setup> pending_; // guarded by setup_mutex_
    Setup setup_;

    // The machine's thread only.
    Shown shown_;
    PartTracker parts_;
    std::vector<int> patterns_; // the pattern at each order
    double song_length_ = 0.0;  // machine time at which the show would end without keys
    bool ended_ = false;
    double end_time_ = 0.0;

    std::array<View, 3> views_;
    uint32_t back_ = 0;
    std::atomic<uint32_t> ready_{1};
    uint32_t front_ = 2;

    // Sound: a ring per mixing rate asked for; one the worklet may still read stays.
    std::vector<std::unique_ptr<host::WebAudioRing>> rings_;
    host::WebAudioRing* ring_ = nullptr;
    std::atomic<uint32_t> ring_words_{0};
};

std::atomic<Study*> g_study{nullptr};

Study* Current() {
    return g_study.load(std::memory_order_acquire);
}

uint32_t Address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void Study::open_ring(int rate) {
    if (ring_ != nullptr && ring_->get(host::WebAudioRing::kRate) == rate) return;
    if (ring_ != nullptr) ring_->set(host::WebAudioRing::kClosed, 1);
    auto ring = std::make_unique<host::WebAudioRing>();
    ring->samples.assign(static_cast<size_t>(kRingFrames) * kChannels, 0);
    ring->set(host::WebAudioRing::kCapacity, kRingFrames);
    ring->set(host::WebAudioRing::kChannels, kChannels);
    ring->set(host::WebAudioRing::kRate, rate);
    ring->set(host::WebAudioRing::kData, static_cast<int32_t>(Address(ring->samples.data())));
    ring_ = ring.get();
    rings_.push_back(std::move(ring));
    ring_words_.store(Address(ring_->words.data()), std::memory_order_release);
}

void Study::sound(const int16_t* samples, int frames, int channels) {
    host::WebAudioRing& r = *ring_;
    if (channels != r.get(host::WebAudioRing::kChannels)) return;
    const int32_t written = r.get(host::WebAudioRing::kWritten);
    const int32_t read = r.get(host::WebAudioRing::kRead);
    // A context not running yet (no gesture) takes nothing: what does not fit is dropped.
    if (written - read + frames > kRingFrames) return;
    for (int i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>(static_cast<uint32_t>(written + i) % kRingFrames);
        std::memcpy(&r.samples[at * channels], &samples[static_cast<size_t>(i) * channels],
                    sizeof(int16_t) * channels);
    }
    r.set(host::WebAudioRing::kWritten, written + frames);
}

void Study::playing(bool on) {
    host::WebAudioRing& r = *ring_;
    // What is queued and not heard yet belongs to the moment before: dropped.
    r.set(host::WebAudioRing::kWritten, r.get(host::WebAudioRing::kRead));
    if (!on) return;
    const int rate = r.get(host::WebAudioRing::kRate);
    const std::vector<int16_t> silence(static_cast<size_t>(rate * kPreroll) * kChannels, 0);
    sound(silence.data(), static_cast<int>(silence.size() / kChannels), kChannels);
}

void Study::keep(Shown& s, const pc::Frame* frame, double at) {
    const pc::vga::State& v = pc::machine().vga;
    if (frame != nullptr) {
        s.frame = *frame;
    } else {
        pc::vga::render(v, at, s.frame);
        s.frame.time = at;
    }
    s.valid = true;
    s.geometry = pc::vga::geometry(v);
    s.misc = v.misc;
    s.seq = v.seq;
    s.crtc = v.crtc;
    s.gc = v.gc;
    s.attr = v.attr;
    s.dac = v.dac;
}

void Study::picture(const pc::Frame& frame, bool playing) {
    keep(shown_, &frame, frame.time);
    if (playing) publish();
}

void Study::stand(double time) {
    const pc::Machine& m = pc::machine();
    double p = m.clock.last_frame;
    bool any = m.clock.frames > 0;
    for (double n = pc::vga::next_retrace_start(m.vga, p); n <= time;
         n = pc::vga::next_retrace_start(m.vga, p)) {
        p = n;
        any = true;
    }
    if (!any) {
        // No retrace yet: the screen as the recorder shows it then, dark.
        keep(shown_, nullptr, 0.0);
        shown_.frame.width = 720;
        shown_.frame.height = 400;
        shown_.frame.width_fraction = 1.0;
        shown_.frame.pixels.assign(720 * 400, 0);
        shown_.frame.time = 0.0;
    } else if (!shown_.valid || shown_.frame.time < p) {
        // Video memory has not changed since that retrace start: the machine has been
        // waiting since before it.
        keep(shown_, nullptr, p);
    }
    publish();
}

void Study::publish() {
    View& v = views_[back_];
    const pc::Frame& f = shown_.frame;
    const size_t n = static_cast<size_t>(f.width) * f.height;
    v.rgba.resize(n);
    for (size_t i = 0; i < n && i < f.pixels.size(); ++i) {
        // 0x00RRGGBB to the bytes R, G, B, 255.
        const uint32_t px = f.pixels[i];
        v.rgba[i] = 0xFF000000u | (px >> 16 & 0xFFu) | (px & 0xFF00u) | (px & 0xFFu) << 16;
    }
    v.width = f.width;
    v.height = f.height;
    v.width_fraction = static_cast<float>(f.width_fraction);
    v.palette = shown_.dac;

    const pc::vga::Geometry& g = shown_.geometry;
    const int order = MusicPos;
    const int row = MusicRow;
    Json j;
    j.open('{');
    j.key("time").value(f.time);
    j.key("machineTime").value(host_.now());
    j.key("playing").value(host_.playing());
    j.key("seeking").value(host_.seeking());
    j.key("order").value(order);
    j.key("row").value(row);
    j.key("pattern").value(order < static_cast<int>(patterns_.size()) ? patterns_[order] : -1);
    j.key("songRow").value(order * 64 + row);
    j.key("frameClock").value(order * 256 + row * 4);
    j.key("mode").value(ModeName(g));
    j.key("geometry").open('{');
    j.key("graphics").value(g.graphics);
    j.key("width").value(g.width);
    j.key("height").value(g.height);
    j.key("bytesPerRow").value(g.bytes_per_row);
    j.key("scanLinesPerRow").value(g.scan_lines_per_row);
    j.key("refreshHz").value(g.refresh_hz);
    j.key("widthFraction").value(f.width_fraction);
    j.close('}');
    j.key("registers").open('{');
    j.key("misc").value(static_cast<int>(shown_.misc));
    j.key("sequencer").bytes(shown_.seq);
    j.key("crtc").bytes(shown_.crtc);
    j.key("graphics").bytes(shown_.gc);
    j.key("attribute").bytes(shown_.attr);
    j.close('}');
    j.key("part").open('{');
    j.key("index").value(parts_.part());
    j.key("name").value(std::string(PartName(parts_.part())));
    j.key("phase").value(parts_.phase());
    j.key("phaseName").value(std::string(PhaseName(parts_.part(), parts_.phase())));
    j.close('}');
    j.key("keys").open('[');
    for (const double k : host_.keys()) j.value(k);
    j.close(']');
    j.key("setup").open('{');
    j.key("rate").value(setup_.rate);
    j.key("args").open('[');
    for (const std::string& a : setup_.args) j.value(a);
    j.close(']');
    j.key("keys").open('[');
    for (const double k : setup_.keys) j.value(k);
    j.close(']');
    j.close('}');
    j.key("ended").value(ended_);
    j.key("duration").value(ended_ ? end_time_ : song_length_);
    j.close('}');
    v.json = j.str();
    back_ = ready_.exchange(back_ | kNewView, std::memory_order_acq_rel) & 3;
}

void Study::start_run(const Setup& s, bool fresh) {
    setup_ = s;
    open_ring(s.rate);
    KitSettings sound;
    sound.device = 0;
    sound.rate = s.rate;
    sound.channels = kChannels;
    sound.bits = 16;
    KitSetDefaults(sound);
    host_.begin_run(s.keys, !fresh);
    parts_.reset();
    shown_.valid = false;
    ended_ = false;
}

void Study::run() {
    // The song's orders and length, from a module of its own: the sound kit's is its own.
    try {
        const std::vector<char> bytes = ReadFile(kModuleFile);
        std::ostringstream quiet;
        openmpt::module module(bytes, quiet);
        for (int o = 0; o < module.get_num_orders(); ++o)
            patterns_.push_back(module.get_order_pattern(o));
        song_length_ = module.get_num_orders() > timeline::kTail.order
                           ? module.set_position_order_row(timeline::kTail.order, 0)
                           : module.get_duration_seconds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-study: %s\n", e.what());
    }

    host_.next_retrace = [](double t) { return pc::vga::next_retrace_start(pc::machine().vga, t); };
    host_.last_retrace = [] { return pc::machine().clock.last_frame; };
    host_.on_picture = [this](const pc::Frame& f, bool playing) { picture(f, playing); };
    host_.on_stand = [this](double t) { stand(t); };
    host_.on_done = [this](uint32_t id) {
        // The view goes with every answer, so the page reads what the order brought.
        publish();
        MAIN_THREAD_ASYNC_EM_ASM(
            {
                if (Module["velmaronStudyDone"]) Module["velmaronStudyDone"]($0);
            },
            id);
    };
    host_.on_sound = [this](const int16_t* s, int n, int ch) { sound(s, n, ch); };
    host_.on_playing = [this](bool on) { playing(on); };
    host_.on_line = [this](const std::string&) { parts_.closing(); };
    MusicClockObserver observer;
    observer.after = [this](uint16_t pos, uint16_t row) {
        parts_.reading(pos, row, pc::machine().keyboard.head);
    };
    SetMusicClockObserver(std::move(observer));

    // The page's `ready`: the machine standing at time 0, answered as order 0.
    host_.post({host::StudyHost::Order::kSeek, 0.0, 0});
    bool fresh = true;
    for (;;) {
        Setup s;
        {
            std::lock_guard<std::mutex> lock(setup_mutex_);
            if (pending_) {
                setup_ = std::move(*pending_);
                pending_.reset();
                fresh = true;
            }
            s = setup_;
        }
        start_run(s, fresh);
        fresh = false;
        try {
            RunProgram(host_, s.args);
            ended_ = true;
            end_time_ = host_.now();
            // The screen stays as the program left it, as a PC's under the prompt, its
            // cursor blinking, for as long as the page plays on.
            for (;;) pc::idle_until(pc::vga::next_retrace_start(pc::machine().vga, pc::now()));
        } catch (const host::StudyRestart&) {
        }
    }
}

// The page's own module for the pattern view, on the page's thread.
openmpt::module* PatternModule() {
    static std::unique_ptr<openmpt::module> module;
    static std::ostringstream quiet;
    if (!module) {
        try {
            module = std::make_unique<openmpt::module>(ReadFile(kModuleFile), quiet);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return module.get();
}

std::string g_rows; // the last answer of study_pattern_rows

} // namespace

extern "C" {

// An order from the page: 0 play, 1 pause, 2 seek to `time`, 3 step, 4 a Space press now.
// Answered with Module.velmaronStudyDone(id) once carried out.
EMSCRIPTEN_KEEPALIVE void study_post(int order, double time, uint32_t id) {
    using Order = host::StudyHost::Order;
    static constexpr Order kOrders[] = {Order::kPlay, Order::kPause, Order::kSeek, Order::kStep,
                                        Order::kKey};
    if (Current() == nullptr || order < 0 || order >= static_cast<int>(std::size(kOrders))) return;
    Current()->post({kOrders[order], time, id});
}

// A new set-up: the mixing rate, keys as comma-separated seconds, arguments separated by
// spaces. The run starts again at time 0, paused.
EMSCRIPTEN_KEEPALIVE void study_configure(uint32_t id, int rate, const char* keys,
                                          const char* args) {
    if (Current() == nullptr) return;
    Setup s;
    s.rate = rate > 0 ? rate : 44100;
    std::stringstream k(keys != nullptr ? keys : "");
    for (std::string t; std::getline(k, t, ',');) {
        if (!t.empty()) s.keys.push_back(std::atof(t.c_str()));
    }
    std::sort(s.keys.begin(), s.keys.end());
    std::stringstream a(args != nullptr ? args : "");
    for (std::string t; a >> t;) s.args.push_back(t);
    Current()->configure(id, std::move(s));
}

// 1 when a new view has come since the last call; the study_view_* functions then read it
// until the next call.
EMSCRIPTEN_KEEPALIVE int study_take_view() {
    return Current() != nullptr && Current()->take_view() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* study_view_json() {
    return Current() != nullptr ? Current()->front().json.c_str() : "";
}
EMSCRIPTEN_KEEPALIVE uint32_t study_view_rgba() {
    return Current() != nullptr ? Address(Current()->front().rgba.data()) : 0;
}
EMSCRIPTEN_KEEPALIVE int study_view_width() {
    return Current() != nullptr ? Current()->front().width : 0;
}
EMSCRIPTEN_KEEPALIVE int study_view_height() {
    return Current() != nullptr ? Current()->front().height : 0;
}
EMSCRIPTEN_KEEPALIVE double study_view_width_fraction() {
    return Current() != nullptr ? Current()->front().width_fraction : 1.0;
}
EMSCRIPTEN_KEEPALIVE uint32_t study_view_palette() {
    return Current() != nullptr ? Address(Current()->front().palette.data()) : 0;
}

// The address of the sound ring's words (host::WebAudioRing) for the present mixing rate.
EMSCRIPTEN_KEEPALIVE uint32_t study_ring() {
    return Current() != nullptr ? Current()->ring_words() : 0;
}

// Rows of the pattern at `order` as a tracker shows them, as JSON:
// [{row, cells: [{note, instrument, volume, command}, ...]}, ...].
EMSCRIPTEN_KEEPALIVE const char* study_pattern_rows(int order, int from, int count) {
    Json j;
    j.open('[');
    openmpt::module* m = PatternModule();
    if (m != nullptr && order >= 0 && order < m->get_num_orders()) {
        const int pattern = m->get_order_pattern(order);
        const int rows = m->get_pattern_num_rows(pattern);
        const int channels = m->get_num_channels();
        for (int r = std::max(from, 0); r < rows && r < from + count; ++r) {
            j.open('{');
            j.key("row").value(r);
            j.key("cells").open('[');
            for (int c = 0; c < channels; ++c) {
                auto cmd = [&](int which) {
                    return m->format_pattern_row_channel_command(pattern, r, c, which);
                };
                j.open('{');
                j.key("note").value(cmd(openmpt::module::command_note));
                j.key("instrument").value(cmd(openmpt::module::command_instrument));
                j.key("volume").value(cmd(openmpt::module::command_volumeffect) +
                                      cmd(openmpt::module::command_volume));
                j.key("command").value(cmd(openmpt::module::command_effect) +
                                       cmd(openmpt::module::command_parameter));
                j.close('}');
            }
            j.close(']');
            j.close('}');
        }
    }
    j.close(']');
    g_rows = j.str();
    return g_rows.c_str();
}

} // extern "C"

int main() {
    // The machine's thread runs the show for as long as the page is open.
    static Study study;
    g_study.store(&study, std::memory_order_release);
    study.run();
    return 0;
}
