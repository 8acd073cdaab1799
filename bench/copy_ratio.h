// The yardstick of the effect benchmarks: one 64 KB copy between two page-aligned 64 KB blocks
// (as two blocks of the emulated PC's heap lie), timed in the same run as the frames. Every
// frame benchmark is registered once per loop path the processor can run that has a form of
// its own for the frame, named "<frame>/<path>"; the reporter adds two counters to each: `copies`,
// its time in 64 KB copies, and `speedup`, the reference path's time over its own, in every
// output format (the console, JSON and CSV, and the --benchmark_out file). With
// --benchmark_repetitions the medians are what the counters and the closing summary compare.
#pragma once

#include "effects/loop_path.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace copy_ratio {

constexpr size_t kBlock = 65536;
inline const std::string kCopy = "BM_Copy64K";

inline void BM_Copy64K(benchmark::State& state) {
    auto* blocks = static_cast<uint8_t*>(std::aligned_alloc(4096, 2 * kBlock));
    std::memset(blocks, 1, 2 * kBlock);
    for (auto _ : state) {
        std::memcpy(blocks + kBlock, blocks, kBlock);
        benchmark::DoNotOptimize(blocks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    std::free(blocks);
}

// "<frame>/<path>" back to its frame and path name.
inline std::pair<std::string, std::string> Split(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {name, ""};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// Each benchmark's time per iteration (the median when runs are repeated, else the run), and
// the two counters that follow from them.
struct Ratios {
    std::map<std::string, double> times;
    std::set<std::string> medians;

    // `runs` with the counters put on every run that has a time to compare.
    std::vector<benchmark::BenchmarkReporter::Run>
    WithCounters(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
        using Run = benchmark::BenchmarkReporter::Run;
        std::vector<Run> out = runs;
        for (Run& run : out) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median) {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.contains(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
            if (run.run_type == Run::RT_Aggregate && !median && run.aggregate_name != "mean") {
                continue; // a spread, not a time
            }
            const double time = run.GetAdjustedRealTime();
            if (time <= 0) continue;
            if (const auto copy = times.find(kCopy); copy != times.end() && name != kCopy) {
                run.counters["copies"] = benchmark::Counter(time / copy->second);
            }
            const auto [frame, path] = Split(name);
            const auto reference = times.find(frame + "/" + LoopPathName(LoopPath::Reference));
            if (reference != times.end()) {
                run.counters["speedup"] = benchmark::Counter(reference->second / time);
            }
        }
        return out;
    }
};

// A reporter of any of Google Benchmark's formats with the counters added, so that the console
// table, --benchmark_format=json|csv and the --benchmark_out file all carry them. It hands its
// streams to the reporter inside once the run starts, when they are set. CSV names its
// columns from the first runs it is given, so for CSV the runs are held to the end and passed
// on together, each with the counters once every time is known.
class RatioReporter : public benchmark::BenchmarkReporter {
  public:
    RatioReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner, Ratios& ratios, bool held)
        : inner_(std::move(inner)), ratios_(ratios), held_(held) {}
    bool ReportContext(const Context& context) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        if (held_) {
            held_runs_.insert(held_runs_.end(), runs.begin(), runs.end());
            ratios_.WithCounters(runs);
            return;
        }
        inner_->ReportRuns(ratios_.WithCounters(runs));
    }
    void Finalize() override {
        if (held_ && !held_runs_.empty()) {
            inner_->ReportRuns(ratios_.WithCounters(held_runs_));
        }
        inner_->Finalize();
    }

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    Ratios& ratios_;
    bool held_;
    std::vector<Run> held_runs_;
};

// What the command line asks of the output, read before Google Benchmark takes its flags:
// a reporter handed to it replaces the one these flags would have made.
struct OutputFlags {
    std::string format = "console";
    std::string out;
    std::string out_format = "json";
    std::string color = "auto";
    bool tabular = false;
};

inline OutputFlags ReadOutputFlags(int argc, char** argv) {
    OutputFlags flags;
    const auto value = [](const std::string& arg, const std::string& name, std::string& into) {
        const std::string prefix = "--" + name + "=";
        if (arg.rfind(prefix, 0) == 0) into = arg.substr(prefix.size());
    };
    std::string tabular = "false";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        value(arg, "benchmark_format", flags.format);
        value(arg, "benchmark_out", flags.out);
        value(arg, "benchmark_out_format", flags.out_format);
        value(arg, "benchmark_color", flags.color);
        value(arg, "benchmark_counters_tabular", tabular);
    }
    flags.tabular = tabular == "true" || tabular == "yes" || tabular == "1";
    return flags;
}

