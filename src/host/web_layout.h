// What the web host shares with the page's scripts in the machine's memory: the picture the
// page takes at its refreshes and the sound ring's words the AudioWorklet reads with Atomics.
// Plain fixed-width structs and enums only, so that their offsets are the same in every
// compiler; the build writes them out as velmaron-layout.js (src/web/layout_js.cpp), which the
// page and the worklet read, so no script spells an offset of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// One picture as the page reads it: `pixels` addresses width x height RGBA words, alpha 255.
struct WebPicture {
    int32_t width = 0;
    int32_t height = 0;
    float width_fraction = 1.0f; // share of a 4:3 monitor's width the picture spans
    uint32_t pixels = 0;         // address of width x height x 4 bytes
    double time = 0.0;           // machine time of the retrace start
};

static_assert(offsetof(WebPicture, width) == 0);
static_assert(offsetof(WebPicture, height) == 4);
static_assert(offsetof(WebPicture, width_fraction) == 8);
static_assert(offsetof(WebPicture, pixels) == 12);
static_assert(offsetof(WebPicture, time) == 16);
static_assert(sizeof(WebPicture) == 24);

// The 32-bit words of the sound ring between the sound thread (writer) and the AudioWorklet
// (reader), by index. Counters count frames since the device opened and wrap only after 13
// hours at 44100 Hz.
struct WebRingWords {
    enum Word : int32_t {
        kCapacity,    // frames the ring holds
        kChannels,    // 1 or 2, interleaved 16-bit samples
        kRate,        // frames a second
        kData,        // address of the samples
        kWritten,     // frames written by the sound thread
        kRead,        // frames taken by the worklet
        kUnderruns,   // quanta the worklet found short while playing
        kStarted,     // 1 once the worklet has played a first frame
        kClosed,      // 1 once the device is closed: no more sound will come
        kLatencyUs,   // the context's base plus output latency, microseconds (from the page)
        kFrameOffset, // context frame minus ring frame of the sound being played (worklet)
        kOffsetValid, // 1 once kFrameOffset is set
        kQuanta,      // quanta the worklet has played
        kClockBaseMs, // performance time (ms) the epoch counts from (page)
        kEpochUs,     // output clock epoch, microseconds from kClockBaseMs (worklet)
        kEpochValid,  // 1 once kEpochUs is set
        kWords,
    };
};

// Every word's name and index, in order, for the generated script.
struct WebLayoutName {
    const char* name;
    int32_t value;
};

inline constexpr WebLayoutName kWebRingWordNames[] = {
    {"kCapacity", WebRingWords::kCapacity},
    {"kChannels", WebRingWords::kChannels},
    {"kRate", WebRingWords::kRate},
    {"kData", WebRingWords::kData},
    {"kWritten", WebRingWords::kWritten},
    {"kRead", WebRingWords::kRead},
    {"kUnderruns", WebRingWords::kUnderruns},
    {"kStarted", WebRingWords::kStarted},
    {"kClosed", WebRingWords::kClosed},
    {"kLatencyUs", WebRingWords::kLatencyUs},
    {"kFrameOffset", WebRingWords::kFrameOffset},
    {"kOffsetValid", WebRingWords::kOffsetValid},
    {"kQuanta", WebRingWords::kQuanta},
    {"kClockBaseMs", WebRingWords::kClockBaseMs},
    {"kEpochUs", WebRingWords::kEpochUs},
    {"kEpochValid", WebRingWords::kEpochValid},
    {"kWords", WebRingWords::kWords},
};
constexpr bool NamedInOrder() {
    int32_t i = 0;
    for (const WebLayoutName& n : kWebRingWordNames) {
        if (n.value != i++) return false;
    }
    return i == WebRingWords::kWords + 1;
}
static_assert(NamedInOrder(), "every ring word named for the page, at its own index");

inline constexpr WebLayoutName kWebPictureFields[] = {
    {"width", offsetof(WebPicture, width)},
    {"height", offsetof(WebPicture, height)},
    {"widthFraction", offsetof(WebPicture, width_fraction)},
    {"pixels", offsetof(WebPicture, pixels)},
    {"time", offsetof(WebPicture, time)},
    {"size", sizeof(WebPicture)},
};

} // namespace host
