/*
 * Hands out blocks from one fixed arena, keeping only a list of used blocks sorted by offset. Free
 * space is whatever lies between them, so a released block joins its free neighbours without any
 * merging step. A reset makes earlier pointers invalid.
 */
#include "pc/heap.h"

#include <algorithm>
#include <cstring>

namespace pc::heap {
namespace {

// Next multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32.
size_t round_up(size_t n) {
    return (n + 15) & ~static_cast<size_t>(15);
}

} // namespace

void reset(State& heap, size_t budget) {
    heap.arena.assign(round_up(budget), 0);
    heap.used.clear();
    heap.peak = 0;
}

uint8_t* allocate(State& heap, size_t size) {
    // A request for 0 bytes still takes 16, so no two blocks share an offset.
    const size_t need = round_up(std::max<size_t>(size, 1));
    size_t at = 0;
    auto it = heap.used.begin();
    for (; it != heap.used.end(); ++it) {
        // With blocks at 0 and 64, each 32 long, a need of 32 fits the gap 32 to 64 and is
        // inserted between them, keeping the order.
        if (it->offset - at >= need) break;
        at = it->offset + it->size;
    }
    if (it == heap.used.end() && heap.arena.size() - at < need) return nullptr;
    heap.used.insert(it, Block{at, need});
    uint8_t* p = heap.arena.data() + at;
    std::memset(p, 0, need);
    heap.peak = std::max(heap.peak, heap.arena.size() - total_free(heap));
    return p;
}

void release(State& heap, uint8_t* block) {
    if (block == nullptr) return;
    const auto offset = static_cast<size_t>(block - heap.arena.data());
    auto it = std::find_if(heap.used.begin(), heap.used.end(),
                           [&](const Block& b) { return b.offset == offset; });
    if (it != heap.used.end()) heap.used.erase(it);
}

size_t largest_free(const State& heap) {
    size_t at = 0;
    size_t best = 0;
    for (const Block& b : heap.used) {
        best = std::max(best, b.offset - at);
        at = b.offset + b.size;
    }
    return std::max(best, heap.arena.size() - at);
}

size_t total_free(const State& heap) {
    size_t used = 0;
    for (const Block& b : heap.used) used += b.size;
    return heap.arena.size() - used;
}

size_t blocks_in_use(const State& heap) {
    return heap.used.size();
}

} // namespace pc::heap
