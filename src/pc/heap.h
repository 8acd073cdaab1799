// The heap of the run time, drawn from a budget like DOS conventional memory. Blocks are
// taken first-fit from one arena and come back as zeros; the largest free block is reported
// as the run time reports it. Running out is run-time error 203 (heap overflow).
// Left out: the free-list records inside the arena and the 8-byte granularity of real heaps;
// blocks here are aligned to 16 bytes (one paragraph).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::heap {

// About what a DOS machine with drivers loaded leaves a program of this size.
constexpr size_t kDefaultBudget = 576 * 1024;

struct Block {
    size_t offset = 0; // start within the arena
    size_t size = 0;   // bytes asked for, rounded up to a paragraph
};

struct State {
    std::vector<uint8_t> arena; // the whole budget; blocks point into it
    std::vector<Block> used;    // allocated blocks, ordered by offset
    size_t peak = 0;            // most bytes in use at once
};

void reset(State& heap, size_t budget);
// A zero-filled block, or nullptr when no free block is large enough.
uint8_t* allocate(State& heap, size_t size);
// Gives a block back; a pointer the heap did not hand out is ignored.
void release(State& heap, uint8_t* block);
size_t largest_free(const State& heap);
size_t total_free(const State& heap);
size_t blocks_in_use(const State& heap);

} // namespace pc::heap
