// The arrangement of the Velmaron soundtrack, order by order. Speed 6 at tempo 125: a row is
// 0.12 s, a bar 16 rows, an order four bars (7.68 s).
//
//   orders  0-3   intro in A minor, Am F C G: pads out of near silence, bell, arpeggio, drums
//                 building to a snare roll and a reverse cymbal into order 4
//   orders  4-7   groove: four-on-the-floor, octave bass, the main theme on the lead
//   orders  8-11  darker second theme in D minor, Dm Bb Gm A: choir, hollow lead, a breakbeat
//                 that starts at order 8 row 16, thinning out at the end of order 11
//   orders 12-13  bridge: bell melody without drums, then a build on F#
//   orders 14-17  climax in B minor: the main theme a tone higher, harmony from order 16
//   orders 18-21  final climax: the second theme in B minor, a crash, stab and kick on rows
//                 0, 16, 32 and 48 of every order, a fade to silence over order 21
//   orders 22-23  silence; order 23 jumps to itself, so the song never comes back loud
#include "compose.h"

#include "instruments.h"
#include "score.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace soundtrack {

namespace {

enum Channel : int {
    kChKick,
    kChSnare, // snare and toms
    kChHat,
    kChPerc, // crash and reverse crash
    kChBass,
    kChPad1,
    kChPad2,
    kChPad3,
    kChLead,
    kChLeadEcho, // the lead, three rows later and softer
    kChArp,
    kChArpEcho, // the arpeggio's echo up to order 13, the clap from order 14
    kChStab,
    kChAux, // harmony and doubling voices
};
static_assert(kChAux + 1 == kChannels);

// Default panning 0..15 per channel: rhythm in the middle, pads wide, echoes opposite.
constexpr std::array<uint8_t, kChannels> kPan = {8, 7, 10, 5, 8, 2, 8, 13, 6, 11, 11, 4, 7, 9};

// Mix trims in percent, applied to the volumes written below: the balance between the parts.
constexpr int kBassTrim = 74;
constexpr int kArpTrim = 220;
constexpr int kPadTrim = 110;
constexpr int kMelodyTrim = 106;

constexpr int kOrders = kTimelineOrders + 2; // plus the silent tail: an even count, no padding

// One chord per bar, four bars per order.
constexpr std::array<std::string_view, kTimelineOrders> kProgression = {
    "Am F C G",   "Am F C G",   "Am F C G",   "Am F C G",   // intro
    "Am F C G",   "Am F G E",   "Am F C G",   "F G A A",    // groove
    "Dm Bb Gm A", "Dm Bb Gm A", "Dm Bb Gm A", "Dm Bb Gm A", // dark theme
    "Bb C Am Dm", "G A F# F#",                              // bridge
    "Bm G D A",   "Bm G A F#",  "Bm G D A",   "G A B B",    // climax
    "Bm G Em F#", "Bm G Em F#", "Bm G Em F#", "Bm G F# Bm", // final climax
};

// The main theme over Am F C G | Am F G E, and its answer over Am F C G | F G A A.
constexpr std::string_view kThemeA1 =
    "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6:8 | g5:6 a5:2 c6:4 g6:4 | f6:3 e6:3 d6:2 b5:4 g5:4 |"
    "a5:6 b5:2 c6:4 e6:4 | f6:3 e6:3 c6:2 a5:8 | b5:3 c6:3 d6:2 g6:4 f6:4 | e6:8 d6:2 c6:2 b5:4";
constexpr std::string_view kThemeA2 = "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6:6 d6:2 |"
                                      "e6:6 g6:2 e6:4 c6:4 | d6:3 b5:3 g5:2 b5:4 d6:4 |"
                                      "f6:6 e6:2 c6:4 a5:4 | d6:6 e6:2 d6:4 b5:4 |"
                                      "c#6:8 e6:4 a6:4 | a6:12 r:4";

// The second theme over Dm Bb Gm A, twice; then its variation.
constexpr std::string_view kThemeB1 =
    "a5:12 g5:2 f5:2 | f5:6 g5:2 f5:4 d5:4 | g5:6 a5:2 bb5:4 d6:4 | c#6:8 a5:4 e5:4 |"
    "a5:12 g5:2 f5:2 | f5:6 g5:2 f5:4 d5:4 | bb5:6 a5:2 g5:4 bb5:4 | a5:14 r:2";
constexpr std::string_view kThemeB2 =
    "d6:12 e6:2 f6:2 | f6:6 d6:2 bb5:8 | g6:6 f6:2 d6:4 bb5:4 | a5:4 c#6:4 e6:4 g6:4 |"
    "f6:12 e6:2 d6:2 | d6:6 c6:2 bb5:8 | g5:3 bb5:3 d6:2 g6:8 | e6:4 c#6:4 a5:6 r:2";
// The last order's own ending over Bm G F# Bm, in B minor.
constexpr std::string_view kFinale =
    "d6:12 c#6:2 b5:2 | b5:6 a5:2 g5:8 | f#5:3 a#5:3 c#6:2 f#6:8 | f#6:4 d6:4 b5:8";

// Intro bell calls, and the bridge's bell melody over Bb C Am Dm | G A.
constexpr std::string_view kIntroBell0 = "r:16 | e6:8 a5:8 | c6:8 e6:8 | d6:8 b5:8";
constexpr std::string_view kIntroBell1 =
    "e6:6 d6:2 c6:4 a5:4 | c6:6 a5:2 f5:8 | g5:6 c6:2 e6:4 g6:4 | f6:6 e6:2 d6:8";
constexpr std::string_view kIntroBell2 =
    "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6:8 | g5:6 a5:2 c6:4 g6:4 | f6:3 e6:3 d6:2 b5:8";
constexpr std::string_view kIntroBell3 =
    "a5:6 b5:2 c6:4 e6:4 | f6:3 e6:3 c6:2 a5:8 | g5:6 a5:2 c6:4 e6:4 | r:16";
constexpr std::string_view kBridgeBell =
    "f5:2 bb5:2 d6:2 f6:10 | e6:2 c6:2 g5:2 e6:10 | e6:2 c6:2 a5:2 c6:4 e6:6 | f6:6 e6:2 d6:8 |"
    "d6:2 b5:2 g5:2 d6:10 | c#6:2 e6:2 a6:2 e6:10";
constexpr std::string_view kBuildLead = "a#5:8 c#6:8 | f#6:16";

// Drum hits: one character a row, '.' for none.
struct Hit {
    int instrument = 0;
    int volume = 0;
    int pitch = 48;
};

Hit kick_hit(char c) {
    switch (c) {
    case 'X':
        return {kKick, 56};
    case 'x':
        return {kKick, 48};
    case 'o':
        return {kKick, 34};
    default:
        return {};
    }
}

Hit snare_hit(char c) {
    switch (c) {
    case 'X':
        return {kSnare, 60};
    case 'x':
        return {kSnare, 50};
    case 'o':
        return {kSnare, 22};
    case 'H':
        return {kTom, 54, 55}; // high tom on G-4
    case 'M':
        return {kTom, 56, 51}; // mid tom on D#-4
    case 'L':
        return {kTom, 58, 46}; // low tom on A#-3
    default:
        return {};
    }
}

Hit hat_hit(char c) {
    switch (c) {
    case 'c':
        return {kHatClosed, 28};
    case 'C':
        return {kHatClosed, 38};
    case 'o':
        return {kHatOpen, 22};
    case 'O':
        return {kHatOpen, 32};
    default:
        return {};
    }
}

Hit clap_hit(char c) {
    switch (c) {
    case 'x':
        return {kClap, 56};
    case 'X':
        return {kClap, 62};
    default:
        return {};
    }
}

class Composer {
  public:
    Composer() : song_(kOrders, kChannels) {
        for (std::string_view p : kProgression) {
            std::vector<Chord> bars = parse_progression(p);
            if (bars.size() != 4) throw std::logic_error("an order needs four chords");
            chords_.insert(chords_.end(), bars.begin(), bars.end());
        }
        // A melody that is a row too long or short would shift everything after it.
        const std::array<std::pair<std::string_view, int>, 11> lengths = {{{kThemeA1, 128},
                                                                           {kThemeA2, 128},
                                                                           {kThemeB1, 128},
                                                                           {kThemeB2, 128},
                                                                           {kFinale, 64},
                                                                           {kIntroBell0, 64},
                                                                           {kIntroBell1, 64},
                                                                           {kIntroBell2, 64},
                                                                           {kIntroBell3, 64},
                                                                           {kBridgeBell, 96},
                                                                           {kBuildLead, 32}}};
        for (const auto& [text, rows] : lengths)
            if (melody_length(parse_melody(text)) != rows)
                throw std::logic_error("melody of the wrong length: " +
                                       std::string(text.substr(0, 20)));
    }

