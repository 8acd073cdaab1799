#include "host/web_host.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace host {
namespace {

std::atomic<WebHost*> g_current{nullptr};

constexpr int kRingFrames = 32768; // about 0.74 s at 44100 Hz, far more than is ever queued
constexpr int kSlice = 128;        // frames rendered at a time, as the worklet takes them

enum KeyKind : uint32_t { kKeyUp = 0, kKeyDown = 1, kFocusLost = 2 };

uint32_t Address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

WebHost::WebHost() : start_ms_(emscripten_get_now()) {
    g_current.store(this);
}

WebHost::~WebHost() {
    close_audio();
    g_current.store(nullptr);
}

WebHost* WebHost::current() {
    return g_current.load();
}

double WebHost::now() {
    return (emscripten_get_now() - start_ms_) / 1000.0;
}

void WebHost::wait_until(double t) {
    for (;;) {
        const double left_ms = (t - now()) * 1000.0;
        if (left_ms <= 0.0) return;
        emscripten_thread_sleep(left_ms);
    }
}

bool WebHost::wait_for_input(double t) {
    for (;;) {
        const uint32_t written = keys_written_.load(std::memory_order_acquire);
        if (written != keys_read_.load(std::memory_order_relaxed)) return true;
        const double n = now();
        const double until = std::min(t, feed_.next_repeat());
        if (n >= until) return true;
        // The page wakes the wait when it writes a key.
        emscripten_futex_wait(&keys_written_, written, (until - n) * 1000.0);
    }
}

void WebHost::poll_input(std::vector<pc::KeyEvent>& out) {
    take_keys(out);
    feed_.repeats(now(), out);
}

void WebHost::take_keys(std::vector<pc::KeyEvent>& out) {
    const uint32_t written = keys_written_.load(std::memory_order_acquire);
    uint32_t read = keys_read_.load(std::memory_order_relaxed);
    for (; read != written; ++read) {
        const uint32_t entry = keys_[read % kKeyRing].load(std::memory_order_relaxed);
        const int usage = static_cast<int>(entry & 0xFFFF);
        const uint32_t kind = entry >> 24;
        const auto mods = static_cast<uint16_t>((entry >> 16) & 0xFF);
        if (kind == kFocusLost) {
            feed_.stop();
        } else if (kind == kKeyUp) {
            feed_.release(usage, mods);
        } else {
            feed_.press(usage, mods, now(), out);
        }
    }
    keys_read_.store(read, std::memory_order_release);
}

void WebHost::push_key(int usage, uint16_t mods, int down) {
    const uint32_t written = keys_written_.load(std::memory_order_relaxed);
    // A full ring drops the key, as a PC's keyboard buffer does.
    if (written - keys_read_.load(std::memory_order_acquire) >= kKeyRing) return;
    const uint32_t kind = down == 2 ? kFocusLost : down != 0 ? kKeyDown : kKeyUp;
    keys_[written % kKeyRing].store(static_cast<uint32_t>(usage & 0xFFFF) |
                                        static_cast<uint32_t>(mods & 0xFF) << 16 | kind << 24,
                                    std::memory_order_relaxed);
    keys_written_.store(written + 1, std::memory_order_release);
    emscripten_futex_wake(&keys_written_, 1);
}

void WebHost::present(const pc::Frame& frame) {
    if (!frame.has_pixels()) return;
    WebPicture& p = pictures_[back_];
    std::vector<uint32_t>& rgba = rgba_[back_];
    const size_t n = static_cast<size_t>(frame.width) * frame.height;
    rgba.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // 0x00RRGGBB to the bytes R, G, B, 255.
        const uint32_t px = frame.pixels[i];
        rgba[i] = 0xFF000000u | (px >> 16 & 0xFFu) | (px & 0xFF00u) | (px & 0xFFu) << 16;
    }
    p.width = frame.width;
    p.height = frame.height;
    p.width_fraction = static_cast<float>(frame.width_fraction);
    p.pixels = Address(rgba.data());
    p.time = frame.time;
    back_ = ready_.exchange(back_ | kNewPicture, std::memory_order_acq_rel) & 3;
}

