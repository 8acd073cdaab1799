/*
 * Turns the command line into an Options value, or into the action and message that main() acts on
 * instead. ParseCommandLine drives getopt_long and checks numbers and times as it meets them, with
 * strict parsers that accept less than strtod and strtol do. Checks that involve two options, such
 * as a shot after --until or two outputs on one file, wait until the whole line is read, since
 * options may stand in any order. getopt keeps its working state in global variables, so two
 * parses must not run at the same time.
 */
#include "capture/options.h"

#include "os/arguments.h"
#include "os/files.h"
#include "pc/heap.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace capture {
namespace {

// Values start at 256, above any character, so that they cannot clash with 'q', 'h', ':', '?' or
// the 1 that marks an operand.
enum LongOnly : int {
    kVideo = 256,
    kScale,
    kFps,
    kFrames,
    kShot,
    kWav,
    kTrace,
    kKeys,
    kRate,
    kNoRetrace,
    kHeap,
    kUntil,
    kTail,
    kData,
    kVersion,
    kRaw,
    kFramesEvery,
};

// A null flag pointer makes getopt_long return the last field, so --quiet and -q reach the same
// case. The all-null entry ends the table and must stay last.
const option kLongOptions[] = {
    {"video", required_argument, nullptr, kVideo},
    {"scale", required_argument, nullptr, kScale},
    {"fps", required_argument, nullptr, kFps},
    {"frames", required_argument, nullptr, kFrames},
    {"frames-every", required_argument, nullptr, kFramesEvery},
    {"shot", required_argument, nullptr, kShot},
    {"wav", required_argument, nullptr, kWav},
    {"trace", required_argument, nullptr, kTrace},
    {"keys", required_argument, nullptr, kKeys},
    {"rate", required_argument, nullptr, kRate},
    {"no-retrace", no_argument, nullptr, kNoRetrace},
    {"heap", required_argument, nullptr, kHeap},
    {"until", required_argument, nullptr, kUntil},
    {"tail", required_argument, nullptr, kTail},
    {"data", required_argument, nullptr, kData},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"raw", no_argument, nullptr, kRaw},
    {nullptr, 0, nullptr, 0},
};

// Digits with at most one decimal point: strtod alone would also take signs, exponents,
// hexadecimal, "inf" and leading spaces.
bool ParseNumber(const std::string& text, double& value) {
    size_t digits = 0;
    size_t points = 0;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    // Refuses an empty text and a lone point; "5." and ".5" pass.
    if (digits == 0 || points > 1) return false;
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it, so a value left by an earlier call
    // would look like a failure.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Bounds are inclusive. The first character must be a digit, as strtol would skip spaces and take
// a sign; the end test then refuses leftovers, as in "30fps". `value` may be changed even when the
// result is false.
bool ParseInt(const std::string& text, long lo, long hi, long& value) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size() && value >= lo && value <= hi;
}

// The option getopt has just complained about.
std::string OptionName(int argc, char* const argv[]) {
    // optopt holds the letter of a bad short option. For an unknown long option it is 0, and for
    // --fps without its value it is 258, so the name then comes from the argument getopt has just
    // passed: "--fsp=30" gives "--fsp".
    if (optopt > 0 && optopt < 128 && std::isprint(optopt))
        return std::string("-") + static_cast<char>(optopt);
    if (optind > 0 && optind <= argc) {
        std::string name = argv[optind - 1];
        return name.substr(0, name.find('='));
    }
    return "?";
}

std::string Range(long lo, long hi) {
    return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// Whether two outputs name one plain file (or one that does not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path pa = os::PathOf(a);
    const fs::path pb = os::PathOf(b);
    // Compares the spelling first: "out.wav" and "./out.wav" normalise to the same path. Names
    // that differ can still be links to one file, which equivalent() finds, but that needs an
    // existing file.
    if (fs::absolute(pa, ec).lexically_normal() != fs::absolute(pb, ec).lexically_normal()) {
        return fs::exists(pa, ec) && fs::equivalent(pa, pb, ec) && fs::is_regular_file(pa, ec);
    }
    // Through the system layer, which knows devices such as NUL that have no file status.
    os::Status st;
    return !os::PathStatus(a, st) || st.kind == os::Kind::Plain || st.kind == os::Kind::Folder;
}

