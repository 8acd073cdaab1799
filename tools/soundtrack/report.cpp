// The measuring mode; see report.h. What the figures measure is in render.cpp; this writes
// them out as text, beside the module's own figures (timeline, instruments, vibrato, content),
// and draws the spectrograms.
#include "report.h"

#include "analysis.h"
#include "compose.h"
#include "data/timeline.h"
#include "finer.h"
#include "os/arguments.h"
#include "render.h"
#include "s3m.h"
#include "spectrogram.h"
#include "voicing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

namespace soundtrack {

namespace {

using namespace measure;
using analysis::Fft;
using analysis::power;
using analysis::top_partial_hz;

// Measures one S3M module and writes the result as report.txt plus PNG spectrograms. write_report
// parses the module and takes figures from its pattern and sample data, then renders it through
// two players and puts their figures side by side. In each two-element array, index 0 is
// libopenmpt and index 1 is libxmp. The order walk `w` is the shared time base: it says which rows
// are played and turns order numbers into seconds. The text gathers in one string stream and is
// written out after the last picture, so the steps can fail at any point before that without
// leaving half a report.
constexpr int kTimelineEnd = timeline::kTail.order; // the order after the show's timeline

// Formats in a stream of its own, so that std::fixed and the precision do not stick to the report
// stream. The result is a string, which lets setw pad the number and its unit as one field.
std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

// Takes a share from 0 to 1, not a percentage: 0.0068 comes out as "0.68 %".
std::string pct(double v) {
    return fixed(100 * v, 2) + " %";
}

// Pitches count semitones with twelve to the octave, so 48 gives names[0] and octave 4, "C-4", and
// 61 gives "C#5". The pitch must not be negative, since the remainder is used as an index.
std::string note_name(int pitch) {
    static constexpr std::array<const char*, 12> names = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                          "F#", "G-", "G#", "A-", "A#", "B-"};
    return std::string(names[static_cast<size_t>(pitch % 12)]) + std::to_string(pitch / 12);
}

} // namespace

