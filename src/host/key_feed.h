// The keys of an interactive host as a PC's keyboard hands them to its BIOS: a press becomes
// its keystroke by the key table, and the last key pressed repeats while it stays down (the
// typematic). The window and the page both feed their keys through it, so that a key behaves
// the same in either; what a host takes for itself (a full-screen key, the window's close)
// stays with the host.
#pragma once

#include "host/keytable.h"
#include "pc/host.h"

#include <cstdint>
#include <vector>

namespace host {

class KeyFeed {
  public:
    // The key of HID usage `usage` went down at `now`, with the shift and lock state `mods`
    // (KeyMod bits): its stroke, if the table has one, goes to `out`. Ctrl+Break stops the
    // typematic; every other key takes it over, shifts and locks too, as on a PC keyboard.
    void press(int usage, uint16_t mods, double now, std::vector<pc::KeyEvent>& out);
    // The key went up, `mods` being the state after it: if it was repeating, it stops.
    void release(int usage, uint16_t mods);
    // Nothing repeats until the next press: the keyboard's focus went elsewhere, the host took
    // a key for itself, or the machine no longer takes keys.
    void stop() { typematic_.stop(); }
    // The shift and lock state as the host reads it apart from a press or release.
    void set_mods(uint16_t mods) { mods_ = mods; }
    uint16_t mods() const { return mods_; }
    // The repeats due by `now`, as strokes to `out`, taken with the state last given; a key
    // repeats only as a plain keystroke, never as a Break.
    void repeats(double now, std::vector<pc::KeyEvent>& out);
    // Time of the next repeat; infinity when no key repeats.
    double next_repeat() const { return typematic_.next(); }

  private:
    Typematic typematic_;
    uint16_t mods_ = kModNone;
};

} // namespace host
