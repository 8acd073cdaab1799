// The headless host: virtual time that moves only when the machine waits, key presses
// scripted at machine times, and sinks that receive every picture, the rendered sound and the
// console's lines. Runs are deterministic: the same script gives the same result every time.
#pragma once

#include "pc/host.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct ScriptedEvent {
    double time = 0.0; // machine time in seconds
    pc::KeyEvent event;
};

class HeadlessHost : public pc::Host {
  public:
    HeadlessHost() = default;

    // Script: events are delivered once machine time reaches them, in time order.
    void add_event(double time, const pc::KeyEvent& event);
    void add_key(double time, uint8_t scan, uint8_t ascii) {
        add_event(time, {pc::KeyEvent::Kind::Key, scan, ascii});
    }
    // Machine time at which the run is cut short with a break; infinite for none.
    void set_deadline(double time) { deadline_ = time; }

    // Sinks; any may be empty.
    std::function<void(const pc::Frame&)> on_frame;
    std::function<void(const int16_t* samples, int frames, int channels)> on_audio;
    std::function<void(const std::string&)> on_line;
    // Called whenever machine time has moved on.
    std::function<void(double)> on_time;

    // Echo console lines to the process's standard output.
    bool echo_stdout = false;
    // Names offered as audio devices; the first is chosen by default.
    std::vector<std::string> devices = {"Virtual output"};
    // When set, opening the audio device fails with this text.
    std::string audio_open_error;

    // Machine time of the next scripted event not yet delivered; infinite for none.
    double next_event_time() const { return events_.empty() ? 1e300 : events_.front().time; }
    const std::vector<std::string>& lines() const { return lines_; }
    uint64_t frames_presented() const { return frames_; }
    const pc::Frame& last_frame() const { return last_frame_; }
    bool audio_open() const { return source_ != nullptr; }
    const pc::AudioFormat& audio_format() const { return format_; }
    int64_t audio_frames_rendered() const { return rendered_; }

    // pc::Host
    double now() override { return now_; }
    bool virtual_time() const override { return true; }
    void wait_until(double t) override;
    bool wait_for_input(double t) override;
    void poll_input(std::vector<pc::KeyEvent>& out) override;
    void present(const pc::Frame& frame) override;
    std::vector<std::string> audio_devices() override { return devices; }
    bool open_audio(int device, const pc::AudioFormat& format, pc::AudioSource* source,
                    std::string& error) override;
    void close_audio() override;
    double audio_latency() override { return 0.0; }
    void audio_advance(double t) override;
    void stdout_line(const std::string& line) override;

  private:
    void set_time(double t);

    double now_ = 0.0;
    double deadline_ = 1e300;
    bool deadline_sent_ = false;
    std::deque<ScriptedEvent> events_;
    std::vector<std::string> lines_;
    uint64_t frames_ = 0;
    pc::Frame last_frame_;
    pc::AudioSource* source_ = nullptr;
    pc::AudioFormat format_;
    int64_t rendered_ = 0;
    std::vector<int16_t> scratch_;
};

} // namespace host
