#include "capture/video.h"

#include "os/arguments.h"
#include "os/files.h"
#include "os/signals.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace capture {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Starts `args` with standard input from `input` (or nothing for -1), standard output on
// nothing and standard error onto `log_fd`.
bool Spawn(const std::vector<std::string>& args, int input, int log_fd, os::Child& child,
           std::string& error) {
    int rc = 0;
    if (!child.start(args, input, log_fd, rc)) {
        error = "cannot run " + args[0] + ": " + std::strerror(rc) +
                (rc == ENOENT ? " (" + os::HowToGet("ffmpeg", "ffmpeg") + ")" : "");
        return false;
    }
    return true;
}

// How long a full pipe may take nothing once a stop has been asked for: an ffmpeg that reads
// nothing for so long will not finish the video either.
constexpr auto kStalled = std::chrono::seconds(2);

// Writes all of `data` into the pipe (which does not block), waiting while it is full. False
// with errno set when a write fails, or ETIMEDOUT when `interrupted` holds and the reader
// took nothing for kStalled.
bool WriteAll(int fd, const uint8_t* data, size_t size, const std::function<bool()>& interrupted) {
    auto moved = std::chrono::steady_clock::now();
    while (size > 0) {
        const int64_t n = os::Write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            moved = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (interrupted && interrupted() && std::chrono::steady_clock::now() - moved > kStalled) {
            errno = ETIMEDOUT;
            return false;
        }
        os::WaitWritable(fd, 100);
    }
    return true;
}

// Where ffmpeg's messages go: kept in memory where the system allows, so that a full disk,
// which is often why ffmpeg failed, does not lose them too.
int OpenLog(const std::string& fallback) {
    const int fd = os::MemoryFile("ffmpeg-log");
    if (fd >= 0) return fd;
    return os::OpenLogFile(fallback);
}

// The system's reason among ffmpeg's messages for a write that failed, 0 for none.
int ReasonIn(const std::string& log) {
    for (const int err : {ENOSPC, os::kQuotaExceeded, EFBIG, EROFS, EIO, EACCES, ENOMEM}) {
        if (log.find(std::strerror(err)) != std::string::npos) return err;
    }
    return 0;
}

} // namespace

std::string AudioCodecFor(const std::string& path) {
    const std::string ext = Lower(os::NameOf(os::PathOf(path).extension()));
    if (ext == ".mkv") return "flac";
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") return "aac";
    return {};
}

VideoRecorder::~VideoRecorder() {
    cleanup();
}

void VideoRecorder::cleanup() {
    if (pipe_ >= 0) {
        os::Close(pipe_);
        pipe_ = -1;
    }
    if (child_.running()) {
        // Abandoned: a stopped ffmpeg would keep a gentler signal pending for ever.
        child_.kill();
        child_.wait();
    }
    if (log_fd_ >= 0) {
        os::Close(log_fd_);
        log_fd_ = -1;
    }
    sound_.discard();
    work_.remove();
}