    s3m::Module build() {
        intro();
        groove();
        dark();
        bridge();
        climax();
        finale();
        echo(kChLead, kChLeadEcho, 0, kTimelineOrders, 3, 42);
        echo(kChArp, kChArpEcho, 0, 14, 3, 50);
        fades();
        tail();
        return module();
    }

  private:
    Song song_;
    std::vector<Chord> chords_; // one per bar
    std::array<int, 3> voicing_{};
    std::array<int, 3> pad_sounding_{-1, -1, -1};

    const Chord& chord_at(int row) const { return chords_[static_cast<size_t>(row / kRowsPerBar)]; }

    // --- building blocks ----------------------------------------------------------------------

    void hits(int start, int channel, std::string_view pattern, Hit (*map)(char),
              int volume_offset = 0) {
        int r = start;
        for (char c : pattern) {
            if (c == ' ' || c == '|') continue;
            const Hit h = map(c);
            if (h.instrument)
                song_.note(r, channel, h.pitch, h.instrument, h.volume + volume_offset);
            ++r;
        }
    }

    // The same 16-row drum bar in every bar of orders [first, last].
    void beat(int first, int last, std::string_view kick, std::string_view snare,
              std::string_view hat) {
        for (int o = first; o <= last; ++o)
            for (int b = 0; b < 4; ++b) {
                const int r = pos(o, b * kRowsPerBar);
                if (!kick.empty()) hits(r, kChKick, kick, kick_hit);
                if (!snare.empty()) hits(r, kChSnare, snare, snare_hit);
                if (!hat.empty()) hits(r, kChHat, hat, hat_hit);
            }
    }

