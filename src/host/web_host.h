// The web host: the emulated PC behind a browser page. The machine runs on a thread of its own
// (a web worker), so the page's thread never blocks; the two meet in shared memory only:
// a triple-buffered picture the page takes at its own refreshes, a ring of key events the page
// writes, and a ring of sound an AudioWorklet reads. A sound thread keeps that ring filled.
// The page's script reaches the host through the extern "C" functions of web_host.cpp.
#pragma once

#include "host/key_feed.h"
#include "host/keytable.h"
#include "host/web_layout.h"
#include "pc/host.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace host {

// The sound ring between the sound thread (writer) and the AudioWorklet (reader), its words as
// web_layout.h numbers them, read by the worklet with Atomics.
struct WebAudioRing : WebRingWords {
    std::array<std::atomic<int32_t>, kWords> words{};
    // Performance time (ms) minus context time (ms) at the context's output, from its output
    // timestamp; written by the page, valid when nonzero.
    std::atomic<double> output_offset_ms{0.0};
    // The worklet's position counter is its epoch (kEpochUs): the performance time at which
    // the context would have taken its frame 0, by the quantum of the last second taken
    // earliest for its frame (the audio thread takes quanta in bursts, each at or after its
    // time, never before). Context frame f is heard at epoch + f / rate + the device latency.
    std::vector<int16_t> samples;

    int32_t get(Word w) const { return words[w].load(std::memory_order_acquire); }
    void set(Word w, int32_t v) { words[w].store(v, std::memory_order_release); }
};
// The worklet reads the words as a plain Int32Array.
static_assert(sizeof(WebAudioRing::words) == WebRingWords::kWords * sizeof(int32_t));
static_assert(std::atomic<int32_t>::is_always_lock_free);

class WebHost : public pc::Host {
  public:
    // Seconds of sound the sound thread keeps queued ahead of the worklet. The page's threads
    // share few cores with the browser's own drawing: 0.1 s ran short twice a show on two
    // cores. The music clock counts what waits as not heard yet, so a longer queue keeps
    // picture and sound together; only the sound's answer to the set-up comes later.
    static constexpr double kSoundAhead = 0.25;

    WebHost();
    ~WebHost() override;
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // pc::Host, on the machine's thread.
    double now() override;
    bool virtual_time() const override { return false; }
    void wait_until(double t) override;
    bool wait_for_input(double t) override;
    void poll_input(std::vector<pc::KeyEvent>& out) override;
    void present(const pc::Frame& frame) override;
    // One device: the page's audio output.
    std::vector<std::string> audio_devices() override;
    bool open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                    std::string& error) override;
    void close_audio() override;
    double audio_latency() override;
    void audio_advance(double) override {}
    // Written by the page with console.log, and shown under the picture.
    void stdout_line(const std::string& line) override;

    // The page's side, on its thread; none of these block.
    // A key went down (`down` 1) or up (0), or the page lost the focus (`down` 2); `usage`
    // is its HID usage and `mods` the KeyMod bits at that moment.
    void push_key(int usage, uint16_t mods, int down);
    // The newest picture since the last call, or null.
    const WebPicture* take_picture();
    // The ring of the open device, or null.
    WebAudioRing* sound_ring() { return ring_.get(); }
    // Quanta the worklet found short while playing, over every device opened.
    int underruns() const;

    // The music clock's check: where the sound kit has the listener (the frames rendered
    // less audio_latency()), against where the context's output timestamp has the listener,
    // in milliseconds; NaN while the sound has not started.
    double clock_error_ms();

    // The host the page's functions talk to; null outside a run.
    static WebHost* current();

  private:
    static constexpr uint32_t kNewPicture = 4;
    static constexpr int kKeyRing = 256;

    void sound_loop();
    void take_keys(std::vector<pc::KeyEvent>& out);
    double device_latency() const;
    // The ring frame being heard now by the worklet's position counter, or NaN before it
    // plays.
    double heard_frame() const;

    const double start_ms_;

    // Keys: written by the page, read by the machine. An entry packs usage | mods << 16 |
    // kind << 24.
    std::array<std::atomic<uint32_t>, kKeyRing> keys_{};
    std::atomic<uint32_t> keys_written_{0};
    std::atomic<uint32_t> keys_read_{0};
    KeyFeed feed_; // the keys read, their strokes and typematic

    // Pictures: the machine fills back_, publishes it in ready_ (with kNewPicture), and the
    // page swaps it for its front_.
    std::array<WebPicture, 3> pictures_;
    std::array<std::vector<uint32_t>, 3> rgba_; // each picture's pixels, one word each
    uint32_t back_ = 0;
    std::atomic<uint32_t> ready_{1};
    uint32_t front_ = 2;

    // Sound. A ring stays allocated after its device closed, as the worklet may still read it.
    std::unique_ptr<WebAudioRing> ring_;
    std::vector<std::unique_ptr<WebAudioRing>> retired_;
    pc::AudioSource* source_ = nullptr;
    pc::AudioFormat format_;
    std::atomic<bool> sound_running_{false};
    std::thread sound_thread_;
};

} // namespace host