std::string VideoRecorder::log_text() const {
    std::string text;
    if (log_fd_ < 0) return text;
    char buffer[4096];
    for (int64_t at = 0;;) {
        const int64_t n = os::ReadAt(log_fd_, buffer, sizeof buffer, at);
        if (n <= 0 || text.size() > (1u << 20)) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

std::string VideoRecorder::log_tail() const {
    std::istringstream in(log_text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    std::string out;
    const size_t from = lines.size() > 4 ? lines.size() - 4 : 0;
    for (size_t i = from; i < lines.size(); ++i) out += "\n  ffmpeg: " + lines[i];
    return out;
}

bool VideoRecorder::open(const VideoSettings& settings, std::string& error) {
    cleanup();
    settings_ = settings;
    codec_ = AudioCodecFor(settings.path);
    if (codec_.empty()) {
        error = settings.path + ": the extension names no container to write (use .mkv, .mp4 "
                                "or .mov)";
        return false;
    }
    // A folder, a file that may not be written or a folder that may not be written into is
    // found now, before anything is encoded.
    if (!IsSpecialFile(settings.path) && !CheckOutput(settings.path, error)) return false;
    // A closed pipe must come back as an error from write, not end the process.
    os::IgnoreBrokenPipes();

    if (!work_.make(IsSpecialFile(settings.path) ? os::NameOf(fs::temp_directory_path() / "video")
                                                 : OutputTarget(settings.path),
                    error)) {
        return false;
    }
    video_path_ = work_.path() + "/picture.mkv";
    log_fd_ = OpenLog(work_.path() + "/ffmpeg.log");
    if (log_fd_ < 0) {
        error = "cannot keep ffmpeg's messages: " + std::string(std::strerror(errno));
        cleanup();
        return false;
    }
    if (!sound_.open(work_.path() + "/sound.wav", settings.rate, settings.channels, error)) {
        cleanup();
        return false;
    }

    scaler_ = ScreenScaler(settings.scale);
    rgb_.assign(static_cast<size_t>(scaler_.width()) * scaler_.height() * 3, 0);
    held_ = {};
    drawn_ = false;
    written_ = 0;

    os::Pipe pipe;
    if (!os::MakePipe(pipe)) {
        error = "cannot make a pipe: " + std::string(std::strerror(errno));
        cleanup();
        return false;
    }
    os::SetPipeSize(pipe.write, 1 << 20);
    const std::string size =
        std::to_string(scaler_.width()) + "x" + std::to_string(scaler_.height());
    const std::vector<std::string> args = {
        settings.ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error",
        // the pictures as they come
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-framerate",
        std::to_string(settings.fps), "-i", "pipe:0",
        // H.264 that every player takes
        "-an", "-c:v", "libx264", "-preset", "superfast", "-crf", "18", "-pix_fmt", "yuv420p",
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-flags",
        "+bitexact", "-fflags", "+bitexact", "-y", video_path_};
    const bool started = Spawn(args, pipe.read, log_fd_, child_, error);
    os::Close(pipe.read);
    pipe_ = pipe.write;
    // Written without blocking, so that a stop is seen while ffmpeg takes nothing.
    os::SetWaiting(pipe_, false);
    if (!started) {
        cleanup();
        return false;
    }
    return true;
}

bool VideoRecorder::emit(std::string& error) {
    if (!drawn_) {
        scaler_.draw(held_, rgb_);
        drawn_ = true;
    }
    if (!WriteAll(pipe_, rgb_.data(), rgb_.size(), interrupted_)) {
        const int err = errno;
        // ffmpeg reads until its input ends: the pipe is closed before it is waited for.
        os::Close(pipe_);
        pipe_ = -1;
        if (err == ETIMEDOUT) {
            child_.kill();
            std::string ignored;
            wait_child("encoding", ignored);
            error = "ffmpeg took no pictures for a while after the stop; " + settings_.path +
                    " abandoned";
            return false;
        }
        if (err != EPIPE) {
            // The pipe itself failed; ffmpeg has nothing to say about that.
            child_.kill();
            std::string ignored;
            wait_child("encoding", ignored);
            error = WriteError(settings_.path, err) + " (the pictures' pipe into ffmpeg)";
            return false;
        }
        wait_child("encoding", error);
        if (error.empty()) error = "ffmpeg stopped taking the pictures of " + settings_.path;
        return false;
    }
    ++written_;
    return true;
}

bool VideoRecorder::present(const pc::Frame& frame, std::string& error) {
    if (pipe_ < 0) return false;
    // Output frame k shows the screen at k / fps: the latest picture presented by then.
    while (static_cast<double>(written_) / settings_.fps < frame.time) {
        if (!emit(error)) return false;
    }
    held_.width = frame.width;
    held_.height = frame.height;
    held_.pixels.assign(frame.pixels.begin(), frame.pixels.end());
    held_.width_fraction = frame.width_fraction;
    held_.time = frame.time;
    drawn_ = false;
    return true;
}

bool VideoRecorder::audio(int64_t first, const int16_t* samples, int frames, std::string& error) {
    if (sound_.write(first, samples, frames)) return true;
    error = sound_error();
    return false;
}

// The sound is a work file of the video: its failure is the video's.
std::string VideoRecorder::sound_error() const {
    return sound_.error_number() != 0 ? WriteError(settings_.path, sound_.error_number())
                                      : sound_.error();
}

bool VideoRecorder::wait_child(const char* what, std::string& error) {
    if (!child_.running()) return false;
    bool success = false;
    bool killed = false;
    while (!child_.ended(success)) {
        // Once a stop has been asked for, an ffmpeg that has been stopped (SIGSTOP, a
        // terminal's Ctrl-Z) will not finish: it is ended instead of waited for.
        if (!killed && interrupted_ && interrupted_() && child_.stopped()) {
            child_.kill();
            killed = true;
            if (error.empty()) error = "ffmpeg was stopped; " + settings_.path + " abandoned";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (success) return true;
    if (!error.empty()) return false;
    // A write that failed is told as the video's, with the system's reason.
    if (const int err = ReasonIn(log_text()); err != 0) {
        error = WriteError(settings_.path, err);
        return false;
    }
    error = std::string("ffmpeg failed while ") + what + " " + settings_.path + log_tail();
    return false;
}

bool VideoRecorder::finish(double end, std::string& error) {
    if (pipe_ < 0) return false;
    while (static_cast<double>(written_) / settings_.fps < end || written_ == 0) {
        if (!emit(error)) {
            cleanup();
            return false;
        }
    }
    os::Close(pipe_);
    pipe_ = -1;
    bool ok = wait_child("encoding", error);
    // The sound lasts exactly as long as the pictures.
    const int64_t samples = static_cast<int64_t>(written_) * settings_.rate / settings_.fps;
    if (ok && !sound_.finish(samples, error)) {
        error = sound_error();
        ok = false;
    }
    if (ok) {
        std::vector<std::string> args = {
            settings_.ffmpeg, "-hide_banner", "-nostats",
            "-loglevel",      "error",        "-i",
            video_path_,      "-i",           work_.path() + "/sound.wav",
            "-map",           "0:v:0",        "-map",
            "1:a:0",          "-c:v",         "copy",
            "-c:a",           codec_};
        if (codec_ == "aac") args.insert(args.end(), {"-b:a", "192k", "-movflags", "+faststart"});
        // Joined in the work folder and renamed into place: the output appears complete.
        const bool straight = IsSpecialFile(settings_.path);
        const std::string joined =
            straight ? settings_.path
                     : work_.path() + "/video" + os::NameOf(os::PathOf(settings_.path).extension());
        args.insert(args.end(), {"-map_metadata", "-1", "-flags", "+bitexact", "-fflags",
                                 "+bitexact", "-y", joined});
        ok = Spawn(args, -1, log_fd_, child_, error) && wait_child("joining", error);
        if (ok && !straight && !os::Rename(joined, OutputTarget(settings_.path))) {
            error = WriteError(settings_.path, errno);
            ok = false;
        }
    }
    cleanup();
    return ok;
}

} // namespace capture