// Colour as Google Benchmark's own default does it: asked for, or "auto" on a terminal that
// has colours; never in a pipe or a file.
inline bool WantsColour(const std::string& color) {
    if (color == "true" || color == "yes" || color == "1" || color == "force") return true;
    if (color != "auto") return false;
#ifdef _WIN32
    return false;
#else
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) != 0 && term != nullptr && std::strcmp(term, "dumb") != 0 &&
           *term != 0;
#endif
}

// The reporter of `format`, or none for a format Google Benchmark does not have.
inline std::unique_ptr<benchmark::BenchmarkReporter> MakeReporter(const std::string& format,
                                                                  bool colour, bool tabular) {
    if (format == "console") {
        int options = benchmark::ConsoleReporter::OO_None;
        if (colour) options |= benchmark::ConsoleReporter::OO_Color;
        if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
        return std::make_unique<benchmark::ConsoleReporter>(
            static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    }
    if (format == "json") return std::make_unique<benchmark::JSONReporter>();
    if (format == "csv") {
        BENCHMARK_DISABLE_DEPRECATED_WARNING
        return std::make_unique<benchmark::CSVReporter>();
        BENCHMARK_RESTORE_DEPRECATED_WARNING
    }
    return nullptr;
}

// A frame and its aims: at most `copies` copies of 64 KB and at least `speedup` times the
// reference's speed on the fastest path; 0 for none.
struct Aim {
    std::string frame;
    double copies;
    double speedup;
};

// Registers `run` as "<frame>/<path>" for every available loop path, the reference first, that
// has a form of its own for the frame's kernel, its `entry` in the table: a path that keeps a
// slower path's form would only time the same code again.
template <class Form>
inline void RegisterPaths(const std::string& frame, Form EffectLoops::*entry,
                          const std::function<void(benchmark::State&, const EffectLoops&)>& run) {
    std::vector<Form> timed;
    for (LoopPath path : AvailableLoopPaths()) {
        const EffectLoops* loops = &LoopsOn(path);
        if (std::find(timed.begin(), timed.end(), loops->*entry) != timed.end()) continue;
        timed.push_back(loops->*entry);
        benchmark::RegisterBenchmark((frame + "/" + LoopPathName(path)).c_str(),
                                     [run, loops](benchmark::State& state) { run(state, *loops); });
    }
}

// The copy first, then the frames `register_frames` adds; prints the ratios at the end.
inline int Main(int argc, char** argv, const std::vector<Aim>& aims,
                const std::function<void()>& register_frames) {
    benchmark::RegisterBenchmark(kCopy.c_str(), BM_Copy64K);
    register_frames();
    const OutputFlags flags = ReadOutputFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto display_format = MakeReporter(flags.format, WantsColour(flags.color), flags.tabular);
    auto file_format = MakeReporter(flags.out_format, false, flags.tabular);
    if (!display_format || (!flags.out.empty() && !file_format)) {
        std::fprintf(stderr, "unknown output format: %s\n",
                     (display_format ? flags.out_format : flags.format).c_str());
        return 1;
    }
    Ratios ratios;
    RatioReporter display(std::move(display_format), ratios, flags.format == "csv");
    RatioReporter file(std::move(file_format), ratios, flags.out_format == "csv");
    benchmark::RunSpecifiedBenchmarks(&display, flags.out.empty() ? nullptr : &file);
    benchmark::Shutdown();
    const bool console = flags.format == "console";
    const auto copy = ratios.times.find(kCopy);
    // The closing summary is for reading; other formats stay whole for their readers.
    if (!console || copy == ratios.times.end() || copy->second <= 0) return 0;
    std::printf("\nloop path chosen at start on this processor: %s\n",
                LoopPathName(AvailableLoopPaths().back()));
    for (const Aim& aim : aims) {
        const auto reference =
            ratios.times.find(aim.frame + "/" + LoopPathName(LoopPath::Reference));
        // The path the effect runs this frame's kernel on: the last one timed.
        LoopPath chosen = LoopPath::Reference;
        for (LoopPath path : AvailableLoopPaths()) {
            if (ratios.times.contains(aim.frame + "/" + LoopPathName(path))) chosen = path;
        }
        for (LoopPath path : AvailableLoopPaths()) {
            const auto it = ratios.times.find(aim.frame + "/" + LoopPathName(path));
            if (it == ratios.times.end() || it->second <= 0) continue;
            std::printf("%-28s %6.2f copies", it->first.c_str(), it->second / copy->second);
            if (reference != ratios.times.end()) {
                std::printf("  speedup %5.2f", reference->second / it->second);
            }
            if (path == chosen && path != LoopPath::Reference && aim.copies > 0) {
                std::printf("  (aims: at most %g copies, speedup at least %g)", aim.copies,
                            aim.speedup);
            }
            std::printf("\n");
        }
    }
    return 0;
}

} // namespace copy_ratio
