// The web host's machine side, built for WebAssembly and run under node: keys from the page's
// ring to BIOS strokes with the typematic, the triple-buffered picture, and the sound ring with
// the latency it reports to the music clock.
#include "host/web_host.h"

#include <emscripten/threading.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

using host::WebAudioRing;
using host::WebHost;
using Kind = pc::KeyEvent::Kind;
namespace hid = host::hid;

std::vector<pc::KeyEvent> Poll(WebHost& web) {
    std::vector<pc::KeyEvent> out;
    web.poll_input(out);
    return out;
}

TEST(WebHostKeysTest, APressGivesItsStrokeAndTheReleaseNothing) {
    WebHost web;
    web.push_key(hid::kA, host::kModShift, 1);
    web.push_key(hid::kA, host::kModShift, 0);
    const std::vector<pc::KeyEvent> keys = Poll(web);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].kind, Kind::Key);
    EXPECT_EQ(keys[0].scan, 0x1E);
    EXPECT_EQ(keys[0].ascii, 'A');
    EXPECT_TRUE(Poll(web).empty());
}

TEST(WebHostKeysTest, AHeldKeyRepeatsAfterTheDelayUntilReleased) {
    WebHost web;
    web.push_key(hid::kSpace, host::kModNone, 1);
    EXPECT_EQ(Poll(web).size(), 1u);
    web.wait_until(web.now() + host::Typematic::kDelay + 2.5 * host::Typematic::kPeriod);
    const std::vector<pc::KeyEvent> repeats = Poll(web);
    ASSERT_GE(repeats.size(), 2u);
    for (const pc::KeyEvent& k : repeats) EXPECT_EQ(k.ascii, ' ');
    web.push_key(hid::kSpace, host::kModNone, 0);
    Poll(web);
    web.wait_until(web.now() + host::Typematic::kDelay + host::Typematic::kPeriod);
    EXPECT_TRUE(Poll(web).empty());
}

TEST(WebHostKeysTest, LosingTheFocusStopsTheRepeat) {
    WebHost web;
    web.push_key(hid::kA, host::kModNone, 1);
    web.push_key(hid::kNone, host::kModNone, 2);
    EXPECT_EQ(Poll(web).size(), 1u);
    web.wait_until(web.now() + host::Typematic::kDelay + host::Typematic::kPeriod);
    EXPECT_TRUE(Poll(web).empty());
}

TEST(WebHostKeysTest, CtrlCIsABreakAndNeverRepeats) {
    WebHost web;
    web.push_key(hid::kC, host::kModCtrl, 1);
    const std::vector<pc::KeyEvent> keys = Poll(web);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].kind, Kind::Break);
    web.wait_until(web.now() + host::Typematic::kDelay + host::Typematic::kPeriod);
    EXPECT_TRUE(Poll(web).empty());
}

TEST(WebHostKeysTest, WaitingForInputEndsWhenAKeyIsWaiting) {
    WebHost web;
    web.push_key(hid::kReturn, host::kModNone, 1);
    const double before = web.now();
    EXPECT_TRUE(web.wait_for_input(before + 10.0));
    EXPECT_LT(web.now() - before, 1.0);
    EXPECT_EQ(Poll(web).size(), 1u);
}

TEST(WebHostKeysTest, WaitingForInputEndsAtItsTimeWithNoKey) {
    WebHost web;
    const double until = web.now() + 0.05;
    EXPECT_TRUE(web.wait_for_input(until));
    EXPECT_GE(web.now(), until);
}

TEST(WebHostKeysTest, AFullRingDropsKeys) {
    WebHost web;
    for (int i = 0; i < 300; ++i) web.push_key(hid::kA + i % 26, host::kModNone, 1);
    EXPECT_EQ(Poll(web).size(), 256u);
}

pc::Frame Picture(int width, int height, uint32_t colour, double fraction) {
    pc::Frame f;
    f.width = width;
    f.height = height;
    f.width_fraction = fraction;
    f.pixels.assign(static_cast<size_t>(width) * height, colour);
    return f;
}