// A time an option takes: empty when `text` is one, else what is wrong with it.
std::string TimeProblem(const std::string& text, double& t) {
    if (!ParseSeconds(text, t)) return "is not a time";
    if (t > kMaxTime) return "is more than an hour (1:00:00), the longest time taken";
    return {};
}

} // namespace

std::string FormatSeconds(double t) {
    char buffer[32];
    // Six significant digits, trailing zeros dropped: 90.0 gives "90" and 1234.567 gives
    // "1234.57".
    std::snprintf(buffer, sizeof buffer, "%.6g", t);
    return buffer;
}

bool OnlyShots(const Options& o) {
    // HelpText promises that such a run stops at its last shot; any new kind of output has to be
    // added to this test.
    return !o.shots.empty() && o.video.empty() && o.frames_dir.empty() && o.wav.empty() &&
           o.trace.empty();
}

double LastShot(const Options& o) {
    double last = 0.0;
    for (const Shot& s : o.shots) last = std::max(last, s.time);
    return last;
}

bool ParseSeconds(const std::string& text, double& seconds) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':')) parts.push_back(part);
    // getline yields no empty part after a final colon, so "1:" would otherwise pass as "1". An
    // empty part elsewhere, as in ":30", is refused by ParseNumber.
    if (!text.empty() && text.back() == ':') return false;
    if (parts.empty() || parts.size() > 3) return false;
    double total = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        double v = 0.0;
        if (!ParseNumber(parts[i], v) || v < 0.0) return false;
        // Minutes and hours are whole; the seconds of M:S and H:M:S are below 60.
        const bool last = i + 1 == parts.size();
        if (!last && v != std::floor(v)) return false;
        // The first part has no upper limit here: "90" and "90:00" are both good, while "1:75" is
        // not.
        if (i > 0 && v >= 60.0) return false;
        // Each step moves the earlier parts up by a factor of 60: "1:30.5" goes 1, then 1 * 60 +
        // 30.5 = 90.5; "1:00:00" goes 1, 60, 3600.
        total = total * 60.0 + v;
    }
    // Many digits in the first part can overflow in the multiplication. `seconds` is written on
    // success only, so a failed call leaves the caller's value alone.
    if (!std::isfinite(total)) return false;
    seconds = total;
    return true;
}

