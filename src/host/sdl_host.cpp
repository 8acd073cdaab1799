#include "host/sdl_host.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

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

// Terminal Ctrl+C: the handler only raises a flag; the event loop turns it into a Break.
std::atomic<bool> g_sigint{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnSigint(int) {
    g_sigint.store(true);
}

class SigintHandler {
  public:
    SigintHandler() {
        g_sigint.store(false);
        struct sigaction action {};
        action.sa_handler = OnSigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_ = sigaction(SIGINT, &action, &previous_) == 0;
    }
    ~SigintHandler() {
        if (installed_) sigaction(SIGINT, &previous_, nullptr);
    }
    SigintHandler(const SigintHandler&) = delete;
    SigintHandler& operator=(const SigintHandler&) = delete;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// Unless a video driver is asked for by name, SDL is offered only the displays the environment
// names (and the console's), so it never falls back to an invisible window, nor probes Wayland
// noisily where none runs.
void ChooseVideoDrivers() {
    if (EnvSet("SDL_VIDEODRIVER")) return;
    std::string drivers;
    if (EnvSet("DISPLAY")) drivers += "x11,";
    if (EnvSet("WAYLAND_DISPLAY")) drivers += "wayland,";
    drivers += "kmsdrm";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

void ReportNoDisplay() {
    std::string why;
    if (EnvSet("DISPLAY")) {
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

struct SdlDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
template <typename T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;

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
        if (!renderer_) {
            error = SDL_GetError();
            return false;
        }
        // The keyboard is read as keys, never as composed text.
        SDL_StopTextInput();
        return true;
    }

    void show(const pc::Frame& frame) {
        if (frame.width <= 0 || frame.height <= 0 ||
            frame.pixels.size() < static_cast<size_t>(frame.width) * frame.height) {
            return;
        }
        if (!texture_ || frame.width != texture_w_ || frame.height != texture_h_) {
            // 0x00RRGGBB words are SDL's RGB888 (XRGB8888) layout.
            texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                             SDL_TEXTUREACCESS_STREAMING, frame.width,
                                             frame.height));
            if (!texture_) return;
            SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
            texture_w_ = frame.width;
            texture_h_ = frame.height;
        }
        SDL_UpdateTexture(texture_.get(), nullptr, frame.pixels.data(),
                          frame.width * static_cast<int>(sizeof(uint32_t)));
        width_fraction_ = frame.width_fraction;
    }

    void draw() {
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer_.get());
        if (texture_) {
            int w = 0;
            int h = 0;
            SDL_GetRendererOutputSize(renderer_.get(), &w, &h);
            const ViewRect r = DisplayRect(w, h, width_fraction_);
            const SDL_Rect dst{r.x, r.y, r.w, r.h};
            SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &dst);
        }
        SDL_RenderPresent(renderer_.get());
    }

    void toggle_full_screen() {
        const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    void hide() { SDL_HideWindow(window_.get()); }

  private:
    SdlPtr<SDL_Window> window_;
    SdlPtr<SDL_Renderer> renderer_;
    SdlPtr<SDL_Texture> texture_;
    int texture_w_ = 0;
    int texture_h_ = 0;
    double width_fraction_ = 1.0;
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
    EventLoop(SdlHost& host, Screen& screen, const SdlOptions& options)
        : host_(host), screen_(screen), options_(options) {}

    void run(const std::atomic<bool>& done) {
        while (!done.load()) {
            const double t = host_.now();
            // Wake for the next typematic repeat, the end of the close grace, and often enough
            // to notice a terminal Ctrl+C, whose handler cannot post an event.
            double until = std::min(typematic_.next(), t + 0.05);
            if (closed_) until = std::min(until, close_deadline_);
            const int ms = std::clamp(static_cast<int>(std::ceil((until - t) * 1000.0)), 0, 50);
            SDL_Event e;
            for (bool got = SDL_WaitEventTimeout(&e, ms) != 0; got; got = SDL_PollEvent(&e) != 0) {
                handle(e);
            }
            if (g_sigint.exchange(false)) host_.push_event({pc::KeyEvent::Kind::Break, 0, 0});
            const double now = host_.now();
            repeat_keys(now);
            if (closed_ && now >= close_deadline_ && !done.load()) {
                // The program did not end after the window closed: leave as Ctrl-Break would.
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(255);
            }
            if (host_.take_frame(frame_)) {
                screen_.show(frame_);
                redraw_ = true;
            }
            if (redraw_ && !closed_) {
                // With vsync this returns at the display's next refresh; pictures that come
                // meanwhile replace each other, so the newest one is shown next.
                screen_.draw();
                redraw_ = false;
            }
        }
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
                typematic_.stop();
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                redraw_ = true;
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN:
            // SDL's own repeats are dropped: the typematic below repeats as a PC's keyboard.
            if (e.key.repeat == 0 && !closed_) key_down(e.key.keysym);
            break;
        case SDL_KEYUP:
            typematic_.release(e.key.keysym.scancode);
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
            typematic_.stop();
            screen_.toggle_full_screen();
            redraw_ = true;
            return;
        }
        const std::optional<pc::KeyEvent> stroke = MapKey(key.scancode, KeyModsFromSdl(key.mod));
        if (stroke && stroke->kind == pc::KeyEvent::Kind::Break) {
            typematic_.stop();
        } else {
            // Every key takes the typematic over, shifts too, as on a PC keyboard.
            typematic_.press(key.scancode, host_.now());
        }
        if (stroke) host_.push_event(*stroke);
    }

    void repeat_keys(double now) {
        for (int n = typematic_.due(now); n > 0; --n) {
            const std::optional<pc::KeyEvent> stroke =
                MapKey(typematic_.key(), KeyModsFromSdl(static_cast<uint16_t>(SDL_GetModState())));
            if (stroke && stroke->kind == pc::KeyEvent::Kind::Key) host_.push_event(*stroke);
        }
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        close_deadline_ = host_.now() + options_.close_grace;
        typematic_.stop();
        screen_.hide();
        host_.push_event({pc::KeyEvent::Kind::Close, 0, 0});
    }

    SdlHost& host_;
    Screen& screen_;
    const SdlOptions& options_;
    Typematic typematic_;
    pc::Frame frame_;
    bool redraw_ = true;
    bool closed_ = false;
    double close_deadline_ = 0.0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Pure pieces

