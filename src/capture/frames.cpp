/*
 * Writes screen pictures as PNG files in two ways: a numbered run of them into a folder, and
 * single shots at chosen times. For a run, open() comes first, add() copies frames into a bounded
 * queue, worker threads write them into a hidden staging folder, and finish() joins the workers
 * before that folder takes its final name. While the workers run, one mutex guards the queue, the
 * spare jobs and the error text. Shots are made on the caller's thread from the last held frame.
 */
#include "capture/frames.h"

#include "capture/output.h"
#include "capture/png.h"
#include "os/arguments.h"
#include "os/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace capture {
namespace {

// Bounds the memory a slow disk can tie up: add() blocks at 32 waiting frames. A new job is made
// when no spare one exists, so there are at most 32 plus one per worker.
constexpr size_t kQueueDepth = 32;

// Before the first retrace the screen is dark: a black text-mode screen.
pc::Frame DarkScreen() {
    pc::Frame f;
    f.width = 720;
    f.height = 400;
    f.pixels.assign(static_cast<size_t>(f.width) * f.height, 0);
    return f;
}

std::string FormatTime(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", t);
    return buf;
}

} // namespace

// Padded to six digits, so that names up to 999999 sort in the order shown: 42 gives
// frame-000042.png. IsPictureName tests for this pattern, so the two must change together.
std::string PictureSequence::FileName(uint64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame-%06llu.png", static_cast<unsigned long long>(number));
    return buf;
}

// A std::thread destroyed while joinable ends the process, so the workers must be joined here.
// After a successful finish() there is nothing left to remove.
PictureSequence::~PictureSequence() {
    discard();
}

namespace {

namespace fs = std::filesystem;

bool IsPictureName(const std::string& name) {
    // Six characters of "frame-", six digits and four of ".png" make 16; testing the size first
    // keeps the iterators below in range.
    return name.size() == 16 && name.compare(0, 6, "frame-") == 0 &&
           name.compare(12, 4, ".png") == 0 &&
           std::all_of(name.begin() + 6, name.begin() + 12,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Empty when the folder holds nothing but a run's pictures (or nothing at all), else why
// the run may not take its place.
std::string NotOnlyPictures(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsPictureName(os::NameOf(it->path().filename())) || !it->is_regular_file(ec)) {
            return "cannot write into " + os::NameOf(dir) + ": it holds " +
                   os::NameOf(it->path().filename()) +
                   ", which is no picture of a run (name a new or empty folder)";
        }
    }
    // The loop also ends on an error, so ec tells a full listing from one cut short.
    return ec ? "cannot write into " + os::NameOf(dir) + ": " + ec.message() : std::string();
}

// A new hidden folder beside `dir`, on its disk.
std::string MakeBeside(const fs::path& dir, const char* what, std::string& error) {
    std::string name = os::NameOf(dir.filename());
    if (name.size() > 200) name.resize(200);
    std::string made =
        os::MakeTempFolder(os::NameOf(dir.parent_path() / os::PathOf("." + name + what)));
    if (made.empty()) error = WriteError(os::NameOf(dir), errno);
    return made;
}

} // namespace