const WebPicture* WebHost::take_picture() {
    if ((ready_.load(std::memory_order_acquire) & kNewPicture) == 0) return nullptr;
    front_ = ready_.exchange(front_, std::memory_order_acq_rel) & 3;
    return &pictures_[front_];
}

void WebHost::stdout_line(const std::string& line) {
    // The page's thread prints it; the copy is freed there.
    char* copy = strdup(line.c_str());
    if (copy == nullptr) return;
    MAIN_THREAD_ASYNC_EM_ASM(
        {
            var line = UTF8ToString($0);
            _free($0);
            if (Module["velmaronLine"]) {
                Module["velmaronLine"](line);
            } else {
                console.log(line);
            }
        },
        copy);
}

std::vector<std::string> WebHost::audio_devices() {
    return {"Browser audio output"};
}

bool WebHost::open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                         std::string& error) {
    close_audio();
    if (device != 0 || source == nullptr || format.channels < 1 || format.channels > 2 ||
        format.rate <= 0) {
        error = "no such audio device";
        return false;
    }
    auto ring = std::make_unique<WebAudioRing>();
    ring->samples.assign(static_cast<size_t>(kRingFrames) * format.channels, 0);
    ring->set(WebAudioRing::kCapacity, kRingFrames);
    ring->set(WebAudioRing::kChannels, format.channels);
    ring->set(WebAudioRing::kRate, format.rate);
    ring->set(WebAudioRing::kData, static_cast<int32_t>(Address(ring->samples.data())));
    ring_ = std::move(ring);
    source_ = source;
    format_ = format;
    sound_running_.store(true);
    sound_thread_ = std::thread([this] { sound_loop(); });
    // The page opens an audio context at the rate asked for, with the worklet on this ring.
    MAIN_THREAD_ASYNC_EM_ASM(
        {
            if (Module["velmaronOpenAudio"]) Module["velmaronOpenAudio"]($0, $1);
        },
        Address(ring_->words.data()), Address(&ring_->output_offset_ms));
    return true;
}

void WebHost::close_audio() {
    if (!ring_) return;
    sound_running_.store(false);
    emscripten_futex_wake(&ring_->words[WebAudioRing::kRead], 1);
    if (sound_thread_.joinable()) sound_thread_.join();
    ring_->set(WebAudioRing::kClosed, 1);
    retired_.push_back(std::move(ring_));
    source_ = nullptr;
}

void WebHost::sound_loop() {
    WebAudioRing& ring = *ring_;
    const int channels = format_.channels;
    const int target = std::max(kSlice, static_cast<int>(std::lround(format_.rate * kSoundAhead)));
    std::vector<int16_t> slice(static_cast<size_t>(kSlice) * channels);
    while (sound_running_.load(std::memory_order_acquire)) {
        const int32_t written = ring.get(WebAudioRing::kWritten);
        const int32_t read = ring.get(WebAudioRing::kRead);
        if (written - read + kSlice > target) {
            // The worklet wakes the wait each time it has taken a quantum.
            emscripten_futex_wait(&ring.words[WebAudioRing::kRead], static_cast<uint32_t>(read),
                                  20.0);
            continue;
        }
        source_->render(slice.data(), kSlice);
        if (format_.bits == 8) {
            // What an 8-bit output keeps of each sample.
            for (int16_t& s : slice) s = static_cast<int16_t>(s & ~0xFF);
        }
        const size_t at = static_cast<size_t>(static_cast<uint32_t>(written) % kRingFrames);
        std::memcpy(ring.samples.data() + at * channels, slice.data(),
                    slice.size() * sizeof(int16_t));
        ring.set(WebAudioRing::kWritten, written + kSlice);
    }
}

int WebHost::underruns() const {
    int n = ring_ ? ring_->get(WebAudioRing::kUnderruns) : 0;
    for (const auto& r : retired_) n += r->get(WebAudioRing::kUnderruns);
    return n;
}