ViewRect DisplayRect(int window_w, int window_h, double width_fraction) {
    if (window_w <= 0 || window_h <= 0) return {};
    const double fraction = std::clamp(width_fraction, 0.0, 1.0);
    int box_w = window_w;
    int box_h = window_h;
    if (static_cast<int64_t>(window_w) * 3 >= static_cast<int64_t>(window_h) * 4) {
        box_w = static_cast<int>(std::lround(window_h * 4.0 / 3.0));
    } else {
        box_h = static_cast<int>(std::lround(window_w * 3.0 / 4.0));
    }
    const int w = static_cast<int>(std::lround(box_w * fraction));
    return {(window_w - w) / 2, (window_h - box_h) / 2, w, box_h};
}

uint16_t KeyModsFromSdl(uint16_t sdl_mods) {
    uint16_t mods = kModNone;
    if ((sdl_mods & KMOD_SHIFT) != 0) mods |= kModShift;
    if ((sdl_mods & KMOD_CTRL) != 0) mods |= kModCtrl;
    if ((sdl_mods & KMOD_ALT) != 0) mods |= kModAlt;
    if ((sdl_mods & KMOD_CAPS) != 0) mods |= kModCaps;
    if ((sdl_mods & KMOD_NUM) != 0) mods |= kModNum;
    return mods;
}

double EstimateAudioLatency(int buffer_frames, int rate, double since_callback) {
    if (buffer_frames <= 0 || rate <= 0) return 0.0;
    const double buffer = static_cast<double>(buffer_frames) / rate;
    return std::max(0.0, 2.0 * buffer - std::max(0.0, since_callback));
}

// ---------------------------------------------------------------------------------------------
// SdlHost

SdlHost::SdlHost(std::string audio_error) : audio_error_(std::move(audio_error)) {}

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
    {
        std::lock_guard lock(frame_mutex_);
        latest_ = frame; // copy assignment reuses the pixel buffer's capacity
        frame_new_ = true;
    }
    if (frame_hook_ && !frame_signalled_.exchange(true)) frame_hook_();
}

bool SdlHost::take_frame(pc::Frame& out) {
    std::lock_guard lock(frame_mutex_);
    frame_signalled_.store(false);
    if (!frame_new_) return false;
    // The slot keeps the older buffer, so both sides reuse their allocations.
    std::swap(out, latest_);
    frame_new_ = false;
    return true;
}

