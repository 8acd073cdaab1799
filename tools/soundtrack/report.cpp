// The measuring mode; see report.h. The figures' definitions: renders at 44,100 Hz, stereo,
// 16-bit, no dither, the player's defaults (as openmpt123 --render --samplerate 44100 --no-float
// --dither 0 gives; libxmp with the xmp program's spline interpolation). The render is cut into
// whole seconds, active when their RMS over both channels is above -50 dBFS. Correlation: the
// Pearson correlation of left and right in each active second, the median. Band energy: the
// power spectrum of each active second (a 44,100-point FFT under a Hann window, left plus
// right), the band's share of the total, the mean over the active seconds. Climax over groove:
// the RMS in dB from order 14 to order 21 minus that from order 4 to order 8. The ending: the
// RMS of the 2 s from order 21 row 16. Times come from the order walk (analysis.h).
#include "report.h"

#include "analysis.h"
#include "s3m.h"

#include <libopenmpt/libopenmpt.hpp>
#include <png.h>
#include <xmp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>

namespace soundtrack {

namespace {

constexpr int kRate = 44100;
constexpr int kTimelineEnd = 22; // the order after the demo's timeline

// --- rendering --------------------------------------------------------------------------------

struct Render {
    std::string player;
    std::vector<int16_t> left, right;
    int channels = 0, orders = 0, patterns = 0;
    double duration = 0; // the player's own idea of the song's length
    double order22 = -1; // the time at which the render reached order 22
    std::string version;
};

Render render_openmpt(const std::vector<uint8_t>& bytes) {
    std::ostringstream log;
    openmpt::module mod(bytes, log);
    // openmpt123 --render --samplerate 44100 --no-float --dither 0: the library's defaults.
    mod.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT, 100);
    mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 8);
    mod.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, -1);
    mod.set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL, 0);
    mod.ctl_set_integer("dither", 0);
    mod.set_repeat_count(0);
    Render r;
    r.player = "libopenmpt";
    r.version = openmpt::string::get("library_version");
    r.channels = mod.get_num_channels();
    r.orders = mod.get_num_orders();
    r.patterns = mod.get_num_patterns();
    r.duration = mod.get_duration_seconds();
    std::array<int16_t, 882> l{}, rr{}; // one tick at tempo 125
    size_t frames = 0;
    for (;;) {
        const size_t got = mod.read(kRate, l.size(), l.data(), rr.data());
        if (!got) break;
        if (r.order22 < 0 && mod.get_current_order() >= kTimelineEnd)
            r.order22 = static_cast<double>(frames) / kRate;
        r.left.insert(r.left.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(got));
        r.right.insert(r.right.end(), rr.begin(), rr.begin() + static_cast<std::ptrdiff_t>(got));
        frames += got;
    }
    return r;
}

Render render_xmp(const std::vector<uint8_t>& bytes, std::string& error) {
    Render r;
    r.player = "libxmp";
    r.version = xmp_version;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
        error = "libxmp refuses the module";
        xmp_free_context(ctx);
        return r;
    }
    xmp_start_player(ctx, kRate, 0);
    // As the xmp program plays by default: cubic spline interpolation, the library's mixing.
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
    xmp_module_info mi{};
    xmp_get_module_info(ctx, &mi);
    r.channels = mi.mod->chn;
    r.orders = mi.mod->len;
    r.patterns = mi.mod->pat;
    r.duration = mi.num_sequences > 0 ? mi.seq_data[0].duration / 1000.0 : 0;
    size_t frames = 0;
    while (xmp_play_frame(ctx) == 0) {
        xmp_frame_info fi{};
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        if (r.order22 < 0 && fi.pos >= kTimelineEnd)
            r.order22 = static_cast<double>(frames) / kRate;
        const auto* s = static_cast<const int16_t*>(fi.buffer);
        const size_t n = static_cast<size_t>(fi.buffer_size) / 4;
        for (size_t i = 0; i < n; ++i) {
            r.left.push_back(s[2 * i]);
            r.right.push_back(s[2 * i + 1]);
        }
        frames += n;
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return r;
}

