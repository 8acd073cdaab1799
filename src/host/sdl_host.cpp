#include "host/sdl_host.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace host {
namespace {

// ---------------------------------------------------------------------------------------------
// Keyboard

// What the BIOS keystroke handler stores for one key, per shift state: scan code in the high
// byte, character in the low byte; 0 where the key stores nothing.
struct KeyWords {
    enum class Kind : uint8_t {
        Plain,
        Letter, // Caps Lock swaps the normal and shifted words
        Keypad, // Num Lock swaps them
    };
    uint16_t normal = 0;
    uint16_t shift = 0;
    uint16_t ctrl = 0;
    uint16_t alt = 0;
    Kind kind = Kind::Plain;
};

using KeyTable = std::array<KeyWords, SDL_NUM_SCANCODES>;

constexpr uint16_t Word(int scan, int ascii) {
    return static_cast<uint16_t>(scan << 8 | ascii);
}

constexpr KeyTable MakeKeyTable() {
    KeyTable t{};
    auto set = [&t](int key, uint16_t normal, uint16_t shift, uint16_t ctrl, uint16_t alt,
                    KeyWords::Kind kind = KeyWords::Kind::Plain) {
        t[static_cast<size_t>(key)] = KeyWords{normal, shift, ctrl, alt, kind};
    };

    // Letters: SDL numbers them alphabetically, the PC by their place on the keyboard.
    constexpr std::array<uint8_t, 26> kLetterScan = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        const int scan = kLetterScan[static_cast<size_t>(i)];
        set(SDL_SCANCODE_A + i, Word(scan, 'a' + i), Word(scan, 'A' + i), Word(scan, 1 + i),
            Word(scan, 0), KeyWords::Kind::Letter);
    }

    // The digit row, 1 to 9 then 0. Of its keys only 2 (NUL) and 6 (RS) have a Ctrl code.
    constexpr std::array<char, 10> kShifted = {'!', '@', '#', '$', '%', '^', '&', '*', '(', ')'};
    for (int i = 0; i < 10; ++i) {
        const int scan = 0x02 + i;
        const int digit = i < 9 ? '1' + i : '0';
        const uint16_t ctrl = i == 1 ? Word(scan, 0x00) : i == 5 ? Word(scan, 0x1E) : 0;
        set(SDL_SCANCODE_1 + i, Word(scan, digit), Word(scan, kShifted[static_cast<size_t>(i)]),
            ctrl, Word(0x78 + i, 0));
    }

    set(SDL_SCANCODE_ESCAPE, 0x011B, 0x011B, 0x011B, 0x0100);
    set(SDL_SCANCODE_MINUS, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200);
    set(SDL_SCANCODE_EQUALS, 0x0D3D, 0x0D2B, 0, 0x8300);
    set(SDL_SCANCODE_BACKSPACE, 0x0E08, 0x0E08, 0x0E7F, 0x0E00);
    set(SDL_SCANCODE_TAB, 0x0F09, 0x0F00, 0x9400, 0xA500);
    set(SDL_SCANCODE_LEFTBRACKET, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00);
    set(SDL_SCANCODE_RIGHTBRACKET, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00);
    set(SDL_SCANCODE_RETURN, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00);
    set(SDL_SCANCODE_SEMICOLON, 0x273B, 0x273A, 0, 0x2700);
    set(SDL_SCANCODE_APOSTROPHE, 0x2827, 0x2822, 0, 0x2800);
    set(SDL_SCANCODE_GRAVE, 0x2960, 0x297E, 0, 0x2900);
    set(SDL_SCANCODE_BACKSLASH, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00);
    set(SDL_SCANCODE_NONUSBACKSLASH, 0x565C, 0x567C, 0, 0);
    set(SDL_SCANCODE_COMMA, 0x332C, 0x333C, 0, 0x3300);
    set(SDL_SCANCODE_PERIOD, 0x342E, 0x343E, 0, 0x3400);
    set(SDL_SCANCODE_SLASH, 0x352F, 0x353F, 0, 0x3500);
    set(SDL_SCANCODE_SPACE, 0x3920, 0x3920, 0x3920, 0x3920);

    // F1 to F10 sit in four runs of scan codes, one per shift state; F11 and F12 came later.
    for (int i = 0; i < 10; ++i) {
        set(SDL_SCANCODE_F1 + i, Word(0x3B + i, 0), Word(0x54 + i, 0), Word(0x5E + i, 0),
            Word(0x68 + i, 0));
    }
    set(SDL_SCANCODE_F11, 0x8500, 0x8700, 0x8900, 0x8B00);
    set(SDL_SCANCODE_F12, 0x8600, 0x8800, 0x8A00, 0x8C00);