    // A snare roll from `start` for `rows` rows, one hit every `step` rows, growing louder.
    void roll(int start, int rows, int step, int from_volume, int to_volume) {
        for (int i = 0; i < rows; i += step)
            song_.note(start + i, kChSnare, 48, kSnare,
                       from_volume + (to_volume - from_volume) * i / std::max(1, rows - step));
    }

    // Bass pattern, one character a row: R root, O octave, F fifth, f fifth below; lower case
    // r/o softer; '-' holds; '.' releases. The root lies between E-1 and D#-2.
    void bass(int start, int end, std::string_view bar_pattern, int volume) {
        std::string pattern;
        for (char c : bar_pattern)
            if (c != ' ' && c != '|') pattern.push_back(c);
        for (int r = start; r < end; ++r) {
            const char c =
                pattern[static_cast<size_t>((r - start) % static_cast<int>(pattern.size()))];
            const int root = root_in(chord_at(r), 16);
            int pitch = -1, v = volume;
            switch (c) {
            case 'R':
                pitch = root;
                break;
            case 'r':
                pitch = root, v = volume * 3 / 4;
                break;
            case 'O':
                pitch = root + 12;
                break;
            case 'o':
                pitch = root + 12, v = volume * 3 / 4;
                break;
            case 'F':
                pitch = root + 7;
                break;
            case 'f':
                pitch = root - 5;
                break;
            case '.':
                song_.effect(r, kChBass, 'D', 0x0C);
                break;
            default:
                break;
            }
            if (pitch >= 0) song_.note(r, kChBass, pitch, kBass, v * kBassTrim / 100);
        }
    }

    // Sustained chords on the three pad channels, one chord per bar, in rows [start, end).
    // Voices whose pitch stays from one chord to the next keep sounding.
    void pads(int start, int end, int instrument, int volume, int low = 52, int high = 69) {
        pad_sounding_ = {-1, -1, -1};
        for (int r = start; r < end; r += kRowsPerBar) {
            voicing_ = voice_chord(chord_at(r), voicing_, low, high);
            for (int v = 0; v < 3; ++v) {
                const int pitch = voicing_[static_cast<size_t>(v)];
                if (pad_sounding_[static_cast<size_t>(v)] == pitch) continue;
                song_.note(r, kChPad1 + v, pitch, instrument, volume * kPadTrim / 100);
                pad_sounding_[static_cast<size_t>(v)] = pitch;
            }
        }
    }