bool PictureSequence::open(const std::string& name, int threads, std::string& error) {
    discard();
    const fs::path dir = fs::absolute(os::PathOf(OutputTarget(name))).lexically_normal();
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (fs::exists(st)) {
        if (!fs::is_directory(st)) {
            error = "cannot make the folder " + os::NameOf(dir) + ": " + std::strerror(ENOTDIR);
            return false;
        }
        error = NotOnlyPictures(dir);
        if (!error.empty()) return false;
    } else {
        // The outermost missing folder, so that a run that leaves nothing removes it again.
        fs::path missing = dir;
        // Climbs while the parent is missing: for /a/b/c with just /a present it stops at /a/b.
        // Comparing a path with its own parent ends the climb at the root.
        while (missing.has_parent_path() && missing.parent_path() != missing &&
               !fs::exists(missing.parent_path(), ec)) {
            missing = missing.parent_path();
        }
        if (!fs::exists(dir.parent_path(), ec)) {
            // Just the parents are made; `dir` itself comes into being when place() renames the
            // staging folder to it. If only `dir` was missing, made_ stays empty.
            fs::create_directories(dir.parent_path(), ec);
            if (ec) {
                error = "cannot make the folder " + os::NameOf(dir) + ": " + ec.message();
                return false;
            }
            made_ = os::NameOf(missing);
        }
    }
    stage_ = MakeBeside(dir, ".", error);
    if (stage_.empty()) {
        discard();
        return false;
    }
    dir_ = os::NameOf(dir);
    next_ = 0;
    done_ = false;
    error_.clear();
    failed_ = false;
    out_of_memory_ = false;
    // As many workers as can be started: under a tight limit on threads or memory one does.
    try {
        for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // With at least one worker the run can go on; with none, add() would fill the queue and
        // wait for ever.
        if (workers_.empty()) {
            discard();
            throw;
        }
    }
    return true;
}

bool PictureSequence::add(const pc::Frame& frame, std::string& error) {
    if (failed_) {
        std::lock_guard lock(mutex_);
        error = error_;
        return false;
    }
    Job job;
    {
        std::unique_lock lock(mutex_);
        // Workers keep emptying the queue after a failure, without writing, so this wait ends in
        // that case too.
        space_.wait(lock, [this] { return queue_.size() < kQueueDepth; });
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Only this thread adds, so the room waited for is still there after the copy.
    job.number = next_++;
    job.frame = frame; // the pixel buffer keeps its capacity
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void PictureSequence::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || done_; });
        // An empty queue here means done_ is set: jobs still queued at the end are handled before
        // the worker leaves.
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
        lock.unlock();
        std::string error;
        bool ok = true;
        bool memory = false;
        if (!failed_) {
            const std::string path = stage_ + "/" + FileName(job.number);
            // Out of memory here is this file's failure, reported as the run's, never the
            // end of the process.
            try {
                ok = WriteScreenPng(path, job.frame, scale_, error);
            } catch (const std::bad_alloc&) {
                ok = false;
                memory = true;
                error = "out of memory (" + std::string(std::strerror(ENOMEM)) +
                        ") while writing " + dir_ + "/" + FileName(job.number);
            }
        }
        lock.lock();
        if (!ok && error_.empty()) {
            // Named as the folder will be, not as the hidden one it is made in.
            if (!memory && error.find(stage_) != std::string::npos)
                error.replace(error.find(stage_), stage_.size(), dir_);
            error_ = error;
            out_of_memory_ = memory;
            failed_ = true;
        }
        spare_.push_back(std::move(job));
    }
}

void PictureSequence::stop_workers() {
    if (workers_.empty()) return;
    {
        // Set under the mutex: otherwise a worker that has just tested the condition but is not
        // yet asleep could miss the notification, and join() would hang.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    spare_.clear();
    queue_.clear();
}

// The run's folder takes the place of `dir_`: renamed onto it when it is missing or empty,
// else exchanged with the earlier run's pictures, which are then removed.
bool PictureSequence::place(std::string& error) {
    std::error_code ec;
    // Another process may fill or replace the folder between two steps, so the sequence is tried
    // up to 16 times before it gives up with EBUSY.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (os::Rename(stage_, dir_)) {
            stage_.clear();
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            error = WriteError(dir_, errno);
            return false;
        }
        error = NotOnlyPictures(dir_);
        if (!error.empty()) return false;
        if (os::Exchange(stage_, dir_)) {
            // After the exchange stage_ names the earlier run's folder, so this removes the old
            // pictures and not the new.
            fs::remove_all(os::PathOf(stage_), ec);
            stage_.clear();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            error = WriteError(dir_, errno);
            return false;
        }
        // No exchange on this system: the earlier pictures are moved aside first.
        std::string ignored;
        const std::string aside = MakeBeside(os::PathOf(dir_), ".old.", ignored);
        if (aside.empty() || !os::Rename(dir_, aside)) {
            const int err = errno;
            if (!aside.empty()) fs::remove_all(os::PathOf(aside), ec);
            error = WriteError(dir_, err);
            return false;
        }
        const bool moved = os::Rename(stage_, dir_);
        fs::remove_all(os::PathOf(aside), ec);
        if (moved) {
            stage_.clear();
            return true;
        }
    }
    error = WriteError(dir_, EBUSY);
    return false;
}