using analysis::Fft;
using analysis::hann;
using analysis::power;
using analysis::top_partial_hz;

// --- figures of a render ----------------------------------------------------------------------

constexpr double kSilence = -999; // the dB figure of digital silence

double db(double v) {
    return v > 0 ? 20 * std::log10(v) : kSilence;
}

size_t frame_at(double seconds) {
    return static_cast<size_t>(std::llround(seconds * kRate));
}

// RMS over both channels of frames [a, b), in dBFS.
double rms_db(const Render& r, size_t a, size_t b) {
    b = std::min(b, r.left.size());
    if (b <= a) return kSilence;
    double s = 0;
    for (size_t i = a; i < b; ++i) {
        const double l = r.left[i] / 32768.0, rr = r.right[i] / 32768.0;
        s += l * l + rr * rr;
    }
    return db(std::sqrt(s / (2.0 * static_cast<double>(b - a))));
}

double rms_channel_db(const std::vector<int16_t>& c, size_t a, size_t b) {
    b = std::min(b, c.size());
    if (b <= a) return kSilence;
    double s = 0;
    for (size_t i = a; i < b; ++i) s += (c[i] / 32768.0) * (c[i] / 32768.0);
    return db(std::sqrt(s / static_cast<double>(b - a)));
}

struct Second {
    size_t index = 0;
    bool active = false;
    double correlation = 0;
    bool has_correlation = false;
    std::array<double, 5> share{}; // <120, 120-300, 300-4k, 4k-10k, >=10k
};

struct Bands {
    static constexpr std::array<int, 4> edges = {120, 300, 4000, 10000};
};

std::vector<Second> seconds_of(const Render& r) {
    const Fft fft(kRate);
    const std::vector<double> window = hann(kRate);
    std::vector<Second> out;
    for (size_t s = 0; (s + 1) * kRate <= r.left.size(); ++s) {
        Second sec;
        sec.index = s;
        const size_t a = s * kRate, b = a + kRate;
        sec.active = rms_db(r, a, b) > -50;
        if (sec.active) {
            double ml = 0, mr = 0;
            for (size_t i = a; i < b; ++i) ml += r.left[i], mr += r.right[i];
            ml /= kRate, mr /= kRate;
            double sxy = 0, sxx = 0, syy = 0;
            for (size_t i = a; i < b; ++i) {
                const double x = r.left[i] - ml, y = r.right[i] - mr;
                sxy += x * y, sxx += x * x, syy += y * y;
            }
            if (sxx > 0 && syy > 0) {
                sec.correlation = sxy / std::sqrt(sxx * syy);
                sec.has_correlation = true;
            }
            const std::vector<double> pl = power(fft, window, r.left, a);
            const std::vector<double> pr = power(fft, window, r.right, a);
            double total = 0;
            std::array<double, 5> band{};
            for (size_t k = 0; k < pl.size(); ++k) { // bin k is k Hz
                const double p = pl[k] + pr[k];
                total += p;
                size_t i = 0;
                while (i < Bands::edges.size() && static_cast<int>(k) >= Bands::edges[i]) ++i;
                band[i] += p;
            }
            for (size_t i = 0; i < band.size(); ++i) sec.share[i] = total > 0 ? band[i] / total : 0;
        }
        out.push_back(sec);
    }
    return out;
}

struct Figures {
    double peak_db = 0, peak_at = 0, rms_timeline_db = 0, rms_whole_db = 0;
    double correlation = 0;
    std::array<double, 5> share{};
    double climax_over_groove = 0, ending_db = 0, last_second_db = 0;
    int active_seconds = 0;
};

// Figures over the active seconds whose start lies in [from, to) seconds.
struct Span {
    double correlation_median = 0, correlation_min = 0;
    std::array<double, 5> share{};
    int active = 0;
};

