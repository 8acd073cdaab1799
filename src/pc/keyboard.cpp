/*
 * Keeps keystrokes in a ring where equal head and tail mean empty, so key_stroke refuses a stroke
 * that would make them meet.
 */
#include "pc/keyboard.h"

namespace pc::keyboard {

void reset(State& kb) {
    kb = State{};
}

bool key_stroke(State& kb, uint8_t scan, uint8_t ascii) {
    const int next = (kb.tail + 1) % kBufferWords;
    if (next == kb.head) {
        ++kb.overflows;
        return false;
    }
    kb.buffer[kb.tail] = static_cast<uint16_t>((scan << 8) | ascii);
    kb.tail = next;
    return true;
}

void ctrl_break(State& kb) {
    // Emptied first, so the zero word below is sure to find room.
    clear(kb);
    key_stroke(kb, 0, 0);
    kb.break_flag = true;
}

bool has_key(const State& kb) {
    return kb.head != kb.tail;
}

uint16_t peek(const State& kb) {
    return has_key(kb) ? kb.buffer[kb.head] : 0;
}

uint16_t take(State& kb) {
    if (!has_key(kb)) return 0;
    const uint16_t w = kb.buffer[kb.head];
    kb.head = (kb.head + 1) % kBufferWords;
    return w;
}

void clear(State& kb) {
    kb.head = kb.tail;
}

int count(const State& kb) {
    // Adding the ring size keeps a wrapped difference positive: head 14, tail 2 gives 4.
    return (kb.tail - kb.head + kBufferWords) % kBufferWords;
}

} // namespace pc::keyboard