TEST(WebHostPictureTest, ThePageTakesTheNewestPictureOnceAsRgba) {
    WebHost web;
    EXPECT_EQ(web.take_picture(), nullptr);
    web.present(Picture(320, 200, 0x00112233, 1.0));
    web.present(Picture(256, 256, 0x00A0B0C0, 0.8));
    const host::WebPicture* p = web.take_picture();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 256);
    EXPECT_EQ(p->height, 256);
    EXPECT_FLOAT_EQ(p->width_fraction, 0.8f);
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(p->pixels));
    EXPECT_EQ(bytes[0], 0xA0);
    EXPECT_EQ(bytes[1], 0xB0);
    EXPECT_EQ(bytes[2], 0xC0);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(web.take_picture(), nullptr);
}

TEST(WebHostPictureTest, PicturesComingWhileThePageHoldsOneGoToTheOtherBuffers) {
    WebHost web;
    web.present(Picture(2, 2, 0x00000001, 1.0));
    const host::WebPicture* held = web.take_picture();
    ASSERT_NE(held, nullptr);
    for (uint32_t c = 2; c < 6; ++c) web.present(Picture(2, 2, c << 16, 1.0));
    // The picture the page holds is untouched by the later ones.
    const auto* held_bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(held->pixels));
    EXPECT_EQ(held_bytes[0], 0x00);
    EXPECT_EQ(held_bytes[2], 0x01);
    const host::WebPicture* next = web.take_picture();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, held);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(next->pixels))[0], 5);
}

// A source counting its frames into the samples: frame n carries n.
class CountingSource final : public pc::AudioSource {
  public:
    void render(int16_t* out, int frames) override {
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = static_cast<int16_t>(next_);
            out[2 * i + 1] = static_cast<int16_t>(-next_);
            ++next_;
        }
        rendered_.fetch_add(frames);
    }
    int rendered() const { return rendered_.load(); }

  private:
    int next_ = 0;
    std::atomic<int> rendered_{0};
};

// The worklet's part, done here: takes `frames` from the ring.
void Take(WebAudioRing& ring, int frames) {
    ring.set(WebAudioRing::kRead, ring.get(WebAudioRing::kRead) + frames);
}

TEST(WebHostSoundTest, TheRingIsKeptFilledAndTheLatencyCountsWhatWaits) {
    WebHost web;
    CountingSource source;
    std::string error;
    ASSERT_TRUE(web.open_audio(0, {44100, 2, 16}, &source, error)) << error;
    WebAudioRing* ring = web.sound_ring();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->get(WebAudioRing::kRate), 44100);
    EXPECT_EQ(ring->get(WebAudioRing::kChannels), 2);
    // The sound thread's queue is filled ahead, and no more while nothing is taken.
    web.wait_until(web.now() + WebHost::kSoundAhead + 0.1);
    const int queued = ring->get(WebAudioRing::kWritten);
    const int ahead = static_cast<int>(44100 * WebHost::kSoundAhead);
    EXPECT_GT(queued, ahead - 400);
    EXPECT_LE(queued, ahead + 128);
    EXPECT_EQ(queued, source.rendered());
    EXPECT_NEAR(web.audio_latency(), queued / 44100.0, 1e-9);
    ring->set(WebAudioRing::kLatencyUs, 20000);
    EXPECT_NEAR(web.audio_latency(), queued / 44100.0 + 0.02, 1e-9);
    // The samples sit at their frame's place in the ring.
    const int16_t* samples =
        reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(ring->get(WebAudioRing::kData)));
    EXPECT_EQ(samples[2 * 1000], 1000);
    EXPECT_EQ(samples[2 * 1000 + 1], -1000);
    // What the worklet takes is made good.
    Take(*ring, 2048);
    emscripten_futex_wake(&ring->words[WebAudioRing::kRead], 1);
    web.wait_until(web.now() + 0.1);
    EXPECT_GE(ring->get(WebAudioRing::kWritten), queued + 2048 - 128);
    EXPECT_TRUE(std::isnan(web.clock_error_ms()));
    web.close_audio();
    EXPECT_EQ(ring->get(WebAudioRing::kClosed), 1);
    EXPECT_EQ(web.audio_latency(), 0.0);
}

