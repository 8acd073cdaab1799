// The SDL host: the emulated PC in a real window, with the real keyboard and sound device.
// The machine runs on a worker thread in real time (the host's monotonic clock); SDL's window,
// event loop and rendering stay on the main thread. The two meet in a mutex-guarded input queue
// and three picture buffers handed over under a mutex, so presenting never holds the machine
// back and a picture crosses from one thread to the other without another copy.
#pragma once

#include "host/keytable.h"
#include "host/sdl_picture.h"
#include "pc/host.h"

#include <SDL_audio.h>
#include <SDL_keycode.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct SdlOptions {
    std::string title = "Velmaron";
    int width = 960; // initial window size
    int height = 720;
    Filter filter = Filter::Sharp;
    // Seconds the program has to end by itself after the window was closed or a stopping
    // signal came; past that the process exits (code 255 while the program still runs).
    double close_grace = 3.0;
    // After the program's end the window stays on its last screen, the machine's clock running
    // on (a text cursor keeps blinking), until a key or the window's close. Not after the
    // window was closed, nor after a stopping signal.
    bool hold_after_end = true;
    // Keys pressed within this many seconds of the end are taken as typed ahead for the show
    // and do not end the hold.
    double hold_guard = 0.5;
    // How time passes on the worker thread while the window holds, called over and over with a
    // moment to reach: the caller that runs a machine on this host lets it run on (its text
    // cursor blinks); unset, the host just waits and the last picture stands.
    std::function<void(pc::Host&, double)> while_held;
    // Told each title the window takes after its first one (the hold's), on the main thread
    // right after the window has it: the one safe way for another thread to learn it.
    std::function<void(const std::string&)> title_changed;
};

// Runs `program` on a worker thread with an SdlHost, and the window's event and render loop on
// the calling (main) thread until the program returns (and the hold after it is over). Returns
// the program's exit code, or 1 when no display can be opened (after one line on standard
// error). SIGINT is Ctrl-Break for the program, SIGTERM and SIGHUP close the window; waits
// outside the program (a display that never answers, the hold) end at once, and a process
// that has not ended close_grace seconds after such a signal is ended.
int RunWithSdl(const std::function<int(pc::Host&)>& program, const SdlOptions& options = {});

// The shared key table's modifier bits (KeyMod) for SDL's modifier and lock state (SDL_Keymod
// bits).
uint16_t KeyModsFromSdl(uint16_t sdl_mods);

// The window's title while it holds the last screen after the program ended with `code`: the
// show ended (0) or was stopped (a break, an error), and a key closes the window.
std::string HeldTitle(const std::string& title, int code);

// Seconds between the newest rendered sample and the moment it is heard: the buffer just
// filled waits behind the one the device is playing, which was handed over at the callback.
double EstimateAudioLatency(int buffer_frames, int rate, double since_callback);

// The pc::Host side runs on the machine's thread; push_event, take_frame and the wake-up hook
// serve the main thread's event loop.
class SdlHost : public pc::Host {
  public:
    // `audio_error` is empty when SDL's audio subsystem is up, else why it is not.
    explicit SdlHost(std::string audio_error);
    ~SdlHost() override;
    SdlHost(const SdlHost&) = delete;
    SdlHost& operator=(const SdlHost&) = delete;

    // pc::Host
    double now() override;
    bool virtual_time() const override { return false; }
    void wait_until(double t) override;
    bool wait_for_input(double t) override;
    void poll_input(std::vector<pc::KeyEvent>& out) override;
    void present(const pc::Frame& frame) override;
    // SDL's playback devices, the system's default one first. When SDL lists none although
    // its audio is up (some drivers cannot enumerate), one entry stands for the default device
    // if that opens; else there is none.
    std::vector<std::string> audio_devices() override;
    bool open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                    std::string& error) override;
    void close_audio() override;
    double audio_latency() override;
    void audio_advance(double) override {}
    void stdout_line(const std::string& line) override;

    // Event loop side.
    void push_event(const pc::KeyEvent& event);
    // The newest picture when one came since the last call, else null. It stays as it is until
    // the next call: the machine never writes into the picture the window may be drawing.
    const pc::Frame* take_frame();
    // The window is about to sleep until the next picture: the hook is called once it comes.
    // True when one is waiting already, which take_frame then gives.
    bool wake_on_picture();
    // Called from the machine's thread when a picture came that wake_on_picture asked for.
    void set_frame_hook(std::function<void()> hook) { frame_hook_ = std::move(hook); }

  private:
    using Clock = std::chrono::steady_clock;
    static void audio_callback(void* self, Uint8* stream, int len);
    static bool default_device_opens();
    // Keeps the audio driver's own diagnostics off standard error.
    static void quiet_audio_driver();
    Clock::time_point to_time_point(double t) const;

    const Clock::time_point start_ = Clock::now();

    std::mutex input_mutex_;
    std::condition_variable input_cv_;
    std::deque<pc::KeyEvent> input_;

    // The pictures: the newest one presented, the one the window was given last, and a third
    // that the machine fills outside the lock. The machine writes only into a buffer that is
    // neither of the first two, and only it changes which one is the newest.
    std::array<pc::Frame, 3> frames_;
    std::mutex frame_mutex_; // guards the three fields below
    int newest_ = -1;        // the newest picture presented; -1 before the first
    int given_ = -1;         // the one take_frame gave last; -1 before the first
    bool frame_new_ = false; // the newest one has not been given yet
    std::atomic<bool> wake_asked_{false};
    std::function<void()> frame_hook_;

    std::string audio_error_;
    std::vector<std::string> device_names_;      // as offered by audio_devices()
    std::vector<std::string> device_open_names_; // as SDL opens them; empty: the default
    SDL_AudioDeviceID device_ = 0;
    pc::AudioSource* source_ = nullptr;
    pc::AudioFormat format_;
    int buffer_frames_ = 0;
    std::vector<int16_t> scratch_;              // 16-bit rendering for 8-bit output
    std::atomic<int64_t> last_callback_ns_{-1}; // host time of the last callback's end
};

} // namespace host
