#include "capture/frames.h"

#include "capture/output.h"
#include "capture/png.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace capture {
namespace {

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

std::string PictureSequence::FileName(uint64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame-%06llu.png", static_cast<unsigned long long>(number));
    return buf;
}

PictureSequence::~PictureSequence() {
    std::string ignored;
    finish(ignored);
}

bool PictureSequence::open(const std::string& dir, int threads, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        error = "cannot make the folder " + dir + (ec ? ": " + ec.message() : "");
        return false;
    }
    // A folder the files cannot be written into is found now, not at the first picture.
    if (!CheckOutput(dir + "/" + FileName(0), error)) return false;
    dir_ = dir;
    next_ = 0;
    done_ = false;
    error_.clear();
    failed_ = false;
    for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { work(); });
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
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
        lock.unlock();
        std::string error;
        const bool ok =
            failed_ || WriteScreenPng(dir_ + "/" + FileName(job.number), job.frame, scale_, error);
        lock.lock();
        if (!ok && error_.empty()) {
            error_ = error;
            failed_ = true;
        }
        spare_.push_back(std::move(job));
    }
}

bool PictureSequence::finish(std::string& error) {
    if (workers_.empty()) return error_.empty();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    spare_.clear();
    if (!error_.empty()) error = error_;
    return error_.empty();
}

void ShotTaker::add(double time, const std::string& path) {
    pending_.push_back({time, path});
    sorted_ = false;
}

bool ShotTaker::take(const Shot& shot, std::string& error) {
    if (held_.pixels.empty()) held_ = DarkScreen();
    return WriteScreenPng(shot.path, held_, scale_, error);
}

void ShotTaker::sort() {
    if (sorted_) return;
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Shot& a, const Shot& b) { return a.time > b.time; });
    sorted_ = true;
}

bool ShotTaker::present(const pc::Frame& frame, std::string& error) {
    sort();
    bool ok = true;
    while (!pending_.empty() && pending_.back().time < frame.time) {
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
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            missed += (missed.empty() ? "" : ", ") + FormatTime(it->time) + " s";
        }
        error = "the run ended at " + FormatTime(end) + " s, before the shot at " + missed;
        pending_.clear();
        ok = false;
    }
    return ok;
}

} // namespace capture
