/*
 * Joins the key table and the typematic: press() and repeats() both get their strokes from MapKey,
 * and mods_ carries the latest shift state between calls.
 */
#include "host/key_feed.h"

#include <optional>

namespace host {

void KeyFeed::press(int usage, uint16_t mods, double now, std::vector<pc::KeyEvent>& out) {
    mods_ = mods;
    const std::optional<pc::KeyEvent> stroke = MapKey(usage, mods);
    if (stroke && stroke->kind == pc::KeyEvent::Kind::Break) {
        typematic_.stop();
    } else {
        typematic_.press(usage, now);
    }
    if (stroke) out.push_back(*stroke);
}

void KeyFeed::release(int usage, uint16_t mods) {
    mods_ = mods;
    typematic_.release(usage);
}

void KeyFeed::repeats(double now, std::vector<pc::KeyEvent>& out) {
    const int n = typematic_.due(now);
    if (n <= 0) return;
    // Mapped afresh, so a letter held while Shift is released goes on in lower case. due() has
    // already consumed the repeats, so a key without a stroke saves none up.
    const std::optional<pc::KeyEvent> stroke = MapKey(typematic_.key(), mods_);
    if (stroke && stroke->kind == pc::KeyEvent::Kind::Key) {
        out.insert(out.end(), static_cast<size_t>(n), *stroke);
    }
}

} // namespace host