double WebHost::device_latency() const {
    return ring_ ? ring_->get(WebAudioRing::kLatencyUs) * 1e-6 : 0.0;
}

double WebHost::heard_frame() const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const WebAudioRing& r = *ring_;
    if (r.get(WebAudioRing::kStarted) == 0 || r.get(WebAudioRing::kOffsetValid) == 0 ||
        r.get(WebAudioRing::kEpochValid) == 0) {
        return nan;
    }
    const double epoch_ms =
        r.get(WebAudioRing::kClockBaseMs) + r.get(WebAudioRing::kEpochUs) * 1e-3;
    // The context frame at the output now, from the time since the epoch, as a sound card's
    // position counter runs on between its updates.
    const double context_frame =
        (emscripten_get_now() - epoch_ms) * 1e-3 * format_.rate - device_latency() * format_.rate;
    const double heard = context_frame - r.get(WebAudioRing::kFrameOffset);
    // Never beyond what the worklet has taken, which it has from what was rendered.
    return std::min(heard, static_cast<double>(r.get(WebAudioRing::kRead)));
}

double WebHost::audio_latency() {
    if (!ring_) return 0.0;
    const int32_t written = ring_->get(WebAudioRing::kWritten);
    const double heard = heard_frame();
    if (!std::isnan(heard)) return std::max(0.0, (written - heard) / format_.rate);
    // Before the worklet plays: everything queued, and the device's latency, lies ahead.
    const int32_t queued = written - ring_->get(WebAudioRing::kRead);
    return static_cast<double>(queued) / format_.rate + device_latency();
}

double WebHost::clock_error_ms() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!ring_ || ring_->get(WebAudioRing::kStarted) == 0 ||
        ring_->get(WebAudioRing::kOffsetValid) == 0) {
        return nan;
    }
    const double output_offset = ring_->output_offset_ms.load(std::memory_order_acquire);
    if (output_offset == 0.0) return nan;
    const double rate = format_.rate;
    // A measurement the thread was taken off the processor in the middle of says nothing of
    // the clock: it is taken again.
    double believed = 0.0;
    double at_ms = 0.0;
    for (int tries = 0; tries < 5; ++tries) {
        const double before = emscripten_get_now();
        // Where the music clock has the listener: what was rendered, less the latency the host
        // reports to the sound kit.
        believed = ring_->get(WebAudioRing::kWritten) - audio_latency() * rate;
        const double after = emscripten_get_now();
        at_ms = (before + after) / 2.0;
        if (after - before < 0.25) break;
    }
    // Where the context's output timestamp has the listener.
    const double heard =
        (at_ms - output_offset) / 1000.0 * rate - ring_->get(WebAudioRing::kFrameOffset);
    return (believed - heard) / rate * 1000.0;
}

} // namespace host

// ---------------------------------------------------------------------------------------------
// The page's script calls these on its own thread.

extern "C" {

// A key event from the page: `code` is KeyboardEvent.code, `mods` KeyMod bits, `down` 1 for a
// press, 0 for a release, 2 for the page losing the focus. Returns 1 when the key is one the
// table knows (the page then keeps the browser from acting on it).
EMSCRIPTEN_KEEPALIVE int web_key(const char* code, int mods, int down) {
    host::WebHost* h = host::WebHost::current();
    const int usage = host::UsageForCode(code != nullptr ? code : "");
    if (h != nullptr && (usage != host::hid::kNone || down == 2)) {
        h->push_key(usage, static_cast<uint16_t>(mods), down);
    }
    return usage != host::hid::kNone ? 1 : 0;
}

// The address of the newest picture (a host::WebPicture) since the last call, or 0.
EMSCRIPTEN_KEEPALIVE uint32_t web_take_picture() {
    host::WebHost* h = host::WebHost::current();
    const host::WebPicture* p = h != nullptr ? h->take_picture() : nullptr;
    return host::Address(p);
}

} // extern "C"