// Ranges and defaults are written out in the text, apart from the two placeholders, so a limit
// changed in ParseCommandLine has to be changed here too.
std::string HelpText() {
    std::string text = R"(Usage: velmaron-capture [OPTION]... [/R]
Runs the whole Velmaron demo in virtual time, exactly as velmaron runs it, and records it:
the same command writes the same trace, pictures and sound on every run.

Outputs (any number of them, or none to just run):
      --video FILE      the screen and the music as a video through ffmpeg; the extension
                        chooses the container: .mkv (H.264, FLAC), .mp4 or .mov (H.264, AAC)
      --scale N         video and pictures of 320*N x 240*N, the screen at the monitor's
                        4:3 aspect with hard pixel edges (1 to 16, default 3)
      --fps N           video frames a second (1 to 240, default 60); each frame is the
                        screen at its moment
      --frames DIR      every displayed picture as DIR/frame-000000.png, ...: one at
                        each vertical retrace, about 70.1 a second in Mode 13h and text
                        mode and 57.3 in the 256x256 mode, 10,859 for the whole show
      --frames-every N  only the first picture of every N (1 to 1000, default 1), numbered
                        without gaps: 2 gives about 35 a second
      --shot T FILE     the screen at T seconds as a PNG (repeatable); when shots are the
                        only output, the run stops once the last one is taken
      --raw             the pictures of --frames and --shot at the size of the screen's
                        own picture (720x400, 320x200, 256x256), one pixel a dot; without
                        it they are as the video's, 320*N x 240*N at --scale N
      --wav FILE        the music as rendered, 16-bit PCM; sample n is machine time n/rate
      --trace FILE      one JSON line for every ReadMusicClock call:
                        {"call":N,"t":SECONDS,"pos":P,"row":R,"vram":"CRC","dac":"CRC"}

The run:
      --keys T1,T2,...  press the space bar at these machine times (repeatable)
      --rate HZ         mixing rate chosen on the sound set-up screen (default 44100);
                        the output is always stereo, 16-bit
  /R, --no-retrace      the demo's /R switch: no waiting for the vertical retrace
      --heap KB         memory the demo may allocate, in KB (default @HEAP@)
      --until T         stop the run at machine time T and end the recording there
      --tail T          go on recording the last screen (the closing text) for T seconds
                        after the demo has ended (default 0)
      --data DIR        the folder of velmaron.000 and velmaron.001 (default: as the demo
                        looks for them: the current folder, beside the program, then
                        the installed data folder)
  -q, --quiet           of the recorder's own lines only warnings and errors: no progress
                        bar (shown only when standard error is a terminal), no line on
                        where --until, the last shot or a signal stopped the run and no
                        summary; the demo's console lines still go to standard output
                        (>@NULL@ drops them)
  -h, --help            this text
      --version         the version

Times are seconds of machine time, as S, M:S or H:M:S (90, 1:30, 1:30.5), at most an hour.
A shot after --until, or after the show's end and its --tail, is refused before the run.
The demo's console lines go to standard output. Each output is written under a temporary
name beside it and takes its name when complete; the first write that fails stops the run.
Ctrl-C, SIGTERM or SIGHUP stops the run and keeps what was recorded so far.

Exit status: the demo's own (0, 1 after an error stop, 203 out of memory, 255 after
Ctrl-Break; no output is written after an error); 0 when --until or the last shot stopped
the run; 64 for a wrong command line or a shot the run cannot reach, 65 when the song ended
or went back before the show's end, 66 when the data folder is missing, 71 when memory or
threads ran out, 73 when an output cannot be opened, 74 when writing one failed, 130 after
Ctrl-C (SIGINT), 143 after SIGTERM, 129 after SIGHUP.
)";
    // The 6 is the length of "@HEAP@" and of "@NULL@". Both must stay in the text: replace()
    // throws std::out_of_range when find() returns npos.
    text.replace(text.find("@HEAP@"), 6, std::to_string(pc::heap::kDefaultBudget / 1024));
    text.replace(text.find("@NULL@"), 6, os::kNullDevice);
    return text;
}