    // The grey cursor block: character E0h tells them from the keypad's keys.
    set(SDL_SCANCODE_INSERT, 0x52E0, 0x52E0, 0x92E0, 0xA200);
    set(SDL_SCANCODE_HOME, 0x47E0, 0x47E0, 0x77E0, 0x9700);
    set(SDL_SCANCODE_PAGEUP, 0x49E0, 0x49E0, 0x84E0, 0x9900);
    set(SDL_SCANCODE_DELETE, 0x53E0, 0x53E0, 0x93E0, 0xA300);
    set(SDL_SCANCODE_END, 0x4FE0, 0x4FE0, 0x75E0, 0x9F00);
    set(SDL_SCANCODE_PAGEDOWN, 0x51E0, 0x51E0, 0x76E0, 0xA100);
    set(SDL_SCANCODE_UP, 0x48E0, 0x48E0, 0x8DE0, 0x9800);
    set(SDL_SCANCODE_LEFT, 0x4BE0, 0x4BE0, 0x73E0, 0x9B00);
    set(SDL_SCANCODE_DOWN, 0x50E0, 0x50E0, 0x91E0, 0xA000);
    set(SDL_SCANCODE_RIGHT, 0x4DE0, 0x4DE0, 0x74E0, 0x9D00);

    // The keypad: cursor keys, or digits with Num Lock. Its 5 stores nothing without Num Lock.
    constexpr auto kPad = KeyWords::Kind::Keypad;
    set(SDL_SCANCODE_KP_7, 0x4700, 0x4737, 0x7700, 0, kPad);
    set(SDL_SCANCODE_KP_8, 0x4800, 0x4838, 0x8D00, 0, kPad);
    set(SDL_SCANCODE_KP_9, 0x4900, 0x4939, 0x8400, 0, kPad);
    set(SDL_SCANCODE_KP_4, 0x4B00, 0x4B34, 0x7300, 0, kPad);
    set(SDL_SCANCODE_KP_5, 0, 0x4C35, 0x8F00, 0, kPad);
    set(SDL_SCANCODE_KP_6, 0x4D00, 0x4D36, 0x7400, 0, kPad);
    set(SDL_SCANCODE_KP_1, 0x4F00, 0x4F31, 0x7500, 0, kPad);
    set(SDL_SCANCODE_KP_2, 0x5000, 0x5032, 0x9100, 0, kPad);
    set(SDL_SCANCODE_KP_3, 0x5100, 0x5133, 0x7600, 0, kPad);
    set(SDL_SCANCODE_KP_0, 0x5200, 0x5230, 0x9200, 0, kPad);
    set(SDL_SCANCODE_KP_PERIOD, 0x5300, 0x532E, 0x9300, 0, kPad);
    set(SDL_SCANCODE_KP_DIVIDE, 0xE02F, 0xE02F, 0x9500, 0xA400);
    set(SDL_SCANCODE_KP_MULTIPLY, 0x372A, 0x372A, 0x9600, 0x3700);
    set(SDL_SCANCODE_KP_MINUS, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00);
    set(SDL_SCANCODE_KP_PLUS, 0x4E2B, 0x4E2B, 0x9000, 0x4E00);
    set(SDL_SCANCODE_KP_ENTER, 0xE00D, 0xE00D, 0xE00A, 0xA600);
    return t;
}

constexpr KeyTable kKeys = MakeKeyTable();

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
        const std::optional<pc::KeyEvent> stroke = MapKey(key.scancode, key.mod);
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
                MapKey(typematic_.key(), static_cast<uint16_t>(SDL_GetModState()));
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

std::optional<pc::KeyEvent> MapKey(SDL_Scancode key, uint16_t mods) {
    const bool shift = (mods & KMOD_SHIFT) != 0;
    const bool ctrl = (mods & KMOD_CTRL) != 0;
    const bool alt = (mods & KMOD_ALT) != 0;
    if (ctrl && (key == SDL_SCANCODE_PAUSE || (key == SDL_SCANCODE_C && !alt))) {
        return pc::KeyEvent{pc::KeyEvent::Kind::Break, 0, 0};
    }
    if (key < 0 || key >= SDL_NUM_SCANCODES) return std::nullopt;
    const KeyWords& k = kKeys[static_cast<size_t>(key)];
    // The BIOS looks at Alt first, then Ctrl, then the shifts and locks.
    uint16_t word = 0;
    if (alt) {
        word = k.alt;
    } else if (ctrl) {
        word = k.ctrl;
    } else {
        bool shifted = shift;
        if (k.kind == KeyWords::Kind::Letter && (mods & KMOD_CAPS) != 0) shifted = !shifted;
        if (k.kind == KeyWords::Kind::Keypad && (mods & KMOD_NUM) != 0) shifted = !shifted;
        word = shifted ? k.shift : k.normal;
    }
    if (word == 0) return std::nullopt;
    return pc::KeyEvent{pc::KeyEvent::Kind::Key, static_cast<uint8_t>(word >> 8),
                        static_cast<uint8_t>(word & 0xFF)};
}

void Typematic::press(SDL_Scancode key, double now) {
    key_ = key;
    next_ = now + kDelay;
}

void Typematic::release(SDL_Scancode key) {
    if (key == key_) stop();
}

int Typematic::due(double now) {
    if (key_ == SDL_SCANCODE_UNKNOWN || now < next_) return 0;
    const int n = static_cast<int>(std::floor((now - next_) / kPeriod)) + 1;
    next_ += n * kPeriod;
    return n;
}

double Typematic::next() const {
    return key_ == SDL_SCANCODE_UNKNOWN ? std::numeric_limits<double>::infinity() : next_;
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
