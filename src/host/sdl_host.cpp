#include "host/sdl_host.h"

#include <SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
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

// Stopping signals (terminal Ctrl+C, SIGTERM, SIGHUP). The handler only writes the signal's
// number into a pipe; a watcher thread reads it and acts, never the main thread, which may be
// stuck in a display that does not answer.
std::atomic<int> g_signal_pipe{-1}; // write end, for the handler
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    const int fd = g_signal_pipe.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// While the program runs, a signal becomes Ctrl-Break (SIGINT) or the window's close (SIGTERM,
// SIGHUP) for the machine, and the process gets close_grace seconds to end by itself. Before
// the program has started (the display is being opened) the process ends at once, with the
// shell's code for the signal; a second signal also ends it at once.
class SignalWatch {
  public:
    explicit SignalWatch(double grace) : grace_(grace) {
        if (::pipe2(pipe_.data(), O_CLOEXEC) != 0) return;
        ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
        g_signal_pipe.store(pipe_[1]);
        thread_ = std::thread([this] { watch(); });
        for (size_t i = 0; i < kStopSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = OnStopSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            installed_[i] = sigaction(kStopSignals[i], &action, &previous_[i]) == 0;
        }
    }
    ~SignalWatch() {
        for (size_t i = 0; i < kStopSignals.size(); ++i) {
            if (installed_[i]) sigaction(kStopSignals[i], &previous_[i], nullptr);
        }
        if (thread_.joinable()) {
            const unsigned char quit = 0;
            [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &quit, 1);
            thread_.join();
        }
        g_signal_pipe.store(-1);
        for (const int fd : pipe_) {
            if (fd >= 0) ::close(fd);
        }
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The program starts on `host`.
    void running(SdlHost* host) {
        std::lock_guard lock(mutex_);
        host_ = host;
    }
    // The program has returned `code`.
    void ended(int code) {
        std::lock_guard lock(mutex_);
        host_ = nullptr;
        ended_ = true;
        code_ = code;
    }
    // A stopping signal has come.
    bool signalled() const { return signalled_.load(); }

  private:
    void watch() {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        for (;;) {
            int timeout_ms = -1;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            pollfd readable{pipe_[0], POLLIN, 0};
            const int ready = ::poll(&readable, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return;
            if (ready == 0) {
                // The grace is over and the process is still here.
                std::lock_guard lock(mutex_);
                std::_Exit(ended_ ? code_ : 255);
            }
            unsigned char sig = 0;
            const ssize_t n = ::read(pipe_[0], &sig, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || sig == 0) return;
            std::lock_guard lock(mutex_);
            if (deadline || (host_ == nullptr && !ended_)) std::_Exit(128 + sig);
            signalled_.store(true);
            if (host_ != nullptr) {
                host_->push_event(
                    {sig == SIGINT ? pc::KeyEvent::Kind::Break : pc::KeyEvent::Kind::Close, 0, 0});
            }
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(grace_));
        }
    }

    const double grace_;
    std::array<int, 2> pipe_{-1, -1};
    std::array<struct sigaction, kStopSignals.size()> previous_{};
    std::array<bool, kStopSignals.size()> installed_{};
    std::thread thread_;
    std::mutex mutex_;
    SdlHost* host_ = nullptr;
    bool ended_ = false;
    int code_ = 0;
    std::atomic<bool> signalled_{false};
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

// The picture on a renderer, scaled to its box with the chosen filter. Main thread only.
class Picture {
  public:
    Picture(SDL_Renderer* renderer, Filter filter) : renderer_(renderer), filter_(filter) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer_, &info) == 0) {
            // Without target textures the sharp filter falls back to the linear one.
            targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
            max_texture_w_ = info.max_texture_width;
            max_texture_h_ = info.max_texture_height;
        }
    }

    void show(const pc::Frame& frame) {
        if (frame.width <= 0 || frame.height <= 0 ||
            frame.pixels.size() < static_cast<size_t>(frame.width) * frame.height) {
            return;
        }
        if (!texture_ || frame.width != texture_w_ || frame.height != texture_h_) {
            // 0x00RRGGBB words are SDL's RGB888 (XRGB8888) layout.
            texture_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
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
        enlarged_stale_ = true;
    }

    // The renderer lost what target textures held (a device reset).
    void targets_lost() { enlarged_stale_ = true; }

    // Black, with the picture in its box, on an output of `w` x `h` pixels.
    void draw(int w, int h) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (!texture_) return;
        const ViewRect r = DisplayRect(w, h, width_fraction_);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_Texture* source = texture_.get();
        if (filter_ == Filter::Sharp) {
            source = enlarge(r);
            if (!source) source = texture_.get();
        }
        SDL_SetTextureScaleMode(texture_.get(),
                                filter_ == Filter::Nearest || source != texture_.get()
                                    ? SDL_ScaleModeNearest
                                    : SDL_ScaleModeLinear);
        SDL_RenderCopy(renderer_, source, nullptr, &dst);
    }

  private:
    // The picture enlarged by whole factors with hard edges, for a box `box`; it is then drawn
    // to the box with linear filtering. Null when the renderer cannot draw into a texture of
    // that size; then the picture itself is scaled linearly.
    SDL_Texture* enlarge(const ViewRect& box) {
        if (!targets_ || box.w <= 0 || box.h <= 0) return nullptr;
        const ViewRect size = SharpSize(texture_w_, texture_h_, box.w, box.h);
        if ((max_texture_w_ > 0 && size.w > max_texture_w_) ||
            (max_texture_h_ > 0 && size.h > max_texture_h_)) {
            return nullptr;
        }
        if (!enlarged_ || size.w != enlarged_w_ || size.h != enlarged_h_) {
            enlarged_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                              SDL_TEXTUREACCESS_TARGET, size.w, size.h));
            if (!enlarged_) return nullptr;
            SDL_SetTextureBlendMode(enlarged_.get(), SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(enlarged_.get(), SDL_ScaleModeLinear);
            enlarged_w_ = size.w;
            enlarged_h_ = size.h;
            enlarged_stale_ = true;
        }
        if (enlarged_stale_) {
            SDL_Texture* const previous = SDL_GetRenderTarget(renderer_);
            if (SDL_SetRenderTarget(renderer_, enlarged_.get()) != 0) return nullptr;
            SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
            SDL_RenderCopy(renderer_, texture_.get(), nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, previous);
            enlarged_stale_ = false;
        }
        return enlarged_.get();
    }

    SDL_Renderer* renderer_;
    Filter filter_;
    SdlPtr<SDL_Texture> texture_;
    int texture_w_ = 0;
    int texture_h_ = 0;
    double width_fraction_ = 1.0;
    bool targets_ = false;
    int max_texture_w_ = 0; // 0: no limit given
    int max_texture_h_ = 0;
    SdlPtr<SDL_Texture> enlarged_; // the whole multiple, for the sharp filter
    int enlarged_w_ = 0;
    int enlarged_h_ = 0;
    bool enlarged_stale_ = true; // the picture changed since it was enlarged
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
        SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    void hide() { SDL_HideWindow(window_.get()); }

  private:
    SdlPtr<SDL_Window> window_;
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
    void run(const std::atomic<bool>& done, const std::atomic<bool>& hold,
             std::atomic<bool>& release) {
        for (;;) {
            const double t = host_.now();
            // Wake for the next typematic repeat, the end of the close grace, and often enough
            // to notice a stopping signal, whose handler cannot post an event.
            double until = std::min(typematic_.next(), t + 0.05);
            if (closed_) until = std::min(until, close_deadline_);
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
                typematic_.stop();
            }
            if (holding_ && (released_ || closed_ || watch_.signalled())) break;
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
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            screen_.targets_lost();
            redraw_ = true;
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
        if (holding_) {
            if (host_.now() >= hold_start_ + options_.hold_guard) released_ = true;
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
        if (!holding_) host_.push_event({pc::KeyEvent::Kind::Close, 0, 0});
    }

    SdlHost& host_;
    Screen& screen_;
    const SdlOptions& options_;
    const SignalWatch& watch_;
    Typematic typematic_;
    pc::Frame frame_;
    bool redraw_ = true;
    bool closed_ = false;
    double close_deadline_ = 0.0;
    bool holding_ = false; // the program has ended; the window shows its last screen
    double hold_start_ = 0.0;
    bool released_ = false; // a key ended the hold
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

std::vector<uint32_t> DrawPicture(const pc::Frame& frame, Filter filter, int window_w,
                                  int window_h) {
    std::vector<uint32_t> out;
    if (window_w <= 0 || window_h <= 0) return out;
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
        SDL_CreateRGBSurfaceWithFormat(0, window_w, window_h, 32, SDL_PIXELFORMAT_RGB888),
        SDL_FreeSurface);
    if (!surface) return out;
    SdlPtr<SDL_Renderer> renderer(SDL_CreateSoftwareRenderer(surface.get()));
    if (!renderer) return out;
    {
        Picture picture(renderer.get(), filter);
        picture.show(frame);
        picture.draw(window_w, window_h);
    }
    out.resize(static_cast<size_t>(window_w) * window_h);
    if (SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_RGB888, out.data(),
                             window_w * static_cast<int>(sizeof(uint32_t))) != 0) {
        out.clear();
    }
    for (uint32_t& p : out) p &= 0xFFFFFFu;
    return out;
}

std::optional<Filter> ParseFilter(const std::string& name) {
    if (name == "sharp") return Filter::Sharp;
    if (name == "nearest") return Filter::Nearest;
    if (name == "linear") return Filter::Linear;
    return std::nullopt;
}

ViewRect SharpSize(int src_w, int src_h, int box_w, int box_h) {
    if (src_w <= 0 || src_h <= 0) return {};
    auto factor = [](int src, int box) { return std::max(1, (std::max(box, 1) + src - 1) / src); };
    return {0, 0, src_w * factor(src_w, box_w), src_h * factor(src_h, box_h)};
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
    std::atomic<bool> hold{options.hold_after_end};
    std::atomic<bool> release{false};
    int code = 0;
    std::exception_ptr failure;
    watch.running(&host);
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
    EventLoop(host, screen, options, watch).run(done, hold, release);
    worker.join();
    host.close_audio();
    if (failure) std::rethrow_exception(failure);
    return code;
}

} // namespace host
