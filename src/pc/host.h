// The one interface through which the emulated PC reaches the world outside it: the clock,
// waiting, the picture at each vertical retrace, the keyboard and the sound output.
// The SDL host (a real window and sound device) and the headless host (virtual time, scripted
// keys, capture) implement it; nothing in pc/ or soundkit/ knows which one it talks to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// One displayed picture, as the monitor would show it at a retrace start.
struct Frame {
    int width = 0;                // pixels across the displayed area
    int height = 0;               // pixel rows down the displayed area
    std::vector<uint32_t> pixels; // width x height, 0x00RRGGBB, row after row
    double width_fraction = 1.0;  // share of a 4:3 monitor's width the area spans at full height
    double time = 0.0;            // machine time of the retrace start, seconds
    uint64_t index = 0;           // retrace count since the machine started

    // Whether it holds a whole picture: a frame without one is left out wherever it is shown.
    bool has_pixels() const {
        return width > 0 && height > 0 &&
               pixels.size() >= static_cast<size_t>(width) * static_cast<size_t>(height);
    }
};

// An input event as the keyboard controller sees it.
struct KeyEvent {
    enum class Kind : uint8_t {
        Key,   // a key stroke with its BIOS scan code and character (0 or E0h for extended keys)
        Break, // Ctrl-Break
        Close, // the window was closed; handled as Ctrl-Break
    };
    Kind kind = Kind::Key;
    uint8_t scan = 0;
    uint8_t ascii = 0;
};

// What the sound kit plays through. The host pulls samples from it: from its audio thread in
// real time, or from the machine's own thread when rendering in virtual time.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    // Fills `frames` frames of interleaved 16-bit samples (`channels` per frame).
    virtual void render(int16_t* out, int frames) = 0;
};

struct AudioFormat {
    int rate = 44100; // frames per second
    int channels = 2; // 1 mono, 2 stereo
    int bits = 16;    // 8 or 16: what the listener gets; the source always renders 16-bit
};

class Host {
  public:
    virtual ~Host() = default;

    // Machine time in seconds since the machine started. In real time it runs on by itself; in
    // virtual time it moves only through wait_until.
    virtual double now() = 0;
    virtual bool virtual_time() const = 0;
    // Returns once the machine time has reached `t`. Real time sleeps (handling window events
    // meanwhile); virtual time sets the clock to `t`.
    virtual void wait_until(double t) = 0;
    // Waits until an input event may be pending or `t` has come, whichever is first.
    // Virtual time moves on to the next scripted event; with none left, it returns false.
    virtual bool wait_for_input(double t) = 0;
    // Moves input events that are due by now() into `out`.
    virtual void poll_input(std::vector<KeyEvent>& out) = 0;

    // The picture at a retrace start. Never holds the machine back.
    virtual void present(const Frame& frame) = 0;
    // Whether the picture at retrace start `t` is wanted at all: a host running flat out to a
    // later moment (a seek) skips the drawing of pictures nobody will see. Time and the
    // retrace count move on either way.
    virtual bool wants_picture(double /*t*/) { return true; }

    // Sound output.
    virtual std::vector<std::string> audio_devices() = 0;
    // Opens device `device` (an index into audio_devices()) and starts pulling from `source`.
    // Returns false with `error` filled when the device cannot be opened.
    virtual bool open_audio(int device, const AudioFormat& format, AudioSource* source,
                            std::string& error) = 0;
    virtual void close_audio() = 0;
    // Seconds of sound rendered but not heard yet (the device's queue); 0 in virtual time.
    virtual double audio_latency() = 0;
    // Virtual time: renders the source up to machine time `t`. Real time: nothing to do.
    virtual void audio_advance(double t) = 0;

    // Text written to standard output by the console, one whole line at a time.
    virtual void stdout_line(const std::string& line) = 0;
};

} // namespace pc