    void pad_release(int row) {
        for (int v = 0; v < 3; ++v) song_.effect(row, kChPad1 + v, 'D', 0x04);
        pad_sounding_ = {-1, -1, -1};
    }

    // Arpeggio figures over four chord tones, lowest first.
    using Figure = std::array<int, 8>;
    static constexpr Figure kRolling = {0, 1, 2, 3, 2, 1, 2, 3};
    static constexpr Figure kBroken = {0, 2, 1, 3, 0, 2, 1, 3};
    static constexpr Figure kRising = {0, 1, 2, 3, 0, 1, 2, 3};

    // Arpeggio on the pluck over the chord of each row: `step` rows a note, a figure over four
    // chord tones from `low`; louder on the beat. Volume ramps from `v0` to `v1`.
    void arp(int start, int end, int step, int v0, int v1, int low = 60,
             const Figure& shape = kRolling) {
        for (int r = start; r < end; r += step) {
            const std::vector<int> tones = chord_tones_from(chord_at(r), low, 4);
            const int i = ((r - start) / step) % static_cast<int>(shape.size());
            const int v = v0 + (v1 - v0) * (r - start) / std::max(1, end - start);
            song_.note(r, kChArp, tones[static_cast<size_t>(shape[static_cast<size_t>(i)])], kPluck,
                       (r % 4 == 0 ? v + 4 : v) * kArpTrim / 100);
        }
    }

    // A melody from the notation, transposed; long notes get a delayed vibrato, rests release.
    void melody(int start, int channel, int instrument, std::string_view text, int transpose,
                int volume, bool vibrato = true) {
        const std::vector<MelodyNote> notes = parse_melody(text);
        for (size_t i = 0; i < notes.size(); ++i) {
            const MelodyNote& n = notes[i];
            const int r = start + n.start;
            if (n.pitch < 0) {
                if (i == 0 || notes[i - 1].pitch < 0) continue;
                song_.effect(r, channel, 'D', 0x0C);
                if (n.length > 1) song_.cut(r + 1, channel);
                continue;
            }
            song_.note(r, channel, n.pitch + transpose, instrument, volume * kMelodyTrim / 100);
            if (vibrato && n.length >= 6)
                for (int k = 3; k < n.length; ++k) song_.effect(r + k, channel, 'H', 0x42);
        }
    }

    // A second voice under a melody: the highest tone of the bar's chord at least a minor
    // third below each melody note.
    void harmony(int start, int channel, int instrument, std::string_view text, int transpose,
                 int volume) {
        for (const MelodyNote& n : parse_melody(text)) {
            const int r = start + n.start;
            if (n.pitch < 0) {
                song_.effect(r, channel, 'D', 0x0C);
                continue;
            }
            const int top = n.pitch + transpose - 3;
            const std::vector<int> tones = chord_tones_from(chord_at(r), top - 12, 4);
            int h = tones.front();
            for (int t : tones)
                if (t <= top) h = t;
            song_.note(r, channel, h, instrument, volume * kMelodyTrim / 100);
            if (n.length >= 6)
                for (int k = 3; k < n.length; ++k) song_.effect(r + k, channel, 'H', 0x42);
        }
    }

    // A power-chord stab on the bar's root, between B-3 and A#-4.
    void stab(int row, int volume) {
        song_.note(row, kChStab, root_in(chord_at(row), 47), kStab, volume);
    }
    void crash(int row, int volume = 48) { song_.note(row, kChPerc, 48, kCrash, volume); }
    // Swells for 16 rows into `downbeat`.
    void reverse_crash(int downbeat, int volume = 40) {
        song_.note(downbeat - kRowsPerBar, kChPerc, 48, kReverseCrash, volume);
    }

    // --- the sections -------------------------------------------------------------------------