Span span_of(const std::vector<Second>& secs, double from, double to) {
    Span s;
    std::vector<double> corr;
    for (const Second& x : secs) {
        const double t = static_cast<double>(x.index);
        if (!x.active || t < from || t >= to) continue;
        ++s.active;
        if (x.has_correlation) corr.push_back(x.correlation);
        for (size_t i = 0; i < s.share.size(); ++i) s.share[i] += x.share[i];
    }
    if (s.active)
        for (double& v : s.share) v /= s.active;
    s.correlation_median = analysis::median(corr);
    s.correlation_min = corr.empty() ? 0 : *std::min_element(corr.begin(), corr.end());
    return s;
}

Figures figures_of(const Render& r, const std::vector<Second>& secs, const analysis::Walk& w) {
    Figures f;
    int peak = 0;
    for (size_t i = 0; i < r.left.size(); ++i) {
        const int m =
            std::max(std::abs(static_cast<int>(r.left[i])), std::abs(static_cast<int>(r.right[i])));
        if (m > peak) {
            peak = m;
            f.peak_at = static_cast<double>(i) / kRate;
        }
    }
    f.peak_db = db(peak / 32768.0);
    const double t22 = w.order_start(kTimelineEnd);
    f.rms_timeline_db = rms_db(r, 0, frame_at(t22));
    f.rms_whole_db = rms_db(r, 0, r.left.size());
    const Span all = span_of(secs, 0, 1e9);
    f.correlation = all.correlation_median;
    f.share = all.share;
    f.active_seconds = all.active;
    f.climax_over_groove = rms_db(r, frame_at(w.order_start(14)), frame_at(w.order_start(21))) -
                           rms_db(r, frame_at(w.order_start(4)), frame_at(w.order_start(8)));
    const double end_at = w.row_start(21, 16);
    f.ending_db = rms_db(r, frame_at(end_at), frame_at(end_at + 2));
    f.last_second_db = rms_db(r, frame_at(t22 - 1), frame_at(t22));
    return f;
}

// --- spectrograms -----------------------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};

Rgb heat(double v) { // 0..1: black, blue, magenta, orange, yellow, white
    static constexpr std::array<Rgb, 6> stops = {Rgb{0, 0, 0},      Rgb{20, 20, 120},
                                                 Rgb{140, 20, 140}, Rgb{230, 90, 20},
                                                 Rgb{250, 220, 40}, Rgb{255, 255, 255}};
    v = std::clamp(v, 0.0, 1.0) * (stops.size() - 1);
    const size_t i = std::min(static_cast<size_t>(v), stops.size() - 2);
    const double t = v - static_cast<double>(i);
    auto mix = [t](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * t));
    };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
            mix(stops[i].b, stops[i + 1].b)};
}

bool write_png(const std::string& path, int width, int height, const std::vector<Rgb>& pixels) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               &pixels[static_cast<size_t>(y) * static_cast<size_t>(width)]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(fp) == 0;
}

