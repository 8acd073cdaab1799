#include "host/sdl_host.h"

#include "host/key_feed.h"
#include "host/sdl_picture.h"
#include "host/stop_signals.h"
#include "os/program.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace host {
namespace {

// ---------------------------------------------------------------------------------------------
// Keyboard

// SDL's scancodes are the keys' USB HID usages, which the shared key table is indexed by.
constexpr bool Same(SDL_Scancode key, int usage) {
    return static_cast<int>(key) == usage;
}
static_assert(Same(SDL_SCANCODE_A, hid::kA) && Same(SDL_SCANCODE_Z, hid::kZ));
static_assert(Same(SDL_SCANCODE_1, hid::k1) && Same(SDL_SCANCODE_0, hid::k0));
static_assert(Same(SDL_SCANCODE_F1, hid::kF1) && Same(SDL_SCANCODE_F12, hid::kF12));
static_assert(Same(SDL_SCANCODE_PAUSE, hid::kPause) && Same(SDL_SCANCODE_UP, hid::kUp));
static_assert(Same(SDL_SCANCODE_KP_1, hid::kKp1) && Same(SDL_SCANCODE_KP_0, hid::kKp0));
static_assert(Same(SDL_SCANCODE_NONUSBACKSLASH, hid::kNonUsBackslash));
static_assert(Same(SDL_SCANCODE_LCTRL, hid::kLeftCtrl) && Same(SDL_SCANCODE_RGUI, hid::kRightGui));

// ---------------------------------------------------------------------------------------------
// The run

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// Unless a video driver is asked for by name, SDL is offered only the displays the environment
// names (and the console's), so it never falls back to an invisible window, nor probes Wayland
// noisily where none runs.
void ChooseVideoDrivers() {
    if (EnvSet("SDL_VIDEODRIVER")) return;
    const std::string drivers = os::DisplayDrivers();
    if (!drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// `sdl_error` is SDL's own reason, which names the fault best when a driver was asked for.
void ReportNoDisplay(const std::string& sdl_error) {
    std::string why;
    if (EnvSet("SDL_VIDEODRIVER")) {
        why = std::string("SDL_VIDEODRIVER=") + std::getenv("SDL_VIDEODRIVER") + ": " +
              (sdl_error.empty() ? "the driver did not start" : sdl_error);
    } else if (EnvSet("DISPLAY")) {
        why = std::string("cannot open DISPLAY=") + std::getenv("DISPLAY");
    } else if (EnvSet("WAYLAND_DISPLAY")) {
        why = std::string("cannot open WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY");
    } else {
        why = "DISPLAY is not set";
    }
    std::fprintf(stderr,
                 "velmaron: no display found (%s); to watch the demo without a display, record "
                 "it with velmaron-capture --video demo.mkv\n",
                 why.c_str());
}

// Whether `renderer` draws through an OpenGL that the CPU rasterises: Mesa's llvmpipe or
// softpipe, as on a virtual X server or a machine without a graphics driver.
bool RasterisedOnTheCpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr ||
        std::string(info.name).rfind("opengl", 0) != 0) {
        return false;
    }
    // The renderer's context is current on this thread.
    using GetString = const GLubyte*(APIENTRY*)(GLenum);
    const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const GLubyte* name = get != nullptr ? get(GL_RENDERER) : nullptr;
    if (name == nullptr) return false;
    const std::string text = reinterpret_cast<const char*>(name);
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
        if (text.find(soft) != std::string::npos) return true;
    }
    return false;
}

// SDL itself, torn down last.
struct SdlSession {
    ~SdlSession() { SDL_Quit(); }
};