    void intro() {
        pads(pos(0), pos(4), kPad, 24);
        melody(pos(0), kChLead, kBell, kIntroBell0, 0, 34, false);
        melody(pos(1), kChLead, kBell, kIntroBell1, 0, 38, false);
        melody(pos(2), kChLead, kBell, kIntroBell2, 0, 40, false);
        melody(pos(3), kChLead, kBell, kIntroBell3, 0, 42, false);

        arp(pos(1), pos(2), 1, 8, 16);
        arp(pos(2), pos(4), 1, 16, 18);
        bass(pos(1), pos(2), "R---------------", 34);
        bass(pos(2), pos(3), "R-R-R-R-R-R-R-O-", 38);
        bass(pos(3), pos(3, 48), "r-O-r-O-r-O-r-O-", 42);
        bass(pos(3, 48), pos(4), "R-R-R-R-RRRRRRRR", 44);

        beat(2, 2, "x.......x.......", "", "..c...c...c...c.");
        for (int b = 0; b < 3; ++b) {
            hits(pos(3, b * 16), kChKick, "x...x...x...x...", kick_hit);
            hits(pos(3, b * 16), kChHat, b < 2 ? "..c...c...c...c." : "c.c.c.c.c.c.c.c.", hat_hit);
        }
        hits(pos(3), kChSnare, "....x.......x.......o.......x...", snare_hit, -10);
        roll(pos(3, 32), 16, 2, 20, 32);
        roll(pos(3, 48), 16, 1, 24, 50);
        hits(pos(3, 48), kChHat, "c.c.c.c.c.c.c.c.", hat_hit);
        reverse_crash(pos(4), 34);
    }

    void groove() {
        const std::string_view kick = "x...x...x...x...";
        const std::string_view snare = "....x.......x...";
        const std::string_view hat = "c.O.c.O.c.O.c.Oc";
        beat(4, 7, kick, snare, hat);
        pads(pos(4), pos(8), kPad, 17);
        arp(pos(4), pos(8), 1, 13, 13);
        for (int o = 4; o < 8; ++o) {
            bass(pos(o), pos(o, 48), "r-O-r-O-r-O-r-O-", 46);
            bass(pos(o, 48), pos(o + 1), o % 2 ? "r-O-r-O-r-OoR-O-" : "r-O-r-O-r-O-RRO-", 46);
        }
        melody(pos(4), kChLead, kLead, kThemeA1, 0, 40);
        melody(pos(6), kChLead, kLead, kThemeA2, 0, 42);
        crash(pos(4), 50);
        stab(pos(4), 44);
        crash(pos(6), 44);
        stab(pos(6), 38);
        // Fill into the answer, and a tom run out of the section.
        hits(pos(5, 48), kChSnare, "....x.......xxXX", snare_hit);
        hits(pos(7, 48), kChSnare, "X..x..H.H.M.M.LL", snare_hit);
        hits(pos(7, 48), kChKick, "x.....x...x.....", kick_hit);
        hits(pos(7, 48), kChHat, "c.O.c.O.........", hat_hit);
        pad_release(pos(7, 60));
        reverse_crash(pos(8), 38);
    }

    void dark() {
        // Order 8 opens on an impact; the breakbeat starts at row 16.
        crash(pos(8), 48);
        stab(pos(8), 42);
        song_.note(pos(8), kChKick, 48, kKick, 56);
        pads(pos(8), pos(12), kChoir, 17, 48, 64);
        bass(pos(8), pos(8, 16), "R---------------", 48);
        const std::string_view kick = "x.....x...x.....";
        const std::string_view kick_turn = "x.....x.x.x..x..";
        const std::string_view snare = "....x.......x..o";
        const std::string_view snare_turn = "....x..o....x.xx";
        const std::string_view hat = "C.cc.cCcc.cC.ccO";
        for (int o = 8; o < 12; ++o)
            for (int b = (o == 8 ? 1 : 0); b < 4; ++b) {
                const int r = pos(o, b * 16);
                if (o == 11 && b == 3) break;
                hits(r, kChKick, b == 3 ? kick_turn : kick, kick_hit);
                hits(r, kChSnare, b == 3 ? snare_turn : snare, snare_hit);
                hits(r, kChHat, hat, hat_hit);
                bass(r, r + 16, b == 3 ? "R.RrR.RrO.RrO.OO" : "R.RrR.RrR.RrO.Rr", 46);
            }
        arp(pos(8, 16), pos(11, 48), 1, 13, 16, 62, kBroken);
        arp(pos(11, 48), pos(12), 1, 15, 6, 62, kBroken);
        melody(pos(8), kChLead, kDarkLead, kThemeB1, 0, 44);
        melody(pos(10), kChLead, kDarkLead, kThemeB2, 0, 44);
        crash(pos(10), 44);
        // The section thins out: one last hit, then the bass and choir carry over.
        song_.note(pos(11, 48), kChKick, 48, kKick, 56);
        crash(pos(11, 48), 36);
        bass(pos(11, 48), pos(12), "R---------------", 40);
    }

