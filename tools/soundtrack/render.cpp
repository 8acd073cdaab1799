// The renders and their figures; see render.h. The figures' definitions: renders at 44,100 Hz,
// stereo, 16-bit, no dither, the player's defaults (as openmpt123 --render --samplerate 44100
// --no-float --dither 0 gives; libxmp with the xmp program's spline interpolation). The render
// is cut into whole seconds, active when their RMS over both channels is above -50 dBFS.
// Correlation: the Pearson correlation of left and right in each active second, the median.
// Band energy: the power spectrum of each active second (a 44,100-point FFT under a Hann window,
// left plus right), the band's share of the total, the mean over the active seconds. Climax
// over groove: the RMS in dB from the climax to the final order minus that of the groove. The
// ending: the RMS of the 2 s from the final chord. Times come from the order walk (analysis.h),
// the turns from the show's timeline (data/timeline.h).
#include "render.h"

#include "data/timeline.h"

#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace soundtrack::measure {

namespace {

constexpr int kTimelineEnd = timeline::kTail.order; // the order after the show's timeline

struct Bands {
    static constexpr std::array<int, 4> edges = {120, 300, 4000, 10000};
};

} // namespace

Render render_openmpt(const std::vector<uint8_t>& bytes, int solo) {
    std::ostringstream log;
    openmpt::module_ext mod(bytes, log);
    if (solo >= 0) {
        auto* interactive = static_cast<openmpt::ext::interactive*>(
            mod.get_interface(openmpt::ext::interactive_id));
        for (int c = 0; c < mod.get_num_channels(); ++c)
            if (c != solo) interactive->set_channel_mute_status(c, true);
    }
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

Render render_xmp(const std::vector<uint8_t>& bytes, std::string& error, int solo) {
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
    if (solo >= 0)
        for (int c = 0; c < XMP_MAX_CHANNELS; ++c) xmp_channel_mute(ctx, c, c == solo ? 0 : 1);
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

double db(double v) {
    return v > 0 ? 20 * std::log10(v) : kSilence;
}

size_t frame_at(double seconds) {
    return static_cast<size_t>(std::llround(seconds * kRate));
}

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

std::vector<Second> seconds_of(const Render& r) {
    const analysis::Fft fft(kRate);
    const std::vector<double> window = analysis::hann(kRate);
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
            const std::vector<double> pl = analysis::power(fft, window, r.left, a);
            const std::vector<double> pr = analysis::power(fft, window, r.right, a);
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
            // Flatness 1-5 kHz: the geometric mean of the bins' power over their mean.
            double logs = 0, sum = 0;
            for (size_t k = 1000; k <= 5000; ++k) {
                const double p = pl[k] + pr[k];
                logs += std::log(std::max(p, 1e-300));
                sum += p;
            }
            double top = 0;
            for (size_t k = 16000; k < pl.size(); ++k) top += pl[k] + pr[k];
            sec.above16k = total > 0 ? top / total : 0;
            constexpr double kBins = 4001;
            sec.flatness = sum > 0 ? std::exp(logs / kBins) / (sum / kBins) : 0;
        }
        out.push_back(sec);
    }
    return out;
}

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
    for (const Second& s : secs)
        if (s.active) f.above16k += s.above16k / all.active;
    const auto order_frame = [&](timeline::Turn t) { return frame_at(w.order_start(t.order)); };
    f.climax_over_groove =
        rms_db(r, order_frame(timeline::kClimax), order_frame(timeline::kFinalOrder)) -
        rms_db(r, order_frame(timeline::kGroove), order_frame(timeline::kDarkTheme));
    const double end_at = w.row_start(timeline::kFinalChord.order, timeline::kFinalChord.row);
    f.ending_db = rms_db(r, frame_at(end_at), frame_at(end_at + 2));
    f.last_second_db = rms_db(r, frame_at(t22 - 1), frame_at(t22));
    return f;
}

} // namespace soundtrack::measure
