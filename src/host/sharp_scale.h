// The sharp filter worked out on the CPU, once per picture and window size: the picture as it
// comes out enlarged by whole factors with hard edges and then scaled linearly to its box, in
// one step, so the renderer only copies the result to the window. On a software renderer that
// is one full-window pass instead of two at every refresh.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

class SharpScaler {
  public:
    // `src`: src_w x src_h words of 0x00RRGGBB, row after row. `dst`: dst_w x dst_h of the
    // same, rows `dst_pitch` words apart.
    void scale(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_w, int dst_h,
               int dst_pitch);

  private:
    // An output pixel along one axis: the one or two source pixels it samples, and the
    // weight of the second in 256ths.
    struct Tap {
        int first;
        int second;
        uint32_t weight;
    };
    static void taps(int src, int enlarged, int dst, std::vector<Tap>& out);

    int src_w_ = 0;
    int src_h_ = 0;
    int dst_w_ = 0;
    int dst_h_ = 0;
    std::vector<Tap> columns_;
    std::vector<Tap> rows_;
    std::vector<uint32_t> across_; // every source row scaled across: src_h x dst_w
};

} // namespace host