    void bridge() {
        pads(pos(12), pos(14), kPad, 22);
        melody(pos(12), kChLead, kBell, kBridgeBell, 0, 44, false);
        arp(pos(12), pos(13), 2, 12, 16, 60);
        arp(pos(13), pos(14), 1, 16, 26, 60);
        bass(pos(12), pos(13, 32), "R---------------", 36);
        bass(pos(13, 32), pos(13, 48), "R-R-R-R-R-R-R-R-", 42);
        bass(pos(13, 48), pos(14), "RRRRRRRRRRRRRRRR", 44);
        // The build: kick, hats, then a snare roll; the lead rises on F#.
        hits(pos(13), kChKick, "o...o...o...o...o...o...o...o...x...x...x...x...x.x.x.x.x.x.x.x.",
             kick_hit);
        hits(pos(13, 16), kChHat, "..c...c...c...c.c.c.c.c.c.c.c.c.cccccccccccccccc", hat_hit);
        hits(pos(13, 16), kChSnare, "....o.......o...", snare_hit);
        roll(pos(13, 32), 16, 2, 26, 42);
        roll(pos(13, 48), 16, 1, 34, 62);
        melody(pos(13, 32), kChLead, kLead, kBuildLead, 0, 30, false);
        for (int k = 0; k < 32; ++k) song_.volume(pos(13, 32 + k), kChLead, 26 + k * 18 / 31);
        reverse_crash(pos(14), 44);
    }

    void climax_beat(int first, int last) {
        beat(first, last, "x...x...x...x...", "....x.......x...", "c.O.c.O.c.O.c.Oc");
        for (int o = first; o <= last; ++o)
            for (int b = 0; b < 4; ++b)
                hits(pos(o, b * 16), kChArpEcho, "....x.......x...", clap_hit);
    }

    void climax() {
        climax_beat(14, 17);
        pads(pos(14), pos(18), kPad, 18);
        arp(pos(14), pos(18), 1, 16, 16, 62, kRising);
        for (int o = 14; o < 18; ++o) {
            bass(pos(o), pos(o, 48), "r-O-r-O-r-O-r-O-", 48);
            bass(pos(o, 48), pos(o + 1), "r-O-r-O-r-O-O-R-", 48);
        }
        melody(pos(14), kChLead, kLead, kThemeA1, 2, 44);
        melody(pos(16), kChLead, kLead, kThemeA2, 2, 46);
        harmony(pos(16), kChAux, kLead, kThemeA2, 2, 24);
        for (int o : {14, 16, 17}) {
            crash(pos(o), 50);
            stab(pos(o), 44);
        }
        hits(pos(15, 48), kChSnare, "....x.......xxXX", snare_hit);
        hits(pos(17, 48), kChSnare, "....x...x.x.XXXX", snare_hit);
        reverse_crash(pos(18), 40);
    }

    void finale() {
        for (int o = 18; o < 22; ++o)
            for (int b = 0; b < 4; ++b) {
                const int r = pos(o, b * 16);
                hits(r, kChKick, "X...x...x...x...", kick_hit);
                hits(r, kChSnare, "....x.......x...", snare_hit);
                hits(r, kChHat, "c.O.c.O.c.O.c.Oc", hat_hit);
                hits(r, kChArpEcho, "....x.......x...", clap_hit);
                crash(r, 50);
                stab(r, 48);
                bass(r, r + 16, b == 3 ? "r-O-r-O-r-O-O-R-" : "r-O-r-O-r-O-r-O-", 48);
            }
        pads(pos(18), pos(22), kChoir, 17, 48, 64);
        arp(pos(18), pos(22), 1, 16, 16, 62, kRising);
        melody(pos(18), kChLead, kLead, kThemeB1, 9, 42);
        melody(pos(18), kChAux, kDarkLead, kThemeB1, -3, 26);
        // The variation's first half, then the last order's own ending.
        const std::string_view b2_first = kThemeB2.substr(0, kThemeB2.find("f6:12"));
        melody(pos(20), kChLead, kLead, b2_first, -3, 44);
        melody(pos(20), kChAux, kDarkLead, b2_first, -15, 28);
        melody(pos(21), kChLead, kLead, kFinale, 0, 44);
        melody(pos(21), kChAux, kDarkLead, kFinale, -12, 28);
    }