void SdlHost::stdout_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::vector<std::string> SdlHost::audio_devices() {
    device_names_.clear();
    device_open_names_.clear();
    if (!audio_error_.empty()) return {};
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) device_names_.emplace_back(name);
    }
    char* default_name = nullptr;
    SDL_AudioSpec default_format{};
    if (SDL_GetDefaultAudioInfo(&default_name, &default_format, 0) == 0 &&
        default_name != nullptr) {
        auto it = std::find(device_names_.begin(), device_names_.end(), default_name);
        if (it != device_names_.end()) std::rotate(device_names_.begin(), it, it + 1);
        SDL_free(default_name);
    }
    device_open_names_ = device_names_;
    if (device_names_.empty()) {
        // An empty name opens SDL's default device.
        device_names_.emplace_back("Default output device");
        device_open_names_.emplace_back();
    }
    return device_names_;
}

bool SdlHost::open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                         std::string& error) {
    close_audio();
    if (!audio_error_.empty()) {
        error = audio_error_;
        return false;
    }
    if (device_names_.empty()) audio_devices();
    if (device < 0 || device >= static_cast<int>(device_names_.size()) || source == nullptr ||
        format.channels < 1 || format.channels > 2) {
        error = "no such audio device";
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = 1024;
    want.callback = &SdlHost::audio_callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    const std::string& name = device_open_names_[static_cast<size_t>(device)];
    // The device opens paused; the fields the callback reads are set before it starts.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
    if (id == 0) {
        error = SDL_GetError();
        return false;
    }
    device_ = id;
    source_ = source;
    format_ = format;
    buffer_frames_ = have.samples;
    scratch_.assign(static_cast<size_t>(have.samples) * format.channels, 0);
    last_callback_ns_.store(-1);
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlHost::close_audio() {
    if (device_ == 0) return;
    // Returns once the callback has finished for good.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    source_ = nullptr;
}

void SdlHost::audio_callback(void* self, Uint8* stream, int len) {
    auto& host = *static_cast<SdlHost*>(self);
    const int channels = host.format_.channels;
    if (host.format_.bits == 8) {
        // The source renders 16-bit; the device takes unsigned 8-bit.
        const int chunk = static_cast<int>(host.scratch_.size()) / channels;
        int frames = len / channels;
        while (frames > 0 && chunk > 0) {
            const int n = std::min(frames, chunk);
            host.source_->render(host.scratch_.data(), n);
            for (int i = 0; i < n * channels; ++i) {
                *stream++ = static_cast<Uint8>((host.scratch_[static_cast<size_t>(i)] >> 8) + 128);
            }
            frames -= n;
        }
    } else {
        host.source_->render(reinterpret_cast<int16_t*>(stream),
                             len / (channels * static_cast<int>(sizeof(int16_t))));
    }
    host.last_callback_ns_.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - host.start_).count());
}

double SdlHost::audio_latency() {
    if (device_ == 0) return 0.0;
    const int64_t last = last_callback_ns_.load();
    // Before the first callback nothing has been rendered, and the whole queue lies ahead.
    const double since = last < 0 ? 0.0 : now() - static_cast<double>(last) * 1e-9;
    return EstimateAudioLatency(buffer_frames_, format_.rate, since);
}

// ---------------------------------------------------------------------------------------------

int RunWithSdl(const std::function<int(pc::Host&)>& program, const SdlOptions& options) {
    SigintHandler sigint;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    ChooseVideoDrivers();
    SdlSession session;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        ReportNoDisplay();
        return 1;
    }
    std::string audio_error;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        audio_error = SDL_GetError();
        if (audio_error.empty()) audio_error = "no audio output";
    }
    Screen screen;
    if (std::string error; !screen.open(options, error)) {
        std::fprintf(stderr, "velmaron: cannot open a window: %s\n", error.c_str());
        return 1;
    }
    const Uint32 wake = SDL_RegisterEvents(1);
    SdlHost host(audio_error);
    host.set_frame_hook([wake] { PushWake(wake); });

    std::atomic<bool> done{false};
    int code = 0;
    std::exception_ptr failure;
    std::thread worker([&] {
#ifdef __linux__
        // The machine sleeps to retrace starts; the kernel's default 50 us of timer slack would
        // make every wake-up that much later.
        prctl(PR_SET_TIMERSLACK, 1000UL);
#endif
        try {
            code = program(host);
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true);
        PushWake(wake);
    });
    EventLoop(host, screen, options).run(done);
    worker.join();
    host.close_audio();
    if (failure) std::rethrow_exception(failure);
    return code;
}

} // namespace host