// A spectrogram of frames [a, b) of the mono mix, one column every `hop` frames: frequency on a
// log scale from 30 Hz (bottom) to 22,050 Hz (top), -120..-10 dB on the heat scale; a level
// strip below (left channel RMS up, right channel RMS down, -60..0 dBFS); thin grey lines at
// every order start, white lines at section turns, dotted lines at 100 Hz, 1 kHz and 10 kHz.
bool spectrogram(const Render& r, const analysis::Walk& w, size_t a, size_t b, size_t hop,
                 const std::vector<int>& turns, const std::string& path) {
    constexpr int kSpecH = 360, kStripH = 80, kGap = 4;
    constexpr size_t kN = 4096;
    const int width = static_cast<int>((b - a) / hop);
    const int height = kSpecH + kGap + kStripH;
    std::vector<Rgb> px(static_cast<size_t>(width * height), Rgb{0, 0, 0});
    auto at = [&](int x, int y) -> Rgb& {
        return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    const Fft fft(kN);
    const std::vector<double> window = hann(kN);
    double wsum = 0;
    for (double v : window) wsum += v;
    const double lo = std::log(30.0), hi = std::log(22050.0);
    std::vector<int16_t> mono(kN);
    for (int x = 0; x < width; ++x) {
        const size_t centre = a + static_cast<size_t>(x) * hop + hop / 2;
        const size_t start = centre >= kN / 2 ? centre - kN / 2 : 0;
        for (size_t i = 0; i < kN; ++i) {
            const size_t j = start + i;
            mono[i] =
                j < r.left.size() ? static_cast<int16_t>((r.left[j] + r.right[j]) / 2) : int16_t{0};
        }
        std::vector<double> p = power(fft, window, mono, 0);
        for (double& v : p) v = 4 * v / (wsum * wsum); // a full-scale sine reads 0 dB
        for (int y = 0; y < kSpecH; ++y) {
            const double f0 = std::exp(lo + (hi - lo) * (kSpecH - 1 - y) / kSpecH);
            const double f1 = std::exp(lo + (hi - lo) * (kSpecH - y) / kSpecH);
            size_t k0 = static_cast<size_t>(f0 * kN / kRate),
                   k1 = static_cast<size_t>(f1 * kN / kRate);
            k1 = std::min(std::max(k1, k0), p.size() - 1);
            double m = 0;
            for (size_t k = k0; k <= k1; ++k) m = std::max(m, p[k]);
            const double d = 10 * std::log10(m + 1e-20);
            at(x, y) = heat((d + 120) / 110);
        }
        // Level strip: left up from the middle, right down.
        const size_t ca = a + static_cast<size_t>(x) * hop, cb = ca + hop;
        const int mid = kSpecH + kGap + kStripH / 2;
        const double ll = rms_channel_db(r.left, ca, cb), lr = rms_channel_db(r.right, ca, cb);
        const int hl = static_cast<int>(std::clamp((ll + 60) / 60, 0.0, 1.0) * (kStripH / 2 - 1));
        const int hr = static_cast<int>(std::clamp((lr + 60) / 60, 0.0, 1.0) * (kStripH / 2 - 1));
        for (int y = 0; y < hl; ++y) at(x, mid - 1 - y) = Rgb{60, 200, 90};
        for (int y = 0; y < hr; ++y) at(x, mid + y) = Rgb{70, 140, 230};
        at(x, mid) = Rgb{90, 90, 90};
    }
    for (double f : {100.0, 1000.0, 10000.0}) {
        const int y = kSpecH - 1 - static_cast<int>((std::log(f) - lo) / (hi - lo) * kSpecH);
        for (int x = 0; x < width; x += 4) at(x, y) = Rgb{200, 200, 200};
    }
    for (const analysis::PlayedRow& row : w.rows) {
        if (row.row != 0) continue;
        const size_t f = frame_at(row.time);
        if (f < a || f >= b) continue;
        const int x = static_cast<int>((f - a) / hop);
        const bool turn = std::find(turns.begin(), turns.end(), row.order) != turns.end();
        for (int y = 0; y < height; y += turn ? 1 : 2)
            if (x < width) at(x, y) = turn ? Rgb{255, 255, 255} : Rgb{110, 110, 110};
    }
    return write_png(path, width, height, px);
}

// --- text -------------------------------------------------------------------------------------

std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

std::string pct(double v) {
    return fixed(100 * v, 2) + " %";
}

struct Section {
    const char* name;
    int first, end; // orders [first, end)
};
constexpr std::array<Section, 7> kSections = {{{"intro", 0, 4},
                                               {"groove", 4, 8},
                                               {"dark", 8, 12},
                                               {"bridge", 12, 14},
                                               {"climax", 14, 18},
                                               {"final", 18, 22},
                                               {"tail", 22, 24}}};

std::string note_name(int pitch) {
    static constexpr std::array<const char*, 12> names = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                          "F#", "G-", "G#", "A-", "A#", "B-"};
    return std::string(names[static_cast<size_t>(pitch % 12)]) + std::to_string(pitch / 12);
}

} // namespace

