/*
 * Renders the current module in slices and records the song's place after each full one, stamped
 * with the running frame count. The pulling side runs render(), which picks up a module change,
 * fills the buffer and publishes into a ring; at() searches that ring from the program's side. The
 * two share only atomics, so neither waits for the other. Frames count on through silence, keeping
 * stamps in order across modules.
 */
#include "soundkit/player.h"

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>

namespace soundkit {
namespace {

constexpr int kFrameShift = 24;
constexpr uint64_t kFieldMask = 0xFFF;

} // namespace

// The clamps are what let publish() pack without masking: a row above 0xFFF would spill into the
// position's bits.
SongPlace PlaceOf(const openmpt::module& m) {
    SongPlace p;
    p.pos = static_cast<uint16_t>(std::clamp(m.get_current_order(), 0, 0xFFF));
    p.row = static_cast<uint16_t>(std::clamp(m.get_current_row(), 0, 0xFFF));
    p.speed = static_cast<uint16_t>(std::clamp(m.get_current_speed(), 0, 0xFFFF));
#if OPENMPT_API_VERSION_AT_LEAST(0, 7, 0)
    p.tempo = static_cast<uint16_t>(std::clamp(m.get_current_tempo2(), 0.0, 65535.0));
#else
    p.tempo = static_cast<uint16_t>(std::clamp(m.get_current_tempo(), 0, 0xFFFF));
#endif
    return p;
}

void Player::render(int16_t* out, int frames) {
    openmpt::module* next = next_.load(std::memory_order_acquire);
    if (next != current_) {
        current_ = next;
        ended_ = false;
        song_ended_.store(false, std::memory_order_release);
        if (current_ != nullptr) {
            last_ = PlaceOf(*current_);
            publish(last_);
        }
    }
    for (int done = 0; done < frames;) {
        // The last slice may be shorter: 150 frames go as 64, 64 and 22.
        const int n = std::min(kSlice, frames - done);
        int16_t* slice = out + static_cast<size_t>(done) * channels_;
        size_t got = 0;
        if (current_ != nullptr && !ended_) {
            const auto count = static_cast<size_t>(n);
            got = channels_ == 2 ? current_->read_interleaved_stereo(rate_, count, slice)
                                 : current_->read(rate_, count, slice);
            // A short slice is the song's end; the player then reports where the song
            // already stands past it, so the place of the last full slice is kept.
            if (got < count) {
                ended_ = true;
                song_ended_.store(true, std::memory_order_release);
            } else {
                last_ = PlaceOf(*current_);
            }
        }
        // Silences what the module left unfilled: 20 stereo frames got out of 64 clears samples 40
        // to 127.
        std::fill(slice + got * channels_, slice + static_cast<size_t>(n) * channels_, int16_t{0});
        frames_ += n;
        done += n;
        if (current_ != nullptr && !ended_) publish(last_);
    }
    // Stored after the entries, so a reader that sees this count also finds their places.
    rendered_.store(frames_, std::memory_order_release);
}

void Player::publish(const SongPlace& place) {
    const uint64_t i = published_.load(std::memory_order_relaxed);
    pace_[i % kRing].store(static_cast<uint32_t>(place.speed) << 16 | place.tempo,
                           std::memory_order_relaxed);
    // Position 2, row 16 gives low bits 0x002010, with the frame count above them.
    where_[i % kRing].store(static_cast<uint64_t>(frames_) << kFrameShift |
                                static_cast<uint64_t>(place.pos) << 12 | place.row,
                            std::memory_order_relaxed);
    // Release order makes the entry's contents visible before the count that includes it.
    published_.store(i + 1, std::memory_order_release);
}

std::optional<SongPlace> Player::at(int64_t frame) const {
    const uint64_t count = published_.load(std::memory_order_acquire);
    // Half the ring stays out of reach, as slack for the entries being overwritten meanwhile.
    const uint64_t oldest = count > kRing / 2 ? count - kRing / 2 : 0;
    const auto unpack = [this](uint64_t i) {
        const uint64_t w = where_[i % kRing].load(std::memory_order_relaxed);
        const uint32_t pace = pace_[i % kRing].load(std::memory_order_relaxed);
        SongPlace p;
        p.pos = static_cast<uint16_t>(w >> 12 & kFieldMask);
        p.row = static_cast<uint16_t>(w & kFieldMask);
        p.speed = static_cast<uint16_t>(pace >> 16);
        p.tempo = static_cast<uint16_t>(pace & 0xFFFF);
        return p;
    };
    // Newest first: with stamps 64, 128 and 192, frame 150 gets the entry at 128. Testing before
    // the decrement keeps the unsigned index from wrapping when nothing is published.
    for (uint64_t i = count; i-- > oldest;) {
        const uint64_t w = where_[i % kRing].load(std::memory_order_relaxed);
        if (static_cast<int64_t>(w >> kFrameShift) <= frame) return unpack(i);
    }
    // Asked for a frame older than the ring reaches: the oldest place it still holds.
    if (oldest > 0) return unpack(oldest);
    return std::nullopt;
}

} // namespace soundkit
