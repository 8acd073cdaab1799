// A video of the screen with the music, made by the ffmpeg program. The pictures go to ffmpeg
// as raw RGB frames on a pipe, one every 1/fps seconds of machine time, each the screen at
// that moment; the sound goes to a WAV file on the same clock. At the end ffmpeg joins the
// two, so sound and picture are in step to the sample. H.264 (libx264, yuv420p) in every
// container; FLAC sound in Matroska, AAC in MP4 and QuickTime. The work files live in a hidden
// folder beside the output, on the disk the video goes to, and the video gets its name only
// once it is complete.
#pragma once

#include "capture/output.h"
#include "capture/scale.h"
#include "capture/wav.h"
#include "os/process.h"
#include "pc/host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capture {

struct VideoSettings {
    std::string path; // the output; its extension chooses the container
    int scale = 1;    // the picture is 320*scale x 240*scale
    int fps = 60;     // output frames a second
    int rate = 44100; // sound: sample frames a second
    int channels = 2;
    std::string ffmpeg = "ffmpeg"; // the program, found on PATH
};

// The audio codec for the container of `path` ("flac", "aac"), or empty when the extension
// names no container this recorder writes.
std::string AudioCodecFor(const std::string& path);

class VideoRecorder {
  public:
    VideoRecorder() = default;
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;
    // Stops ffmpeg and removes the temporary files if finish() did not run.
    ~VideoRecorder();

    bool open(const VideoSettings& settings, std::string& error);
    // Whether a stop has been asked for: then an ffmpeg that takes no pictures for a while is
    // ended instead of waited for.
    void set_interrupted(std::function<bool()> interrupted) {
        interrupted_ = std::move(interrupted);
    }
    bool is_open() const { return child_.running(); }
    // A presented picture, in time order.
    bool present(const pc::Frame& frame, std::string& error);
    // Rendered sound beginning at sample frame `first`; false once it cannot be written.
    bool audio(int64_t first, const int16_t* samples, int frames, std::string& error);
    // The run is over at machine time `end`: the last frames, then the join.
    bool finish(double end, std::string& error);
    // Stops ffmpeg and removes every work file: nothing of the video is left.
    void abandon() { cleanup(); }

    uint64_t frames_written() const { return written_; }

  private:
    bool emit(std::string& error);
    bool wait_child(const char* what, std::string& error);
    std::string log_text() const;
    std::string log_tail() const;
    std::string sound_error() const;
    void cleanup();

    VideoSettings settings_;
    std::string codec_;
    WorkFolder work_;
    std::string video_path_; // H.264 without sound, in the work folder
    int log_fd_ = -1;        // ffmpeg's standard error
    os::Child child_;
    int pipe_ = -1;
    WavWriter sound_;
    ScreenScaler scaler_{1};
    std::vector<uint8_t> rgb_;
    pc::Frame held_;     // the screen as it stands
    bool drawn_ = false; // rgb_ holds held_
    uint64_t written_ = 0;
    std::function<bool()> interrupted_;
};

} // namespace capture