bool PictureSequence::finish(std::string& error) {
    // With no staging folder the run was never opened or is already settled; the result then
    // repeats the earlier outcome.
    if (stage_.empty()) return error_.empty();
    stop_workers();
    if (error_.empty()) place(error_);
    if (!error_.empty()) {
        error = error_;
        discard();
        return false;
    }
    // The created parents now hold the result; forgetting them keeps discard() and the destructor
    // from deleting it.
    made_.clear();
    return true;
}

void PictureSequence::discard() {
    // Workers may still be writing into the staging folder, so they are joined before it is
    // removed.
    stop_workers();
    std::error_code ec;
    if (!stage_.empty()) fs::remove_all(os::PathOf(stage_), ec);
    stage_.clear();
    if (!made_.empty()) fs::remove_all(os::PathOf(made_), ec);
    made_.clear();
}

void ShotTaker::add(double time, const std::string& path) {
    pending_.push_back({time, path});
    sorted_ = false;
}

bool ShotTaker::take(const Shot& shot, std::string& error) {
    if (held_.pixels.empty()) held_ = DarkScreen();
    auto file = std::make_unique<OutputFile>();
    if (!WriteScreenPng(*file, shot.path, held_, scale_, error)) return false;
    taken_.push_back(std::move(file));
    return true;
}

void ShotTaker::discard() {
    taken_.clear(); // each removes its file
    pending_.clear();
}

void ShotTaker::sort() {
    if (sorted_) return;
    // Latest first, so that the next shot due is at the back, where pop_back() is cheap: shots
    // added for 5, 2 and 9 s are kept as 9, 5, 2.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Shot& a, const Shot& b) { return a.time > b.time; });
    sorted_ = true;
}

bool ShotTaker::present(const pc::Frame& frame, std::string& error) {
    sort();
    bool ok = true;
    // Strictly earlier: with pictures at 1.00 and 1.02 s, a shot at 1.01 takes the first, while
    // one at 1.02 waits and takes the second.
    while (!pending_.empty() && pending_.back().time < frame.time) {
        // &= does not short-circuit, so a failed shot does not keep the others from being tried.
        ok &= take(pending_.back(), error);
        pending_.pop_back();
    }
    if (!pending_.empty()) held_ = frame;
    return ok;
}

bool ShotTaker::finish(double end, std::string& error) {
    sort();
    bool ok = true;
    while (!pending_.empty() && pending_.back().time <= end) {
        ok &= take(pending_.back(), error);
        pending_.pop_back();
    }
    if (!pending_.empty()) {
        std::string missed;
        // Walked from the back, so the missed times are listed earliest first. The shots already
        // taken are still committed below.
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            missed += (missed.empty() ? "" : ", ") + FormatTime(it->time) + " s";
        }
        error = "the run ended at " + FormatTime(end) + " s, before the shot at " + missed;
        pending_.clear();
        ok = false;
    }
    for (auto& file : taken_) {
        std::string failed;
        if (!file->commit(failed)) {
            // An error already reported above is kept, and after a failed commit the remaining
            // files are still tried.
            if (ok) error = failed;
            ok = false;
        }
    }
    taken_.clear();
    return ok;
}

} // namespace capture
