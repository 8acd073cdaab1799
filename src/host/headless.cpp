/*
 * Runs the machine against a clock that moves only through set_time(), which the two wait calls
 * use. wait_for_input() moves the clock to the next scripted event or the deadline, and
 * poll_input() then hands over what has come due. Sound keeps its own position, rendered_, which
 * audio_advance() brings up to the time it is given.
 */
#include "host/headless.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace host {

void HeadlessHost::add_event(double time, const pc::KeyEvent& event) {
    ScriptedEvent e{time, event};
    // upper_bound puts an event after those of the same time, so they are delivered in the order
    // they were added.
    auto it = std::upper_bound(
        events_.begin(), events_.end(), e,
        [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.time < b.time; });
    events_.insert(it, e);
}

void HeadlessHost::set_time(double t) {
    // Time never runs backwards, and on_time is not called when it stands still.
    if (t <= now_) return;
    now_ = t;
    if (on_time) on_time(now_);
}

void HeadlessHost::wait_until(double t) {
    set_time(t);
}

bool HeadlessHost::wait_for_input(double t) {
    double next = events_.empty() ? 1e300 : events_.front().time;
    if (!deadline_sent_) next = std::min(next, deadline_);
    if (next <= t) {
        set_time(next);
        return true;
    }
    // A limit of 1e299 or more counts as no limit, so the clock stays where it is.
    if (t < 1e299) set_time(t);
    return !events_.empty() || !deadline_sent_;
}

void HeadlessHost::poll_input(std::vector<pc::KeyEvent>& out) {
    while (!events_.empty() && events_.front().time <= now_) {
        out.push_back(events_.front().event);
        events_.pop_front();
    }
    // The break is sent once, after the keys due at the same poll.
    if (!deadline_sent_ && now_ >= deadline_) {
        deadline_sent_ = true;
        out.push_back({pc::KeyEvent::Kind::Break, 0, 0});
    }
}

void HeadlessHost::present(const pc::Frame& frame) {
    ++frames_;
    last_frame_ = frame;
    if (on_frame) on_frame(frame);
}

bool HeadlessHost::open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                              std::string& error) {
    if (!audio_open_error.empty()) {
        error = audio_open_error;
        return false;
    }
    if (device < 0 || device >= static_cast<int>(devices.size())) {
        error = "no such audio device";
        return false;
    }
    // The pointer is kept without ownership, so the source must live until close_audio().
    source_ = source;
    format_ = format;
    // The device starts at the present moment; sound before it was never heard.
    rendered_ = static_cast<int64_t>(std::floor(now_ * format_.rate));
    return true;
}

void HeadlessHost::close_audio() {
    source_ = nullptr;
}

void HeadlessHost::audio_advance(double t) {
    if (source_ == nullptr) return;
    // Counted from time zero, not from the last call, so rounding does not build up. At 44100 Hz,
    // going from 0 to 0.0625 s renders 2756 frames, as 1024, 1024 and 708.
    const auto target = static_cast<int64_t>(std::floor(t * format_.rate));
    constexpr int kChunk = 1024;
    while (rendered_ < target) {
        const int n = static_cast<int>(std::min<int64_t>(kChunk, target - rendered_));
        scratch_.resize(static_cast<size_t>(n) * format_.channels);
        source_->render(scratch_.data(), n);
        if (on_audio) on_audio(scratch_.data(), n, format_.channels);
        rendered_ += n;
    }
}

void HeadlessHost::stdout_line(const std::string& line) {
    lines_.push_back(line);
    if (echo_stdout) std::cout << line << '\n' << std::flush;
    if (on_line) on_line(line);
}

} // namespace host
