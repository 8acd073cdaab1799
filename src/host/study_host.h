// The study page's host: the headless host's virtual time, held to the wall clock while the
// page plays, run flat out while it seeks and stopped while it is paused. The page's orders
// reach the machine's thread only where machine time would move on (a wait), so the machine
// stands between two of its own steps whenever it is looked at. An order that needs the run
// from its start (a new set-up, a seek backwards) unwinds the run with StudyRestart, which the
// program's loop catches to start afresh: the show is deterministic, so the replay is exact.
#pragma once

#include "host/headless.h"
#include "pc/host.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Thrown from a wait to unwind the run; the run starts again from machine time 0.
struct StudyRestart {};

class StudyHost final : public pc::Host {
  public:
    enum class Order : uint8_t {
        kPlay,
        kPause,
        kSeek,    // to `time`
        kStep,    // to the next retrace start
        kKey,     // a Space press now
        kRestart, // from machine time 0 with the set-up the program holds
    };
    struct Command {
        Order order = Order::kPause;
        double time = 0.0;
        uint32_t id = 0; // answered through on_done once carried out
    };

    // The page's side; any thread.
    void post(const Command& command);

    // The machine's side. A fresh run at machine time 0 with Space presses at `keys`; the
    // keys fed live are kept and fed again.
    void begin_run(const std::vector<double>& keys, bool keep_live_keys);
    // Runs machine time on to `t` as the page lets it (the tail after the program's end).
    void hold(double t);

    bool playing() const { return playing_; }
    bool seeking() const { return seeking_; }
    // The moment the machine stands at while paused, or the present one while playing.
    double stand() { return seeking_ || playing_ ? run_->now() : stand_; }
    // Every key fed so far in this set-up, in time order.
    const std::vector<double>& keys() const { return keys_; }

    // The retrace start after a time and the last presented one, from the machine's VGA.
    std::function<double(double)> next_retrace;
    std::function<double()> last_retrace;
    // Called with every picture drawn; `playing` says whether the page is shown it now.
    std::function<void(const pc::Frame&, bool playing)> on_picture;
    // The machine stands at `time` (paused) after a seek, step, pause or restart.
    std::function<void(double time)> on_stand;
    // An order has been carried out.
    std::function<void(uint32_t id)> on_done;
    // Sound as rendered while playing (never while seeking).
    std::function<void(const int16_t* samples, int frames, int channels)> on_sound;
    // Playing has started or stopped: the sound queued but not heard is no longer wanted.
    std::function<void(bool playing)> on_playing;
    std::function<void(const std::string&)> on_line;

    // pc::Host
    double now() override { return run_->now(); }
    bool virtual_time() const override { return true; }
    void wait_until(double t) override;
    bool wait_for_input(double t) override;
    void poll_input(std::vector<pc::KeyEvent>& out) override { run_->poll_input(out); }
    void present(const pc::Frame& frame) override;
    bool wants_picture(double t) override;
    std::vector<std::string> audio_devices() override { return run_->audio_devices(); }
    bool open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                    std::string& error) override {
        return run_->open_audio(device, format, source, error);
    }
    void close_audio() override { run_->close_audio(); }
    double audio_latency() override { return 0.0; }
    void audio_advance(double t) override { run_->audio_advance(t); }
    void stdout_line(const std::string& line) override { run_->stdout_line(line); }

  private:
    using Clock = std::chrono::steady_clock;

    void carry_out(const Command& c, double wanted);
    void seek_to(double t, uint32_t id);
    void reach_stand();
    void anchor();
    double wall_limit() const;
    // The picture's time when standing at `s`: the last retrace start at or before it.
    double picture_time(double s) const;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_; // guarded by mutex_

    // The machine's thread only.
    std::optional<HeadlessHost> run_{std::in_place};
    bool playing_ = false;
    bool seeking_ = false; // running flat out to target_
    double target_ = 0.0;
    double stand_ = 0.0;
    std::vector<uint32_t> waiting_; // orders answered when the machine next stands
    std::vector<double> keys_;
    std::vector<double> live_keys_;
    double anchor_machine_ = 0.0; // while playing, machine time anchor_machine_ is wall time
    Clock::time_point anchor_wall_;
};

} // namespace host
