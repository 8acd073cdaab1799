// Pictures of the screen as PNG files: every presented picture into a folder, numbered in
// the order shown, and single shots of the screen at chosen machine times.
#pragma once

#include "capture/output.h"
#include "pc/host.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture {

// frame-000000.png, frame-000001.png, ... in `dir`. The files are compressed on worker
// threads; each file's bytes depend only on its picture. After the first file that cannot be
// written no other is started. The run's pictures are made in a hidden folder beside `dir`
// and put in its place whole at the end, so the folder never holds pictures of two runs; a
// folder holding anything but pictures is refused, as it could be nobody's run.
class PictureSequence {
  public:
    PictureSequence() = default;
    PictureSequence(const PictureSequence&) = delete;
    PictureSequence& operator=(const PictureSequence&) = delete;
    ~PictureSequence();

    // Creates the folders up to `dir` when they are missing. Throws std::system_error when
    // not one worker thread can be started.
    bool open(const std::string& dir, int threads, std::string& error);
    // The pictures at the monitor's 4:3 shape, 320 x 240 enlarged `scale` times; 0 (the
    // default) for the screen's own size. Set before open.
    void set_scale(int scale) { scale_ = scale; }
    bool is_open() const { return !workers_.empty(); }
    // False, with `error` filled, once a file could not be written.
    bool add(const pc::Frame& frame, std::string& error);
    // Waits for every file, then puts the folder in place, replacing one of an earlier run;
    // false with `error` filled when a file could not be written, and nothing is left then.
    bool finish(std::string& error);
    // Waits for the workers and removes the pictures and the folders open() made.
    void discard();
    // The failed file failed for want of memory.
    bool out_of_memory() const { return out_of_memory_; }
    uint64_t count() const { return next_; }

    static std::string FileName(uint64_t number);

  private:
    struct Job {
        uint64_t number = 0;
        pc::Frame frame;
    };
    void work();
    void stop_workers();
    bool place(std::string& error);

    std::string dir_;   // where the pictures go in the end
    std::string stage_; // where they are made, beside dir_
    std::string made_;  // the outermost folder open() made, removed with a discarded run
    int scale_ = 0;
    uint64_t next_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job is waiting, or the end has come
    std::condition_variable space_; // the queue has room
    std::deque<Job> queue_;
    std::vector<Job> spare_; // finished jobs, reused for their pixel buffers
    bool done_ = false;
    std::string error_; // of the first file that failed
    std::atomic<bool> failed_{false};
    bool out_of_memory_ = false;
    std::vector<std::thread> workers_;
};

// The screen at each chosen time: the latest picture presented at or before it.
class ShotTaker {
  public:
    void add(double time, const std::string& path);
    // As PictureSequence::set_scale.
    void set_scale(int scale) { scale_ = scale; }
    bool empty() const { return pending_.empty(); }
    // A picture has been presented: shots of earlier times take the picture before it.
    bool present(const pc::Frame& frame, std::string& error);
    // The run is over at `end`: shots up to then take the last picture, and every shot
    // taken gets its name. Shots after it are left out and named in `error`.
    bool finish(double end, std::string& error);
    // Removes the shots taken, leaving the files of their names as they were.
    void discard();

  private:
    struct Shot {
        double time;
        std::string path;
    };
    void sort();
    bool take(const Shot& shot, std::string& error);

    int scale_ = 0;
    std::vector<std::unique_ptr<OutputFile>> taken_; // written, named at finish
    std::vector<Shot> pending_;                      // ordered by time, the earliest last
    bool sorted_ = true;
    pc::Frame held_; // the screen as it stands
};

} // namespace capture