    // Copies `from` into `to` `delay` rows later at `percent` of the volume: a tape echo.
    void echo(int from, int to, int first_order, int end_order, int delay, int percent) {
        for (int r = pos(first_order); r < pos(end_order); ++r) {
            const s3m::Cell src = song_.at(r, from);
            if (src.empty() || r + delay >= song_.rows()) continue;
            s3m::Cell& dst = song_.at(r + delay, to);
            if (src.note != s3m::kNoNote) {
                dst.note = src.note;
                dst.instrument = src.instrument;
                const int v = src.volume == s3m::kNoVolume ? 64 : src.volume;
                if (src.note != s3m::kNoteCut) dst.volume = static_cast<uint8_t>(v * percent / 100);
            } else if (src.volume != s3m::kNoVolume) {
                dst.volume = static_cast<uint8_t>(src.volume * percent / 100);
            }
            if (src.command == s3m::cmd('H') || src.command == s3m::cmd('D')) {
                dst.command = src.command;
                dst.info = src.info;
            }
        }
    }

    void fades() {
        // Order 0 rises out of near silence; order 21 falls to silence on its last row.
        int last = -1;
        for (int r = 0; r < kRowsPerOrder; ++r) {
            const int v = 4 + 60 * r * r / (63 * 63);
            if (v != last) song_.global(pos(0, r), 'V', v);
            last = v;
        }
        song_.global(pos(1), 'V', 64);
        // 64 * 10^(-36 dB * (r / 63)^1.5 / 20), rounded: gentle at first, -36 dB by row 62, then 0.
        static constexpr std::array<uint8_t, 64> fade = {
            64, 63, 63, 61, 60, 58, 57, 55, 53, 51, 49, 47, 45, 43, 41, 40, 38, 36, 34, 32, 30, 29,
            27, 26, 24, 23, 21, 20, 19, 18, 16, 15, 14, 13, 12, 12, 11, 10, 9,  9,  8,  7,  7,  6,
            6,  5,  5,  4,  4,  4,  3,  3,  3,  3,  2,  2,  2,  2,  2,  1,  1,  1,  1,  0,
        };
        last = -1;
        for (int r = 0; r < kRowsPerOrder; ++r) {
            if (fade[static_cast<size_t>(r)] != last)
                song_.global(pos(21, r), 'V', fade[static_cast<size_t>(r)]);
            last = fade[static_cast<size_t>(r)];
        }
    }

    void tail() {
        const int t = pos(kTimelineOrders);
        song_.clear(t, song_.rows());
        for (int ch = 0; ch < kChannels; ++ch) song_.cut(t, ch);
        song_.global(t, 'V', 0);
        song_.global(pos(kOrders - 1, kRowsPerOrder - 1), 'B', kOrders - 1);
    }

    s3m::Module module() {
        s3m::Module m;
        m.name = "Velmaron";
        m.initial_speed = 6;
        m.initial_tempo = 125;
        m.global_volume = 64;
        m.master_volume = 68;
        m.stereo = true;
        int left = 0, right = 0;
        for (int ch = 0; ch < kChannels; ++ch) {
            const uint8_t pan = kPan[static_cast<size_t>(ch)];
            s3m::Channel c;
            c.setting = static_cast<uint8_t>(pan < 8 ? (left++ % 8) : 8 + (right++ % 8));
            c.pan = pan;
            m.channels.push_back(c);
        }
        m.instruments = make_instruments();
        m.patterns = song_.patterns();
        for (int o = 0; o < kOrders; ++o) m.orders.push_back(static_cast<uint8_t>(o));
        return m;
    }
};

} // namespace

s3m::Module compose() {
    return Composer().build();
}

std::vector<uint8_t> compose_bytes() {
    return s3m::write(compose());
}

} // namespace soundtrack