// The window and what draws into it. Main thread only.
class Screen {
  public:
    bool open(const SdlOptions& options, std::string& error) {
        window_.reset(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, options.width, options.height,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
        if (!window_) {
            error = SDL_GetError();
            return false;
        }
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1,
                                           SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
        if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        if (renderer_ && !EnvSet("SDL_RENDER_DRIVER") && RasterisedOnTheCpu(renderer_.get())) {
            // The picture comes finished from the CPU (the sharp filter's work is done there):
            // SDL's own software renderer copies it into the window at a fraction of the cost
            // of an OpenGL that the CPU rasterises too.
            renderer_.reset();
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
            if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        }
        if (!renderer_) {
            error = SDL_GetError();
            return false;
        }
        picture_.emplace(renderer_.get(), options.filter);
        // The keyboard is read as keys, never as composed text.
        SDL_StopTextInput();
        return true;
    }

    void show(const pc::Frame& frame) { picture_->show(frame); }
    void targets_lost() { picture_->targets_lost(); }

    void draw() {
        int w = 0;
        int h = 0;
        SDL_GetRendererOutputSize(renderer_.get(), &w, &h);
        picture_->draw(w, h);
        SDL_RenderPresent(renderer_.get());
    }

    void toggle_full_screen() {
        const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
        if (!full) SDL_GetWindowSize(window_.get(), &windowed_w_, &windowed_h_);
        SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        // With no window manager X puts the window back at its old size, but SDL, which heard
        // of no change, keeps the full screen's size and draws a cropped picture; asking for
        // the old size again tells it.
        if (full && windowed_w_ > 0) SDL_SetWindowSize(window_.get(), windowed_w_, windowed_h_);
        SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    void hide() { SDL_HideWindow(window_.get()); }

    void set_title(const std::string& title) { SDL_SetWindowTitle(window_.get(), title.c_str()); }

  private:
    SdlPtr<SDL_Window> window_;
    int windowed_w_ = 0; // the window's size before it went full screen
    int windowed_h_ = 0;
    SdlPtr<SDL_Renderer> renderer_;
    std::optional<Picture> picture_; // destroyed before the renderer
};

void PushWake(Uint32 type) {
    if (type == static_cast<Uint32>(-1)) return;
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
}

// The main thread's side of the run: window events, keys, the picture.
class EventLoop {
  public:
    EventLoop(SdlHost& host, Screen& screen, const SdlOptions& options, const SignalWatch& watch)
        : host_(host), screen_(screen), options_(options), watch_(watch) {}

    // Runs until the program has ended (`done`) and the hold after it is over; then sets
    // `release`, which lets the machine's clock stop.
    // `code` is the program's, read once `done` is set.
    void run(const std::atomic<bool>& done, const std::atomic<bool>& hold, const int& code,
             std::atomic<bool>& release) {
        for (;;) {
            const double t = host_.now();
            // Wake for the next typematic repeat, the end of the close grace, and often enough
            // to notice a stopping signal, whose handler cannot post an event.
            double until = std::min(keys_.next_repeat(), t + 0.05);
            if (closed_) until = std::min(until, close_deadline_);
            if (t < picture_due_) {
                until = std::min(until, picture_due_);
            } else if (host_.wake_on_picture()) {
                until = t; // one came meanwhile
            }
            const int ms = std::clamp(static_cast<int>(std::ceil((until - t) * 1000.0)), 0, 50);
            SDL_Event e;
            for (bool got = SDL_WaitEventTimeout(&e, ms) != 0; got; got = SDL_PollEvent(&e) != 0) {
                handle(e);
            }
            const double now = host_.now();
            if (done.load() && !holding_) {
                // The screen stays, as a PC's stays under the prompt, unless the person has
                // already asked to leave.
                if (!hold.load() || closed_ || watch_.signalled()) break;
                holding_ = true;
                hold_start_ = now;
                keys_.stop();
                // The picture stands still now; the title says why, and what to do.
                const std::string title = HeldTitle(options_.title, code);
                screen_.set_title(title);
                if (options_.title_changed) options_.title_changed(title);
            }
            if (holding_ && (released_ || closed_ || watch_.signalled())) break;
            repeat_keys(now);
            if (closed_ && now >= close_deadline_ && !done.load()) {
                // The program did not end after the window closed: leave as Ctrl-Break would.
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(255);
            }
            if (const pc::Frame* frame = host_.take_frame()) {
                screen_.show(*frame);
                redraw_ = true;
                expect_picture_after(frame->time);
            }
            if (redraw_ && !closed_) {
                // With vsync this returns at the display's next refresh; pictures that come
                // meanwhile replace each other, so the newest one is shown next.
                screen_.draw();
                redraw_ = false;
            }
        }
        release.store(true);
    }

  private:
    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            close();
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                close();
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                keys_.stop();
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                redraw_ = true;
                break;
            default:
                break;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            screen_.targets_lost();
            redraw_ = true;
            break;
        case SDL_KEYDOWN:
            // SDL's own repeats are dropped: the key feed repeats as a PC's keyboard does.
            if (e.key.repeat == 0 && !closed_) key_down(e.key.keysym);
            break;
        case SDL_KEYUP:
            keys_.release(e.key.keysym.scancode, KeyModsFromSdl(e.key.keysym.mod));
            if (holding_ && e.key.keysym.scancode == lone_modifier_) released_ = true;
            break;
        default:
            break;
        }
    }