// Returns false with `error` filled in for the failures it handles itself; exceptions thrown
// outside the two try blocks pass on to the caller. `error` is also read after the libxmp render,
// so pass it in empty. `out` receives nothing unless the whole run succeeds.
bool write_report(const std::vector<uint8_t>& bytes, const std::string& dir, std::ostream& out,
                  std::string& error) {
    namespace fs = std::filesystem;
    // With an error_code the call reports failure without throwing, and a folder that already
    // exists is not an error.
    std::error_code ec;
    fs::create_directories(os::PathOf(dir), ec);
    if (ec) {
        error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    // The module is parsed before report.txt is opened, because opening truncates: bytes that are
    // not an S3M module leave an earlier report untouched.
    s3m::Module m;
    try {
        m = s3m::read(bytes);
    } catch (const std::exception& e) {
        error = std::string("not an S3M module: ") + e.what();
        return false;
    }
    // report.txt is opened before the long work, so that a folder it cannot be written in is
    // said at once; it is taken away again when a later step fails.
    const fs::path report_path = os::PathOf(dir) / "report.txt";
    std::ofstream report(report_path);
    if (!report) {
        error = "cannot write " + dir + "/report.txt";
        return false;
    }
    // Removes report.txt on each early return and during exception unwinding, unless `done` was
    // set. It holds references to the path and the stream, so it must be declared after both and
    // is destroyed before them. The file is closed first because some platforms refuse to delete
    // an open file, and the error_code form of remove keeps the destructor from throwing.
    struct Unfinished {
        const fs::path& path;
        std::ofstream& file;
        bool done = false;
        ~Unfinished() {
            if (done) return;
            file.close();
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } unfinished{report_path, report};
    // Buffers the whole text, so that the file and `out` get the same characters and a late
    // failure prints nothing.
    std::ostringstream t;
    const analysis::Walk w = analysis::walk(m);
    t << "Velmaron soundtrack report\n\n";
    // The int{...} conversions make small header fields print as numbers; a byte-sized value would
    // otherwise be streamed as a character.
    t << "Module: \"" << m.name << "\", " << bytes.size() << " bytes, " << m.channel_count()
      << " channels, " << m.orders.size() << " orders, " << m.patterns.size() << " patterns, "
      << m.instruments.size() << " instruments, speed " << int{m.initial_speed} << ", tempo "
      << int{m.initial_tempo} << ", global volume " << int{m.global_volume} << ", master "
      << int{m.master_volume} << (m.stereo ? " stereo" : " mono") << "\n";

    // --- timeline
    t << "\nTimeline (the order walk)\n";
    // Counts cells in the rows as played, so a row that is played twice counts twice. In S3M, B
    // jumps to another order and C breaks off the pattern; either would make the time of later
    // orders depend on more than the row count.
    int bc_before_22 = 0;
    for (const analysis::PlayedRow& r : w.rows) {
        if (r.order >= kTimelineEnd) continue;
        const s3m::Pattern& p = m.patterns[static_cast<size_t>(r.pattern)];
        for (int c = 0; c < p.channels(); ++c)
            if (p.at(r.row, c).command == s3m::cmd('B') || p.at(r.row, c).command == s3m::cmd('C'))
                ++bc_before_22;
    }
    t << "  order starts (s):";
    // Runs one order past the start of the tail, so the length of the tail's first order can be
    // read off as well.
    for (int o = 0; o <= kTimelineEnd + 1; ++o) t << " " << o << "=" << fixed(w.order_start(o), 2);
    // The aim is 22 orders of 64 rows at 0.12 s a row: 22 * 64 * 0.12 = 168.96 s. The 22 here and
    // the "0-21" in later headings are literal text, so they must be changed together with
    // kTimelineEnd.
    t << "\n  order 22 at " << fixed(w.order_start(kTimelineEnd), 2)
      << " s (aim 168.96), walk length " << fixed(w.length, 2)
      << " s, B or C commands before order 22: " << bc_before_22 << " (aim 0)\n";
    t << "  default pan table:";
    // Unused channels are skipped, so the position in this list is not always the channel number.
    // A dash marks a used channel that has no pan value of its own.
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
        // These start values survive when the instrument is never played. Then `count` is 0 and
        // `hz` is empty, and the conditions below keep the note range and the top partial out of
        // the line.
        int lowest = 999, highest = -1, count = 0;
        // Note-ons carry instrument numbers that start at 1, while the vector index starts at 0.
        for (const analysis::NoteOn& n : ons)
            if (n.instrument == static_cast<int>(i + 1)) {
                ++count;
                lowest = std::min(lowest, n.pitch), highest = std::max(highest, n.pitch);
                // A note without a positive frequency still counts as a note and widens the range,
                // but stays out of the median and the percentile.
                if (n.hz > 0) hz.push_back(n.hz);
            }
        // setw applies to the next field alone, but std::left stays in force, hence the std::right
        // after each name.
        t << "  " << std::setw(2) << i + 1 << " " << std::left << std::setw(14) << in.name
          << std::right << " c2spd " << std::setw(5) << in.c4_speed << ", " << std::setw(6)
          << in.length() << " smp" << (in.loop ? " looped" : "       ") << ", " << std::setw(4)
          << count << " notes";
        if (count) t << " " << note_name(lowest) << ".." << note_name(highest);
        if (f.pitched) {
            // Moves the partial from C-4, pitch 48, to the highest note played. With a highest
            // note of 60 the factor is 2^(12/12) = 2, so a partial at 6000 Hz is reported at 12000
            // Hz. Above half the render rate it gets the ABOVE 22050 mark.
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
        // The two instruments are recognised by the name stored in the module, so renaming either
        // one in the soundtrack changes this figure without any error. Another module's
        // instruments all count as melodic unless they share these names.
        if (name != "bass" && name != "pluck") melodic.push_back(n.hz);
    }

    // --- drums
    t << "\nUnpitched samples (length; energy shares below 100 Hz, 150-250 Hz, 2-4 kHz, above "
         "5 kHz, above 10 kHz; spectral centroid)\n";
    for (const s3m::Instrument& in : m.instruments) {
        if (analysis::fundamental(in).pitched || in.length() == 0) continue;
        // Picks the smallest power of two that holds the whole sample, so one transform covers it:
        // a length of 5000 gives 8192.
        size_t n = 1;
        while (n < in.length()) n *= 2;
        const Fft fft(n);
        // The window is all ones, that is, no taper. A tapered window would suppress the attack,
        // which sits at the very start of a drum sample.
        const std::vector<double> p = power(fft, std::vector<double>(n, 1.0), in.data, 0);
        double total = 0, centroid = 0;
        // The bands do not add up to the whole: 100-150 Hz and 250-2000 Hz belong to none, and
        // what lies above 10 kHz is counted in band[3] and again in band[4].
        std::array<double, 5> band{};
        // Starts at bin 1 to leave out the constant offset. Bin k lies at k * c4_speed / n Hz;
        // with c4_speed 22050 and n 8192, bin 100 is about 269 Hz.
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
        // A silent sample has no energy to divide by, so it gets no line.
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
    // The check is needed because max_element on an empty list returns the end iterator, which
    // must not be dereferenced.
    if (!cents.empty())
        t << ", depth at the played pitch: median " << fixed(analysis::median(cents), 1)
          << " cents, p90 " << fixed(analysis::percentile(cents, 90), 1) << ", max "
          << fixed(*std::max_element(cents.begin(), cents.end()), 1);
    t << "\n";
    {
        // The key joins the command letter and the depth, so twelve H cells of depth 4 print as
        // H4x12. Keys sort as text, which puts H10 before H4.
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
            // `notes` has kTimelineEnd entries, so rows of later orders must be skipped before it
            // is indexed.
            if (r.order >= kTimelineEnd) continue;
            const s3m::Pattern& p = m.patterns[static_cast<size_t>(r.pattern)];
            for (int c = 0; c < p.channels(); ++c) {
                const s3m::Cell& cell = p.at(r.row, c);
                // Commands are stored from 1 for A, with 0 for none: 8 becomes 'A' + 8 - 1 = 'H'.
                if (cell.command) ++commands[static_cast<char>('A' + cell.command - 1)];
                // S3M uses values from 0x80 up for a note cut and for an empty note field, so this
                // test keeps real notes alone.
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
    // The two renderers report failure differently: this one throws, while render_xmp fills in
    // `error`.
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
    // The per-second figures come first, because figures_of here, and span_of and finer_of further
    // down, work from them.
    for (int i = 0; i < 2; ++i) {
        secs[i] = seconds_of(renders[i]);
        fig[i] = figures_of(renders[i], secs[i], w);
    }

    t << "\nFigures (renders at 44,100 Hz, 16-bit stereo, no dither: " << renders[0].player << " "
      << renders[0].version << ", 8-tap filter; " << renders[1].player << " " << renders[1].version
      << ", spline)\n";
    // Prints one line of the comparison table. The aim is plain text: nothing compares a figure
    // with it, and a missed aim does not change the return value. "(pattern)" in the second column
    // marks a figure taken from the module's data, which is the same for both players.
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
    // The five shares run from low to high frequency. The energy above 16 kHz is a separate figure
    // that lies within share[4], so it must not be added to them.
    row("energy below 120 Hz", pct(fig[0].share[0]), pct(fig[1].share[0]), "");
    row("energy 120-300 Hz (body)", pct(fig[0].share[1]), pct(fig[1].share[1]), ">= 12 %");
    row("energy 300 Hz-4 kHz", pct(fig[0].share[2]), pct(fig[1].share[2]), "");
    row("energy 4-10 kHz", pct(fig[0].share[3]), pct(fig[1].share[3]), "");
    row("energy above 10 kHz", pct(fig[0].share[4]), pct(fig[1].share[4]), "<= 0.7 %");
    row("energy above 16 kHz", pct(fig[0].above16k), pct(fig[1].above16k), "");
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
    // Frames divided by the rate give the seconds actually rendered, as opposed to the duration
    // the player states in the row above.
    row("length rendered", fixed(static_cast<double>(renders[0].left.size()) / kRate, 2) + " s",
        fixed(static_cast<double>(renders[1].left.size()) / kRate, 2) + " s", "equal");
    row("order 22 reached", fixed(renders[0].order22, 2) + " s",
        fixed(renders[1].order22, 2) + " s", "168.96 s");

    // --- sections
    t << "\nSections (libopenmpt; libxmp in brackets): RMS, left minus right RMS, correlation "
         "median and lowest, body 120-300 Hz, above 10 kHz\n";
    // A section covers the orders from `first` up to but not including `end`. When `end` is the
    // number of orders there is no start to look up, so the walk's length closes the section.
    for (const Section& s : kSections) {
        const double a = w.order_start(s.first);
        const double b =
            s.end < static_cast<int>(m.orders.size()) ? w.order_start(s.end) : w.length;
        // A section whose start or end has a negative time is left out; another module need not
        // have the orders that kSections names.
        if (a < 0 || b < 0) continue;
        t << "  " << std::left << std::setw(7) << s.name << std::right << " orders " << std::setw(2)
          << s.first << "-" << std::setw(2) << s.end - 1 << ":";
        // Both players must be at the silence floor for this short line. Level balance,
        // correlation and band shares would say nothing about silence.
        if (rms_db(renders[0], frame_at(a), frame_at(b)) <= kSilence &&
            rms_db(renders[1], frame_at(a), frame_at(b)) <= kSilence) {
            t << " digital silence in both players\n";
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            const Render& r = renders[i];
            const Span sp = span_of(secs[i], a, b);
            // Positive means the left channel is louder: -20.0 dB left and -21.5 dB right give
            // +1.5 dB.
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

    // --- finer figures
    const std::vector<std::vector<analysis::Tone>> tones = analysis::sounding(m, w);
    const std::vector<int> lead = analysis::lead_channels(tones, w, kTimelineEnd);
    Finer finer[2];
    for (int i = 0; i < 2; ++i)
        finer[i] = finer_of(bytes, renders[i], secs[i], w, tones, lead, m.channel_count());
    t << "\nFiner figures (each channel also rendered alone in each player)\n";
    row("figure", "libopenmpt", "libxmp", "aim");
    row("lead over the rest, median of orders 2-21", fixed(finer[0].lead_median, 1) + " dB",
        fixed(finer[1].lead_median, 1) + " dB", "<= -8 dB");
    {
        // Looks for the maximum from order 2 on, the same range as the median above. Starting from
        // kSilence lets any order with a higher figure replace it.
        double worst[2] = {kSilence, kSilence};
        for (int i = 0; i < 2; ++i)
            for (int o = 2; o < kTimelineEnd; ++o)
                worst[i] = std::max(worst[i], finer[i].lead_by_order[static_cast<size_t>(o)]);
        row("  the loudest order's", fixed(worst[0], 1) + " dB", fixed(worst[1], 1) + " dB",
            "<= -6 dB");
    }
    row("spectral flatness 1-5 kHz, median", fixed(finer[0].flatness, 3),
        fixed(finer[1].flatness, 3), ">= 0.13");
    row("whole-tone colour (M2, m7, M9)", pct(finer[0].intervals.whole_tone),
        pct(finer[1].intervals.whole_tone), ">= 6 %");
    row("harsh clashes (m2, M7, m9, tritone)", pct(finer[0].intervals.harsh),
        pct(finer[1].intervals.harsh), "<= 2.7 %");
    row("distinct 16-row drum bars", pct(analysis::distinct_drum_bars(m, w)), "(pattern)",
        ">= 40 %");
    row("lead intervals of 5 semitones or more", pct(analysis::lead_leap_share(m, w, lead)),
        "(pattern)", ">= 20 %");
    row("loudness range (EBU R128 LRA)", fixed(finer[0].loudness_range, 1) + " LU",
        fixed(finer[1].loudness_range, 1) + " LU", ">= 4 LU");
    row("clicks", std::to_string(finer[0].clicks.size()), std::to_string(finer[1].clicks.size()),
        "0");
    {
        // Player agreement: each row's level difference (libopenmpt minus libxmp) against
        // the song-wide offset, the median over the rows where both sound.
        std::vector<double> diff(w.rows.size(), kSilence), sounding;
        for (size_t r = 0; r < w.rows.size(); ++r) {
            const double a = finer[0].levels.mix[r], b = finer[1].levels.mix[r];
            // The assignment inside the call stores the difference in both lists. The test above
            // it keeps a zero level out of the logarithm.
            if (a > 0 && b > 0) sounding.push_back(diff[r] = db(a) - db(b));
        }
        const double offset = analysis::median(sounding);
        double order0 = 0, song = 0;
        for (size_t r = 0; r < w.rows.size(); ++r) {
            // The exact comparison is sound because the marker was stored unchanged. A row 0.3 dB
            // apart against an offset of -0.5 dB counts as 0.8 dB off.
            if (diff[r] == kSilence || w.rows[r].order >= kTimelineEnd) continue;
            const double d = std::fabs(diff[r] - offset);
            song = std::max(song, d);
            if (w.rows[r].order == 0) order0 = std::max(order0, d);
        }
        row("players: song-wide row offset", fixed(offset, 2) + " dB", "", "");
        row("  a row of order 0 off it, at most", fixed(order0, 2) + " dB", "", "<= 1 dB");
        row("  a row of orders 0-21 off it, at most", fixed(song, 2) + " dB", "", "");
        std::string step[2];
        // Compares two neighbouring rows, the last of order 0 and the first of order 1, within one
        // player. A positive step means order 1 begins louder.
        for (int i = 0; i < 2; ++i) {
            double last = 0, first = 0;
            for (size_t r = 0; r < w.rows.size(); ++r) {
                if (w.rows[r].order == 0 && w.rows[r].row == 63) last = finer[i].levels.mix[r];
                if (w.rows[r].order == 1 && w.rows[r].row == 0) first = finer[i].levels.mix[r];
            }
            step[i] = fixed(db(first) - db(last), 2) + " dB";
        }
        row("  the step from order 0 row 63 into order 1", step[0], step[1], "<= 3 dB");
    }
    t << "  lead channel by order:";
    for (int o = 0; o < kTimelineEnd; ++o) t << " " << lead[static_cast<size_t>(o)];
    t << "\n";
    for (int i = 0; i < 2; ++i) {
        t << "  lead over the rest by order (" << renders[i].player << ", dB):";
        // An order whose figure is still at the silence floor prints as a dash, which keeps the
        // columns in step with the order numbers.
        for (int o = 0; o < kTimelineEnd; ++o)
            t << " "
              << (finer[i].lead_by_order[static_cast<size_t>(o)] == kSilence
                      ? std::string("-")
                      : fixed(finer[i].lead_by_order[static_cast<size_t>(o)], 1));
        t << "\n";
    }
    for (int i = 0; i < 2; ++i) {
        t << "  clicks (" << renders[i].player << ", order:row channel):";
        // At most 24 clicks are listed, so 30 would show 24 and then " ..."; the table above has
        // the full number.
        const size_t shown = std::min<size_t>(finer[i].clicks.size(), 24);
        for (size_t k = 0; k < shown; ++k)
            t << " " << finer[i].clicks[k].order << ":" << finer[i].clicks[k].row << " c"
              << finer[i].clicks[k].channel;
        if (shown < finer[i].clicks.size()) t << " ...";
        t << "\n";
    }
    t << "  RMS by channel alone over orders 0-21 (libopenmpt, dBFS):";
    for (int ch = 0; ch < m.channel_count(); ++ch) {
        // Averages squares, not levels, because energy is what adds up: rows at 0.3 and 0.4 give
        // sqrt((0.09 + 0.16) / 2) = 0.354, not 0.35. Each played row weighs the same. The divisor
        // is held at 1 or more for a walk with no row in range.
        double s = 0;
        size_t n = 0;
        for (size_t r = 0; r < w.rows.size(); ++r)
            if (w.rows[r].order < kTimelineEnd)
                s += finer[0].levels.alone[r][static_cast<size_t>(ch)] *
                     finer[0].levels.alone[r][static_cast<size_t>(ch)],
                    ++n;
        t << " " << ch << "="
          << fixed(db(std::sqrt(s / static_cast<double>(std::max<size_t>(n, 1)))), 1);
    }
    t << "\n";

    // --- spectrograms
    // White lines where the sections turn, and where the last order fades.
    const std::vector<int> turns = {timeline::kGroove.order,      timeline::kDarkTheme.order,
                                    timeline::kBridge.order,      timeline::kClimax.order,
                                    timeline::kFinalClimax.order, timeline::kFinalOrder.order,
                                    timeline::kTail.order};
    std::vector<std::string> files;
    const Render& r = renders[0];
    // 5292 frames at 44,100 Hz are 0.12 s, one row, and the 882 used for the sections is a sixth
    // of that, one tick of 0.02 s. Both are fixed, so in a module with another speed or tempo the
    // columns no longer match its rows and ticks.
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
        // The number is the position in kSections plus one, so a skipped section leaves a gap and
        // the other files keep their names.
        const std::string name = std::to_string(i + 1) + "-" + s.name + ".png";
        // A failure here takes report.txt away, but the pictures already written stay in the
        // folder.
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

    // The stream is tested after close, because a full disk may show up only when the buffered
    // text is flushed.
    report << t.str();
    report.close();
    if (!report) {
        error = "cannot write " + dir + "/report.txt";
        return false;
    }
    // Set only once the file is known to be complete; from here on the guard leaves it in place.
    unfinished.done = true;
    out << t.str();
    return true;
}

} // namespace soundtrack
