// The SDL host's sound output: SDL's playback devices as the set-up screen offers them, the
// device opened for the sound kit's player and the callback that pulls from it.
#include "host/sdl_host.h"

#include "os/program.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace host {

namespace {
void SayNothing(const char*, int, const char*, int, const char*, ...) {}
} // namespace

// ALSA writes its own lines to standard error when a device will not open (eight of them for
// a system without a sound card); what failed is told by the sound kit's error line, or not at
// all when the device is found missing beforehand. SDL has no switch for it, so ALSA's error
// handler, in the library SDL has loaded, is set to one that says nothing.
void SdlHost::quiet_audio_driver() {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::string(driver) != "alsa") return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    // SDL holds the library open as long as its audio runs.
    if (auto set = reinterpret_cast<SetHandler>(
            os::LoadedSymbol("libasound.so.2", "snd_lib_error_set_handler"))) {
        set(&SayNothing);
    }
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
    if (device_names_.empty() && default_device_opens()) {
        // An empty name opens SDL's default device.
        device_names_.emplace_back("Default output device");
        device_open_names_.emplace_back();
    }
    return device_names_;
}

// Whether SDL's default playback device opens at all, for a driver that lists no devices: one
// that does not (no sound card, no sound server) is not offered, so the set-up screen
// chooses No Sound by itself.
bool SdlHost::default_device_opens() {
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (id == 0) return false;
    SDL_CloseAudioDevice(id);
    return true;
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

} // namespace host