bool write_report(const std::vector<uint8_t>& bytes, const std::string& dir, std::ostream& out,
                  std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    s3m::Module m;
    try {
        m = s3m::read(bytes);
    } catch (const std::exception& e) {
        error = std::string("not an S3M module: ") + e.what();
        return false;
    }
    std::ostringstream t;
    const analysis::Walk w = analysis::walk(m);
    t << "Velmaron soundtrack report\n\n";
    t << "Module: \"" << m.name << "\", " << bytes.size() << " bytes, " << m.channel_count()
      << " channels, " << m.orders.size() << " orders, " << m.patterns.size() << " patterns, "
      << m.instruments.size() << " instruments, speed " << int{m.initial_speed} << ", tempo "
      << int{m.initial_tempo} << ", global volume " << int{m.global_volume} << ", master "
      << int{m.master_volume} << (m.stereo ? " stereo" : " mono") << "\n";

    // --- timeline
    t << "\nTimeline (the order walk)\n";
    int bc_before_22 = 0;
    for (const analysis::PlayedRow& r : w.rows) {
        if (r.order >= kTimelineEnd) continue;
        const s3m::Pattern& p = m.patterns[static_cast<size_t>(r.pattern)];
        for (int c = 0; c < p.channels(); ++c)
            if (p.at(r.row, c).command == s3m::cmd('B') || p.at(r.row, c).command == s3m::cmd('C'))
                ++bc_before_22;
    }
    t << "  order starts (s):";
    for (int o = 0; o <= kTimelineEnd + 1; ++o) t << " " << o << "=" << fixed(w.order_start(o), 2);
    t << "\n  order 22 at " << fixed(w.order_start(kTimelineEnd), 2)
      << " s (aim 168.96), walk length " << fixed(w.length, 2)
      << " s, B or C commands before order 22: " << bc_before_22 << " (aim 0)\n";
    t << "  default pan table:";
    for (const s3m::Channel& c : m.channels)
        if (c.setting != s3m::kChannelUnused) t << " " << (c.pan ? std::to_string(*c.pan) : "-");
    t << "\n";

    // --- instruments
    t << "\nInstruments (fundamental at C-4 by autocorrelation; top partial within 50 dB of the "
         "strongest, at the highest note played)\n";
    const std::vector<analysis::NoteOn> ons = analysis::note_ons(m);
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const s3m::Instrument& in = m.instruments[i];
        const analysis::Fundamental f = analysis::fundamental(in);
        std::vector<double> hz;
        int lowest = 999, highest = -1, count = 0;
        for (const analysis::NoteOn& n : ons)
            if (n.instrument == static_cast<int>(i + 1)) {
                ++count;
                lowest = std::min(lowest, n.pitch), highest = std::max(highest, n.pitch);
                if (n.hz > 0) hz.push_back(n.hz);
            }
        t << "  " << std::setw(2) << i + 1 << " " << std::left << std::setw(14) << in.name
          << std::right << " c2spd " << std::setw(5) << in.c4_speed << ", " << std::setw(6)
          << in.length() << " smp" << (in.loop ? " looped" : "       ") << ", " << std::setw(4)
          << count << " notes";
        if (count) t << " " << note_name(lowest) << ".." << note_name(highest);
        if (f.pitched) {
            const double top = top_partial_hz(in) * std::exp2((highest - 48) / 12.0);
            t << ", f0(C-4) " << fixed(f.hz_at_c4, 1) << " Hz (r " << fixed(f.peak, 3) << ")";
            if (!hz.empty())
                t << ", played median " << fixed(analysis::median(hz), 0) << " Hz, p90 "
                  << fixed(analysis::percentile(hz, 90), 0) << " Hz, top partial " << fixed(top, 0)
                  << " Hz" << (top > kRate / 2.0 ? " ABOVE 22050" : "");
        } else {
            t << ", unpitched (r " << fixed(f.peak, 3) << ")";
        }
        t << "\n";
    }
    std::vector<double> tonal, melodic;
    for (const analysis::NoteOn& n : ons) {
        if (n.hz <= 0) continue;
        tonal.push_back(n.hz);
        // Without the bass and the arpeggio: the melodies, chords and counter-lines alone.
        const std::string& name = m.instruments[static_cast<size_t>(n.instrument - 1)].name;
        if (name != "bass" && name != "pluck") melodic.push_back(n.hz);
    }

    // --- drums
    t << "\nUnpitched samples (length; energy shares below 100 Hz, 150-250 Hz, 2-4 kHz, above "
         "5 kHz, above 10 kHz; spectral centroid)\n";
    for (const s3m::Instrument& in : m.instruments) {
        if (analysis::fundamental(in).pitched || in.length() == 0) continue;
        size_t n = 1;
        while (n < in.length()) n *= 2;
        const Fft fft(n);
        const std::vector<double> p = power(fft, std::vector<double>(n, 1.0), in.data, 0);
        double total = 0, centroid = 0;
        std::array<double, 5> band{};
        for (size_t k = 1; k < p.size(); ++k) {
            const double f = static_cast<double>(k) * in.c4_speed / static_cast<double>(n);
            total += p[k];
            centroid += f * p[k];
            if (f < 100) band[0] += p[k];
            if (f >= 150 && f < 250) band[1] += p[k];
            if (f >= 2000 && f < 4000) band[2] += p[k];
            if (f >= 5000) band[3] += p[k];
            if (f >= 10000) band[4] += p[k];
        }
        if (total <= 0) continue;
        t << "  " << std::left << std::setw(14) << in.name << std::right << std::setw(6)
          << fixed(1000.0 * in.length() / in.c4_speed, 0) << " ms";
        for (double b : band) t << std::setw(8) << pct(b / total);
        t << ", centroid " << fixed(centroid / total, 0) << " Hz\n";
    }

    // --- vibrato
    const std::vector<analysis::VibratoCell> vib = analysis::vibrato_cells(m);
    std::vector<double> cents;
    for (const analysis::VibratoCell& v : vib) cents.push_back(v.cents);
    t << "\nVibrato: " << vib.size() << " cells";
    if (!cents.empty())
        t << ", depth at the played pitch: median " << fixed(analysis::median(cents), 1)
          << " cents, p90 " << fixed(analysis::percentile(cents, 90), 1) << ", max "
          << fixed(*std::max_element(cents.begin(), cents.end()), 1);
    t << "\n";
    {
        std::map<std::string, int> kinds;
        for (const analysis::VibratoCell& v : vib)
            ++kinds[std::string(1, v.command) + std::to_string(v.depth)];
        t << "  by command and depth:";
        for (const auto& [k, n] : kinds) t << " " << k << "x" << n;
        t << "\n";
    }

    // --- commands and content
    t << "\nContent of orders 0-21\n";
    {
        std::map<char, int> commands;
        std::vector<int> notes(kTimelineEnd, 0);
        for (const analysis::PlayedRow& r : w.rows) {
            if (r.order >= kTimelineEnd) continue;
            const s3m::Pattern& p = m.patterns[static_cast<size_t>(r.pattern)];
            for (int c = 0; c < p.channels(); ++c) {
                const s3m::Cell& cell = p.at(r.row, c);
                if (cell.command) ++commands[static_cast<char>('A' + cell.command - 1)];
                if (cell.note < 0x80) ++notes[static_cast<size_t>(r.order)];
            }
        }
        t << "  commands:";
        for (const auto& [k, n] : commands) t << " " << k << "x" << n;
        t << "\n  note-ons per order:";
        for (int o = 0; o < kTimelineEnd; ++o) t << " " << notes[static_cast<size_t>(o)];
        t << "\n";
    }

    // --- renders
    Render renders[2];
    try {
        renders[0] = render_openmpt(bytes);
    } catch (const std::exception& e) {
        error = std::string("libopenmpt refuses the module: ") + e.what();
        return false;
    }
    renders[1] = render_xmp(bytes, error);
    if (!error.empty()) return false;
    std::vector<Second> secs[2];
    Figures fig[2];
    for (int i = 0; i < 2; ++i) {
        secs[i] = seconds_of(renders[i]);
        fig[i] = figures_of(renders[i], secs[i], w);
    }

    t << "\nFigures (renders at 44,100 Hz, 16-bit stereo, no dither: " << renders[0].player << " "
      << renders[0].version << ", 8-tap filter; " << renders[1].player << " " << renders[1].version
      << ", spline)\n";
    auto row = [&](const std::string& name, const std::string& a, const std::string& b,
                   const std::string& aim) {
        t << "  " << std::left << std::setw(46) << name << std::right << std::setw(14) << a
          << std::setw(14) << b << "   " << aim << "\n";
    };
    row("figure", "libopenmpt", "libxmp", "aim");
    row("vibrato depth at the played pitch, median", fixed(analysis::median(cents), 1) + " ct",
        "(pattern)", "<= 40 cents");
    row("tonal fundamentals, 90th percentile", fixed(analysis::percentile(tonal, 90), 0) + " Hz",
        "(pattern)", "<= 1000 Hz");
    row("  the same without bass and arpeggio", fixed(analysis::percentile(melodic, 90), 0) + " Hz",
        "(pattern)", "");
    row("left/right correlation, median", fixed(fig[0].correlation, 3),
        fixed(fig[1].correlation, 3), "<= 0.75");
    row("energy below 120 Hz", pct(fig[0].share[0]), pct(fig[1].share[0]), "");
    row("energy 120-300 Hz (body)", pct(fig[0].share[1]), pct(fig[1].share[1]), ">= 12 %");
    row("energy 300 Hz-4 kHz", pct(fig[0].share[2]), pct(fig[1].share[2]), "");
    row("energy 4-10 kHz", pct(fig[0].share[3]), pct(fig[1].share[3]), "");
    row("energy above 10 kHz", pct(fig[0].share[4]), pct(fig[1].share[4]), "<= 0.7 %");
    row("climax (orders 14-20) over groove (4-7), RMS", fixed(fig[0].climax_over_groove, 2) + " dB",
        fixed(fig[1].climax_over_groove, 2) + " dB", ">= +1.5 dB");
    row("the 2 s from order 21 row 16", fixed(fig[0].ending_db, 2) + " dBFS",
        fixed(fig[1].ending_db, 2) + " dBFS", ">= -21 dBFS");
    row("the last second before order 22", fixed(fig[0].last_second_db, 2) + " dBFS",
        fixed(fig[1].last_second_db, 2) + " dBFS", "<= -45 dBFS");
    row("peak", fixed(fig[0].peak_db, 2) + " dBFS", fixed(fig[1].peak_db, 2) + " dBFS",
        "<= -0.5 dBFS");
    row("  where the peak is", fixed(fig[0].peak_at, 2) + " s", fixed(fig[1].peak_at, 2) + " s",
        "");
    row("RMS of orders 0-21", fixed(fig[0].rms_timeline_db, 2) + " dBFS",
        fixed(fig[1].rms_timeline_db, 2) + " dBFS", ">= -24 dBFS");
    row("RMS of the whole render", fixed(fig[0].rms_whole_db, 2) + " dBFS",
        fixed(fig[1].rms_whole_db, 2) + " dBFS", "");
    row("active seconds", std::to_string(fig[0].active_seconds),
        std::to_string(fig[1].active_seconds), "");
    row("channels", std::to_string(renders[0].channels), std::to_string(renders[1].channels),
        "<= 14, equal");
    row("orders", std::to_string(renders[0].orders), std::to_string(renders[1].orders), "equal");
    row("patterns", std::to_string(renders[0].patterns), std::to_string(renders[1].patterns),
        "equal");
    row("length (the player's own)", fixed(renders[0].duration, 2) + " s",
        fixed(renders[1].duration, 2) + " s", "equal");
    row("length rendered", fixed(static_cast<double>(renders[0].left.size()) / kRate, 2) + " s",
        fixed(static_cast<double>(renders[1].left.size()) / kRate, 2) + " s", "equal");
    row("order 22 reached", fixed(renders[0].order22, 2) + " s",
        fixed(renders[1].order22, 2) + " s", "168.96 s");

    // --- sections
    t << "\nSections (libopenmpt; libxmp in brackets): RMS, left minus right RMS, correlation "
         "median and lowest, body 120-300 Hz, above 10 kHz\n";
    for (const Section& s : kSections) {
        const double a = w.order_start(s.first);
        const double b =
            s.end < static_cast<int>(m.orders.size()) ? w.order_start(s.end) : w.length;
        if (a < 0 || b < 0) continue;
        t << "  " << std::left << std::setw(7) << s.name << std::right << " orders " << std::setw(2)
          << s.first << "-" << std::setw(2) << s.end - 1 << ":";
        if (rms_db(renders[0], frame_at(a), frame_at(b)) <= kSilence &&
            rms_db(renders[1], frame_at(a), frame_at(b)) <= kSilence) {
            t << " digital silence in both players\n";
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            const Render& r = renders[i];
            const Span sp = span_of(secs[i], a, b);
            const double balance = rms_channel_db(r.left, frame_at(a), frame_at(b)) -
                                   rms_channel_db(r.right, frame_at(a), frame_at(b));
            t << (i ? "  [" : " ") << fixed(rms_db(r, frame_at(a), frame_at(b)), 1) << " dBFS, L-R "
              << fixed(balance, 1) << " dB, corr " << fixed(sp.correlation_median, 2) << "/"
              << fixed(sp.correlation_min, 2) << ", body " << pct(sp.share[1]) << ", >10k "
              << pct(sp.share[4]) << (i ? "]" : "");
        }
        t << "\n";
    }
    t << "  per order RMS (libopenmpt, dBFS):";
    for (int o = 0; o < kTimelineEnd; ++o)
        t << " "
          << fixed(rms_db(renders[0], frame_at(w.order_start(o)), frame_at(w.order_start(o + 1))),
                   1);
    t << "\n";

    // --- spectrograms
    const std::vector<int> turns = {4, 8, 12, 14, 18, 21, 22};
    std::vector<std::string> files;
    const Render& r = renders[0];
    if (!spectrogram(r, w, 0, r.left.size(), 5292, turns, dir + "/song.png")) {
        error = "cannot write " + dir + "/song.png";
        return false;
    }
    files.push_back("song.png");
    for (size_t i = 0; i < kSections.size(); ++i) {
        const Section& s = kSections[i];
        const double a = w.order_start(s.first);
        const double b =
            s.end < static_cast<int>(m.orders.size()) ? w.order_start(s.end) : w.length;
        if (a < 0 || b < 0) continue;
        const std::string name = std::to_string(i + 1) + "-" + s.name + ".png";
        if (!spectrogram(r, w, frame_at(a), frame_at(b), 882, turns, dir + "/" + name)) {
            error = "cannot write " + dir + "/" + name;
            return false;
        }
        files.push_back(name);
    }
    t << "\nSpectrograms (libopenmpt render, mono mix; log frequency 30 Hz-22 kHz upwards, dotted "
         "lines at 100 Hz, 1 kHz, 10 kHz; grey lines at orders, white at section turns; below, "
         "the level of the left channel upwards and of the right downwards, -60..0 dBFS): song.png "
         "one column a row, sections one column a tick:";
    for (const std::string& f : files) t << " " << f;
    t << "\n";

    std::ofstream(dir + "/report.txt") << t.str();
    out << t.str();
    return true;
}

} // namespace soundtrack
