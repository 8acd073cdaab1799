// One picture of the VGA in each of the show's displays (Mode 13h, the 256x256 display and
// 80x25 text) against a 64 KB memory copy, timed in the same run. Video memory, the text page
// and the DAC hold varied bytes, so that no row or glyph is a run of one colour.
#include "host/headless.h"
#include "pc/bios.h"
#include "pc/machine.h"

#include "copy_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// The registers of the 256x256 display on top of Mode 13h: 64 character clocks across, 512
// scan lines of two a row, 256 bytes a row.
void Mode256(pc::vga::State& v) {
    v.crtc[pc::vga::kHTotal] = 0x5F;
    v.crtc[pc::vga::kHDisplayEnd] = 0x3F;
    v.crtc[pc::vga::kOverflow] = 0xB2;
    v.crtc[pc::vga::kMaxScanLine] = 0x61;
    v.crtc[pc::vga::kVDisplayEnd] = 0xFF;
    v.crtc[pc::vga::kOffset] = 0x20;
}

void Picture(benchmark::State& state, uint8_t mode,
             const std::function<void(pc::vga::State&)>& set) {
    host::HeadlessHost host;
    pc::boot(host, {});
    pc::bios::set_video_mode(mode);
    pc::vga::State v = pc::machine().vga;
    uint32_t seed = 1;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 24);
    };
    for (uint8_t& b : v.window) b = next();
    for (uint8_t& b : v.text) b = next();
    for (uint8_t& b : v.dac) b = next() & 0x3F;
    if (set) set(v);
    pc::Frame frame;
    double now = 0.0;
    for (auto _ : state) {
        pc::vga::render(v, now, frame);
        now += 1.0 / 70;
        benchmark::DoNotOptimize(frame.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frame.width * frame.height);
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(argc, argv, {}, [] {
        benchmark::RegisterBenchmark("VgaPicture/Mode13h", Picture, uint8_t{0x13}, nullptr);
        benchmark::RegisterBenchmark("VgaPicture/Mode256x256", Picture, uint8_t{0x13}, Mode256);
        benchmark::RegisterBenchmark("VgaPicture/Text80x25", Picture, uint8_t{0x03}, nullptr);
    });
}