    void key_down(const SDL_Keysym& key) {
        const bool enter =
            key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER;
        if (enter && (key.mod & KMOD_ALT) != 0) {
            // The host's own key: full screen, never a keystroke for the machine.
            keys_.stop();
            lone_modifier_ = SDL_SCANCODE_UNKNOWN;
            screen_.toggle_full_screen();
            redraw_ = true;
            return;
        }
        if (holding_) {
            // A shift, control or Alt key closes the window only when let go alone, so that
            // Alt+Enter toggles full screen over the held screen as it does during the show.
            const bool modifier =
                key.scancode >= SDL_SCANCODE_LCTRL && key.scancode <= SDL_SCANCODE_RGUI;
            if (host_.now() < hold_start_ + options_.hold_guard) return;
            lone_modifier_ = modifier ? key.scancode : SDL_SCANCODE_UNKNOWN;
            if (!modifier) released_ = true;
            return;
        }
        keys_.press(key.scancode, KeyModsFromSdl(key.mod), host_.now(), strokes_);
        push_strokes();
    }

    void repeat_keys(double now) {
        // A repeat takes the shifts and locks as they are when it comes.
        keys_.set_mods(KeyModsFromSdl(static_cast<uint16_t>(SDL_GetModState())));
        keys_.repeats(now, strokes_);
        push_strokes();
    }

    // Pictures come at the machine's retraces, one a retrace while it draws steadily: the next
    // is then due a gap after this one, and the window wakes for it by itself, a little later
    // so that the machine has drawn it. Without a steady gap it asks to be woken.
    void expect_picture_after(double time) {
        constexpr double kShortestGap = 1.0 / 240;
        constexpr double kLongestGap = 1.0 / 30;
        constexpr double kDrawing = 0.0015; // the machine's drawing after the retrace, and more
        const double gap = time - last_picture_;
        last_picture_ = time;
        picture_due_ = gap >= kShortestGap && gap <= kLongestGap ? time + gap + kDrawing : 0.0;
    }

    void push_strokes() {
        for (const pc::KeyEvent& stroke : strokes_) host_.push_event(stroke);
        strokes_.clear();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        close_deadline_ = host_.now() + options_.close_grace;
        keys_.stop();
        screen_.hide();
        if (!holding_) host_.push_event({pc::KeyEvent::Kind::Close, 0, 0});
    }

