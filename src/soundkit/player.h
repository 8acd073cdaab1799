// The sound kit's mixer: renders the playing module through libopenmpt, a slice at a time,
// for whoever pulls the sound (the host's audio thread, or the machine's own thread in virtual
// time and with No Sound). After each slice it publishes where the song stands together with
// the count of frames rendered, without locks, so the main program can ask which row was
// playing at any recent frame.
#pragma once

#include "pc/host.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace openmpt {
class module;
}

namespace soundkit {

// Where the song stood: the order position and row, with the speed and tempo then.
struct SongPlace {
    uint16_t pos = 0;
    uint16_t row = 0;
    uint16_t speed = 0;
    uint16_t tempo = 0;
};

SongPlace PlaceOf(const openmpt::module& module);

class Player final : public pc::AudioSource {
  public:
    static constexpr int kSlice = 64;  // frames rendered between two publications
    static constexpr int kRing = 4096; // publications kept; half of them reach 3 s back at 44100 Hz

    Player(int rate, int channels) : rate_(rate), channels_(channels) {}

    // The pulling side. Renders silence while no module plays and after the song's end.
    void render(int16_t* out, int frames) override;

    // The main program's side. The module stays in use by the pulling side until the sound
    // device is closed, even after stop().
    void play(openmpt::module* module) { next_.store(module, std::memory_order_release); }
    void stop() { next_.store(nullptr, std::memory_order_release); }
    // Frames rendered since the device opened.
    int64_t rendered() const { return rendered_.load(std::memory_order_acquire); }
    // Where the song stood once `frame` frames had been rendered: the newest publication at or
    // before that frame. Nothing before the module's first publication.
    std::optional<SongPlace> at(int64_t frame) const;

    // The playing module's song has come to its end in the sound rendered so far.
    bool song_ended() const { return song_ended_.load(std::memory_order_acquire); }

    int rate() const { return rate_; }
    int channels() const { return channels_; }

  private:
    void publish(const SongPlace& place);

    const int rate_;
    const int channels_;
    std::atomic<openmpt::module*> next_{nullptr}; // the module to play, set by the program

    // Touched by the pulling side only.
    openmpt::module* current_ = nullptr; // the module being rendered
    bool ended_ = false;                 // its song has come to its end
    SongPlace last_;                     // where it stood after the last full slice
    int64_t frames_ = 0;                 // frames rendered

    // Published by the pulling side. An entry packs frame << 24 | pos << 12 | row, so one
    // atomic load gives a consistent triple; speed and tempo ride along in `pace_`.
    std::atomic<int64_t> rendered_{0};
    std::atomic<bool> song_ended_{false};
    std::atomic<uint64_t> published_{0}; // entries published so far
    std::array<std::atomic<uint64_t>, kRing> where_{};
    std::array<std::atomic<uint32_t>, kRing> pace_{};
};

} // namespace soundkit