// Help and version return at once, so what follows them on the line is not looked at, while a bad
// option before them is reported instead.
ParseResult ParseCommandLine(int argc, char* const argv[]) {
    ParseResult result;
    Options& o = result.options;
    auto fail = [&result](const std::string& message) {
        result.action = Action::Error;
        result.error = message;
        return result;
    };
    std::vector<std::string> operands;
    optind = 0; // a full reset of getopt's state, so that the parser can run more than once
    // Keeps getopt from printing messages itself; they go into result.error for main() to print.
    opterr = 0;
    int c = 0;
    // "-": operands come back in place (as 1), so that /R may stand anywhere and the file of
    // --shot is the very next argument.
    while ((c = getopt_long(argc, argv, "-:qh", kLongOptions, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        long n = 0;
        double t = 0.0;
        switch (c) {
        case 1:
            operands.push_back(arg);
            break;
        case kVideo:
            // A repeated option replaces the earlier value; --shot and --keys append instead.
            o.video = arg;
            break;
        case kScale:
            if (!ParseInt(arg, 1, 16, n))
                return fail("--scale: '" + arg + "' is not " + Range(1, 16));
            o.scale = static_cast<int>(n);
            break;
        case kFps:
            if (!ParseInt(arg, 1, 240, n))
                return fail("--fps: '" + arg + "' is not " + Range(1, 240));
            o.fps = static_cast<int>(n);
            break;
        case kFrames:
            o.frames_dir = arg;
            break;
        case kFramesEvery:
            if (!ParseInt(arg, 1, 1000, n))
                return fail("--frames-every: '" + arg + "' is not " + Range(1, 1000));
            o.frames_every = static_cast<int>(n);
            break;
        case kRaw:
            o.raw = true;
            break;
        case kShot:
            if (const std::string p = TimeProblem(arg, t); !p.empty())
                return fail("--shot: '" + arg + "' " + p);
            if (optind >= argc) return fail("--shot needs a time and a file: --shot T FILE");
            // getopt knows of one value, the time; the file is taken from argv by hand and optind
            // moved past it. In "--shot 5 a.png /R" optind points at a.png here and at /R
            // afterwards, so getopt never sees the file name.
            o.shots.push_back({t, argv[optind++]});
            break;
        case kWav:
            o.wav = arg;
            break;
        case kTrace:
            o.trace = arg;
            break;
        case kKeys: {
            // getline drops an empty item after the last comma, so it is caught here; one in the
            // middle, as in "1,,2", fails in TimeProblem.
            if (arg.empty() || arg.back() == ',') {
                return fail("--keys: '" + arg + "' is not a list of times (give T1,T2,...)");
            }
            std::string item;
            std::istringstream in(arg);
            while (std::getline(in, item, ',')) {
                if (const std::string p = TimeProblem(item, t); !p.empty()) {
                    return fail("--keys: '" + item + "' " + p + " (give T1,T2,...)");
                }
                o.keys.push_back(t);
            }
            break;
        }
        case kRate:
            if (!ParseInt(arg, 8000, 96000, n)) {
                return fail("--rate: '" + arg + "' is not " + Range(8000, 96000));
            }
            o.rate = static_cast<int>(n);
            break;
        case kNoRetrace:
            o.no_retrace = true;
            break;
        case kHeap:
            // At most 1 << 20 KB, which is 1 GiB, or 1073741824 bytes after the multiplication; 0
            // is accepted.
            if (!ParseInt(arg, 0, 1 << 20, n)) {
                return fail("--heap: '" + arg + "' is not " + Range(0, 1 << 20));
            }
            o.heap_budget = static_cast<size_t>(n) * 1024;
            break;
        case kUntil:
            // Zero is a valid time for the other options but refused here, which is the case where
            // p is empty and t is 0.
            if (const std::string p = TimeProblem(arg, t); !p.empty() || t <= 0.0) {
                return fail("--until: '" + arg + "' " + (p.empty() ? "is not a time after 0" : p));
            }
            o.until = t;
            break;
        case kTail:
            if (const std::string p = TimeProblem(arg, t); !p.empty())
                return fail("--tail: '" + arg + "' " + p);
            o.tail = t;
            break;
        case kData:
            o.data_dir = arg;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'h':
            result.action = Action::Help;
            return result;
        case kVersion:
            result.action = Action::Version;
            return result;
        // The colon in the option string makes a missing value come back as ':' and not '?', which
        // tells it from an unknown option.
        case ':':
            return fail(OptionName(argc, argv) + " needs a value");
        default:
            return fail("unknown option '" + OptionName(argc, argv) + "'");
        }
    }
    // getopt stops at "--"; what follows is picked up here and treated like the operands met
    // earlier.
    for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
    for (const std::string& op : operands) {
        if (op == "/R" || op == "/r") {
            o.no_retrace = true;
        } else {
            return fail("unexpected argument '" + op + "' (the demo takes only /R)");
        }
    }
    // An explicit --frames-every 1 changes nothing and so passes without --frames.
    if (o.frames_every != 1 && o.frames_dir.empty())
        return fail("--frames-every thins out the pictures of --frames, which is not given");
    // A shot the run never reaches: refused now rather than after the run.
    for (const Shot& s : o.shots) {
        // A shot exactly at --until is allowed, which fits ShotTaker::finish, where a shot at the
        // end time is still taken.
        if (o.until && s.time > *o.until) {
            // Makes main() leave out its line pointing to --help.
            result.help_hint = false;
            return fail("--shot: " + FormatSeconds(s.time) + " s is after --until " +
                        FormatSeconds(*o.until) + " s, where the run ends");
        }
    }
    // Two outputs on one file would each replace the other; a device such as /dev/null may
    // take any number.
    std::vector<std::pair<std::string, std::string>> outputs; // option, file
    if (!o.video.empty()) outputs.emplace_back("--video", o.video);
    if (!o.wav.empty()) outputs.emplace_back("--wav", o.wav);
    if (!o.trace.empty()) outputs.emplace_back("--trace", o.trace);
    for (const Shot& s : o.shots) outputs.emplace_back("--shot", s.path);
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Starting at i + 1 compares each pair once and no output with itself; two shots into one
        // file are refused too.
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (SameFile(outputs[i].second, outputs[j].second)) {
                return fail(outputs[i].first + " and " + outputs[j].first + " name the same file " +
                            outputs[i].second);
            }
        }
    }
    return result;
}

} // namespace capture