    SdlHost& host_;
    Screen& screen_;
    const SdlOptions& options_;
    const SignalWatch& watch_;
    KeyFeed keys_;
    std::vector<pc::KeyEvent> strokes_; // what the last press or repeats gave
    double last_picture_ = 0.0;         // machine time of the last picture taken
    // Until this moment the window sleeps without asking to be woken for a picture.
    double picture_due_ = 0.0;
    bool redraw_ = true;
    bool closed_ = false;
    double close_deadline_ = 0.0;
    bool holding_ = false; // the program has ended; the window shows its last screen
    double hold_start_ = 0.0;
    bool released_ = false; // a key ended the hold
    // The modifier key pressed last while holding, as long as no other key came after it.
    SDL_Scancode lone_modifier_ = SDL_SCANCODE_UNKNOWN;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Pure pieces

uint16_t KeyModsFromSdl(uint16_t sdl_mods) {
    uint16_t mods = kModNone;
    if ((sdl_mods & KMOD_SHIFT) != 0) mods |= kModShift;
    if ((sdl_mods & KMOD_CTRL) != 0) mods |= kModCtrl;
    if ((sdl_mods & KMOD_ALT) != 0) mods |= kModAlt;
    if ((sdl_mods & KMOD_CAPS) != 0) mods |= kModCaps;
    if ((sdl_mods & KMOD_NUM) != 0) mods |= kModNum;
    return mods;
}

std::string HeldTitle(const std::string& title, int code) {
    return title + (code == 0 ? " (ended" : " (stopped") + ": press a key to close)";
}

double EstimateAudioLatency(int buffer_frames, int rate, double since_callback) {
    if (buffer_frames <= 0 || rate <= 0) return 0.0;
    const double buffer = static_cast<double>(buffer_frames) / rate;
    return std::max(0.0, 2.0 * buffer - std::max(0.0, since_callback));
}

// ---------------------------------------------------------------------------------------------
// SdlHost

SdlHost::SdlHost(std::string audio_error) : audio_error_(std::move(audio_error)) {
    if (audio_error_.empty()) quiet_audio_driver();
}

SdlHost::~SdlHost() {
    close_audio();
}

double SdlHost::now() {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

SdlHost::Clock::time_point SdlHost::to_time_point(double t) const {
    // Rounded up, so that now() has reached `t` once the time point has passed.
    return start_ + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(t));
}

void SdlHost::wait_until(double t) {
    // Linux sleeps to the monotonic clock with tens of microseconds of slack, far finer than a
    // 70 Hz frame; the loop only covers a wake-up that rounding puts a hair early.
    const Clock::time_point target = to_time_point(t);
    std::this_thread::sleep_until(target);
    while (now() < t) std::this_thread::sleep_for(std::chrono::microseconds(20));
}

bool SdlHost::wait_for_input(double t) {
    std::unique_lock lock(input_mutex_);
    input_cv_.wait_until(lock, to_time_point(t), [this] { return !input_.empty(); });
    // A real keyboard can always deliver more.
    return true;
}

void SdlHost::poll_input(std::vector<pc::KeyEvent>& out) {
    std::lock_guard lock(input_mutex_);
    out.insert(out.end(), input_.begin(), input_.end());
    input_.clear();
}

void SdlHost::push_event(const pc::KeyEvent& event) {
    {
        std::lock_guard lock(input_mutex_);
        input_.push_back(event);
    }
    input_cv_.notify_all();
}

void SdlHost::present(const pc::Frame& frame) {
    if (!frame.has_pixels()) return; // the window keeps what it shows
    int newest = -1;
    int spare = 0;
    {
        std::lock_guard lock(frame_mutex_);
        newest = newest_;
        while (spare == newest_ || spare == given_) ++spare;
    }
    // The newest buffer is this thread's own writing, which the window only ever reads.
    // Most retraces show what the last one showed (a still picture, the closing text between
    // the cursor's blinks): the window then has nothing new to draw. Pictures that differ
    // mostly differ early, so the comparison rarely reads them whole.
    if (newest >= 0) {
        const pc::Frame& last = frames_[static_cast<size_t>(newest)];
        if (frame.width == last.width && frame.height == last.height &&
            frame.width_fraction == last.width_fraction &&
            frame.pixels.size() == last.pixels.size() &&
            std::memcmp(frame.pixels.data(), last.pixels.data(),
                        frame.pixels.size() * sizeof(uint32_t)) == 0) {
            return;
        }
    }
    // Neither the newest nor the one given, the spare is written outside the lock; copy
    // assignment reuses its pixel buffer's capacity.
    frames_[static_cast<size_t>(spare)] = frame;
    {
        std::lock_guard lock(frame_mutex_);
        newest_ = spare;
        frame_new_ = true;
    }
    // The window is woken only when it sleeps waiting for a picture; a window that expects the
    // next retrace's picture wakes for it by itself.
    if (wake_asked_.exchange(false) && frame_hook_) frame_hook_();
}

const pc::Frame* SdlHost::take_frame() {
    std::lock_guard lock(frame_mutex_);
    if (!frame_new_) return nullptr;
    frame_new_ = false;
    given_ = newest_;
    wake_asked_.store(false);
    return &frames_[static_cast<size_t>(given_)];
}

bool SdlHost::wake_on_picture() {
    // Asked before looking: a picture presented after the look sees the request.
    wake_asked_.store(true);
    std::lock_guard lock(frame_mutex_);
    return frame_new_;
}

void SdlHost::stdout_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------

namespace {

// VELMARON_FILTER, when set, chooses the filter; a value it does not know is named and left.
Filter ChooseFilter(Filter fallback) {
    const char* v = std::getenv("VELMARON_FILTER");
    if (v == nullptr || *v == '\0') return fallback;
    if (const std::optional<Filter> f = ParseFilter(v)) return *f;
    std::fprintf(stderr,
                 "velmaron: VELMARON_FILTER=%s is not one of sharp, nearest, linear; using "
                 "%s\n",
                 v,
                 fallback == Filter::Sharp     ? "sharp"
                 : fallback == Filter::Nearest ? "nearest"
                                               : "linear");
    return fallback;
}

} // namespace

int RunWithSdl(const std::function<int(pc::Host&)>& program, const SdlOptions& given) {
    SdlOptions options = given;
    options.filter = ChooseFilter(given.filter);
    // Torn down last: a display that hangs while SDL shuts down still yields to a signal.
    SignalWatch watch(options.close_grace);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    ChooseVideoDrivers();
    SdlSession session;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        ReportNoDisplay(SDL_GetError());
        return 1;
    }
    Screen screen;
    if (std::string error; !screen.open(options, error)) {
        std::fprintf(stderr, "velmaron: cannot open a window: %s\n", error.c_str());
        return 1;
    }
    // Sound starts after the window and its renderer: some audio drivers (ALSA's) start a thread
    // that reads SDL's hints, and SDL's list of hints takes no lock, so every hint the window
    // and renderer add must be in place before that thread runs.
    std::string audio_error;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        audio_error = SDL_GetError();
        if (audio_error.empty()) audio_error = "no audio output";
    }
    const Uint32 wake = SDL_RegisterEvents(1);
    SdlHost host(audio_error);
    host.set_frame_hook([wake] { PushWake(wake); });

    std::atomic<bool> done{false};
    std::atomic<bool> hold{options.hold_after_end};
    std::atomic<bool> release{false};
    int code = 0;
    std::exception_ptr failure;
    watch.running(&host);
    std::thread worker([&] {
        // The machine sleeps to retrace starts, to be woken on time; named, so that a profiler
        // or top tells the machine from the window's thread.
        os::TuneThread("machine");
        try {
            code = program(host);
        } catch (...) {
            failure = std::current_exception();
            hold.store(false);
        }
        watch.ended(code);
        done.store(true);
        PushWake(wake);
        while (!release.load()) {
            const double until = host.now() + 0.02;
            if (!failure && options.while_held) {
                options.while_held(host, until);
            } else {
                host.wait_until(until);
            }
        }
    });
    EventLoop(host, screen, options, watch).run(done, hold, code, release);
    worker.join();
    host.close_audio();
    if (failure) std::rethrow_exception(failure);
    return code;
}

} // namespace host