// The worklet's position counter, set here: context frame = ring frame + `offset`, and the
// context's frame 0 taken `epoch_ago_ms` before now.
void Publish(WebAudioRing& ring, int offset, double epoch_ago_ms) {
    const double now_ms = emscripten_get_now();
    const int base_ms = static_cast<int>(now_ms) - 1000;
    ring.set(WebAudioRing::kClockBaseMs, base_ms);
    ring.set(WebAudioRing::kEpochUs,
             static_cast<int32_t>(std::lround((now_ms - epoch_ago_ms - base_ms) * 1000.0)));
    ring.set(WebAudioRing::kFrameOffset, offset);
    ring.set(WebAudioRing::kOffsetValid, 1);
    ring.set(WebAudioRing::kEpochValid, 1);
    ring.set(WebAudioRing::kStarted, 1);
}

TEST(WebHostSoundTest, ThePositionCounterRunsOnWithTimeAndStopsAtWhatWasTaken) {
    WebHost web;
    CountingSource source;
    std::string error;
    ASSERT_TRUE(web.open_audio(0, {44100, 2, 16}, &source, error)) << error;
    WebAudioRing& ring = *web.sound_ring();
    Take(ring, 4000);
    emscripten_futex_wake(&ring.words[WebAudioRing::kRead], 1);
    web.wait_until(web.now() + 0.2);
    const int written = ring.get(WebAudioRing::kWritten);
    ASSERT_GT(written, 4000 + 4000);
    // 20 ms in the device; the context heard its frame 1000 + 882 + 1500 now, which is ring
    // frame 1500.
    ring.set(WebAudioRing::kLatencyUs, 20000);
    Publish(ring, 1000, (1000 + 882 + 1500) / 44.1);
    const double t0 = web.now();
    const double first = web.audio_latency();
    // A frame is 1/44100 s: a millisecond of slack for the time between the two reads.
    EXPECT_NEAR(first, (written - 1500) / 44100.0, 0.001);
    // 30 ms later the counter has run on by 30 ms, with nothing published meanwhile.
    web.wait_until(t0 + 0.03);
    const double later = web.audio_latency();
    EXPECT_NEAR(first - later, web.now() - t0, 0.001);
    // and it never passes what the worklet has taken: frame 4000 is 56 ms after 1500.
    web.wait_until(t0 + 0.1);
    EXPECT_NEAR(web.audio_latency(), (written - 4000) / 44100.0, 1e-9);
    web.close_audio();
}

TEST(WebHostSoundTest, OnlyTheOneDeviceOpens) {
    WebHost web;
    CountingSource source;
    std::string error;
    EXPECT_EQ(web.audio_devices().size(), 1u);
    EXPECT_FALSE(web.open_audio(1, {44100, 2, 16}, &source, error));
    EXPECT_EQ(error, "no such audio device");
    EXPECT_FALSE(web.open_audio(0, {44100, 3, 16}, &source, error));
}

TEST(WebHostSoundTest, EightBitOutputKeepsTheHighByte) {
    WebHost web;
    CountingSource source;
    std::string error;
    ASSERT_TRUE(web.open_audio(0, {22050, 2, 8}, &source, error)) << error;
    web.wait_until(web.now() + 0.1);
    const WebAudioRing* ring = web.sound_ring();
    const int16_t* samples =
        reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(ring->get(WebAudioRing::kData)));
    EXPECT_EQ(samples[2 * 300], 300 & ~0xFF);
    EXPECT_EQ(samples[2 * 300 + 1], static_cast<int16_t>(-300 & ~0xFF));
    web.close_audio();
}

} // namespace
