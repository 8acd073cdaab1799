#include "host/study_host.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

constexpr uint8_t kSpaceScan = 0x39;
constexpr uint8_t kSpaceChar = 0x20;
// While seeking, pictures this close to the target are drawn: the one the machine will stand
// on is among them whatever the refresh rate (any above 10 Hz).
constexpr double kNearTarget = 0.1;
// A machine this far behind the wall clock (a busy processor, a hidden tab) is not raced to
// catch up: the clock is taken up again where the machine is.
constexpr double kMostBehind = 0.25;
// The latest moment a seek goes to: the show ends within three minutes, and the screen stays
// as it left it after that.
constexpr double kLongest = 3600.0;

} // namespace

void StudyHost::post(const Command& command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
    }
    wake_.notify_one();
}

void StudyHost::begin_run(const std::vector<double>& keys, bool keep_live_keys) {
    run_.emplace();
    if (!keep_live_keys) live_keys_.clear();
    keys_ = keys;
    keys_.insert(keys_.end(), live_keys_.begin(), live_keys_.end());
    std::sort(keys_.begin(), keys_.end());
    for (const double k : keys_) run_->add_key(k, kSpaceScan, kSpaceChar);
    run_->on_audio = [this](const int16_t* samples, int frames, int channels) {
        if (playing_ && !seeking_ && on_sound) on_sound(samples, frames, channels);
    };
    run_->on_line = [this](const std::string& line) {
        if (on_line) on_line(line);
    };
}

void StudyHost::wait_until(double t) {
    hold(t);
    run_->wait_until(t);
}

bool StudyHost::wait_for_input(double t) {
    // Virtual time jumps to the next key when it comes first: that is as far as it goes.
    hold(std::min(t, run_->next_event_time()));
    return run_->wait_for_input(t);
}

void StudyHost::present(const pc::Frame& frame) {
    if (on_picture) on_picture(frame, playing_ && !seeking_);
}

bool StudyHost::wants_picture(double t) {
    return !seeking_ || t > target_ - kNearTarget;
}

double StudyHost::wall_limit() const {
    return anchor_machine_ + std::chrono::duration<double>(Clock::now() - anchor_wall_).count();
}

void StudyHost::anchor() {
    anchor_machine_ = seeking_ ? target_ : stand_;
    anchor_wall_ = Clock::now();
}

double StudyHost::picture_time(double s) const {
    double p = last_retrace ? last_retrace() : 0.0;
    if (!next_retrace) return p;
    for (double n = next_retrace(p); n <= s; n = next_retrace(p)) p = n;
    return p;
}

void StudyHost::hold(double t) {
    for (;;) {
        std::optional<Command> c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!commands_.empty()) {
                c = commands_.front();
                commands_.pop_front();
            }
        }
        if (c) {
            carry_out(*c, t);
            continue;
        }
        if (seeking_) {
            if (t <= target_) return;
            reach_stand();
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!commands_.empty()) continue;
        if (!playing_) {
            if (t <= stand_) return;
            wake_.wait(lock);
            continue;
        }
        double limit = wall_limit();
        if (limit - t > kMostBehind) {
            anchor_machine_ = t;
            anchor_wall_ = Clock::now();
            limit = t;
        }
        if (t <= limit) return;
        wake_.wait_for(lock, std::chrono::duration<double>(t - limit));
    }
}

void StudyHost::reach_stand() {
    seeking_ = false;
    stand_ = target_;
    if (playing_) {
        anchor();
        if (on_playing) on_playing(true);
    }
    if (on_stand) on_stand(stand_);
    const std::vector<uint32_t> answered = std::move(waiting_);
    waiting_.clear();
    if (on_done) {
        for (const uint32_t id : answered) on_done(id);
    }
}

void StudyHost::seek_to(double t, uint32_t id) {
    waiting_.push_back(id);
    // The sound stops while seeking, and what was queued before the seek is not heard.
    if (playing_ && !seeking_ && on_playing) on_playing(false);
    seeking_ = true;
    // As the recorder, an hour at most; a time that is no number stays where it is.
    target_ = std::isfinite(t) ? std::clamp(t, 0.0, kLongest) : run_->now();
    // Machine time never runs backwards: an earlier moment is reached from the start again.
    if (target_ < run_->now()) throw StudyRestart{};
}

void StudyHost::carry_out(const Command& c, double wanted) {
    switch (c.order) {
    case Order::kPlay:
        if (!playing_) {
            playing_ = true;
            anchor();
            if (on_playing) on_playing(true);
        }
        if (on_done) on_done(c.id);
        return;
    case Order::kPause:
        if (playing_) {
            playing_ = false;
            if (on_playing) on_playing(false);
            if (!seeking_) {
                stand_ = run_->now();
                if (on_stand) on_stand(stand_);
            }
        }
        if (on_done) on_done(c.id);
        return;
    case Order::kSeek:
        seek_to(c.time, c.id);
        return;
    case Order::kStep: {
        const double from = picture_time(stand());
        if (playing_) {
            playing_ = false;
            if (on_playing) on_playing(false);
        }
        seek_to(next_retrace ? next_retrace(from) : from, c.id);
        return;
    }
    case Order::kKey: {
        // At the picture's moment when the machine has not passed it yet, else just after
        // the present moment: either way before the moment the machine waits for, so that
        // the replay from the start feeds it at the same step of the program.
        const double after = std::nextafter(run_->now(), std::numeric_limits<double>::infinity());
        const double k = std::min(std::max(picture_time(stand()), after), std::max(wanted, after));
        live_keys_.push_back(k);
        keys_.insert(std::upper_bound(keys_.begin(), keys_.end(), k), k);
        run_->add_key(k, kSpaceScan, kSpaceChar);
        if (on_done) on_done(c.id);
        return;
    }
    case Order::kRestart:
        if (playing_) {
            playing_ = false;
            if (on_playing) on_playing(false);
        }
        waiting_.push_back(c.id);
        seeking_ = true;
        target_ = 0.0;
        throw StudyRestart{};
    }
}

} // namespace host
