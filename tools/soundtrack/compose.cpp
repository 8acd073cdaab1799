// The arrangement of the Velmaron soundtrack, order by order. Speed 6 at tempo 125: a row is
// 0.12 s, a bar 16 rows, an order four bars (7.68 s).
//
//   orders  0-3   intro in A minor, Am F C G: strings out of near silence, bell calls, the
//                 arpeggio in eighths and then sixteenths, drums from order 2, a retriggered
//                 snare roll and a reverse cymbal into order 4
//   orders  4-7   groove: four on the floor, octave bass, the main theme on the lead with its
//                 echo; the arpeggio rests until order 6; a tom fill with pitch slides out
//   orders  8-11  darker second theme in D minor, Dm Bb Gm A: choir, hollow lead, a breakbeat
//                 from order 8 row 16, the arpeggio from order 9; the section thins out at
//                 order 11 row 48 over a diving bass
//   orders 12-13  bridge: bell melody over chip chords (the arpeggio command J), no drums;
//                 then a build on F# with a retriggered snare roll
//   orders 14-17  climax in B minor: the main theme a tone higher over a new counter-melody,
//                 a busier beat with claps, crashes on orders 14, 16 and 17
//   orders 18-21  final climax: the second theme in B minor doubled an octave below, a crash,
//                 stab and kick on rows 0, 16, 32 and 48; the dominant from order 20 row 48,
//                 the final B minor chord struck on order 21 row 16 and held while the song
//                 fades to silence before the order's last row
//   orders 22-23  silence; order 23 jumps to itself, so the song never comes back loud
//
// Register: the melodies sit where leads of the period sit, A-4 to B-5 for the lead, the bell
// and the hollow lead an octave under their old places, the arpeggio from C-4, the strings and
// the choir from G-3; every note stays at or below its instrument's highest_note().
//
// Vibrato is fine vibrato (U), delayed onto notes of eight rows or more, with its depth chosen
// for the note's pitch so that it swings about 22 cents wherever the note lies (fine_depth()).
#include "compose.h"

#include "fixed.h"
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

// Mix trims in percent, applied to the volumes written below: the balance between the parts.
constexpr int kBassTrim = 64;
constexpr int kArpTrim = 200;
constexpr int kPadTrim = 120;
constexpr int kMelodyTrim = 110;

// Vibrato: speed 6 (about 4.7 swings a second), depth about 22 cents at the played pitch.
constexpr int kVibratoSpeed = 6;
constexpr int kVibratoCents = 22;
constexpr int kVibratoFrom = 4;    // rows into a note before the vibrato starts
constexpr int kVibratoMinRows = 8; // shorter notes stay plain
constexpr int kGlideSpeed = 0x05;  // tone portamento: a few semitones in a row or two

constexpr int kOrders = kTimelineOrders + 2; // plus the silent tail: an even count, no padding

// One chord per bar, four bars per order.
constexpr std::array<std::string_view, kTimelineOrders> kProgression = {
    "Am F C G",   "Am F C G",   "Am F C G",   "Am F C G",     // intro
    "Am F C G",   "Am F G E",   "Am F C G",   "F G A A",      // groove
    "Dm Bb Gm A", "Dm Bb Gm A", "Dm Bb Gm A", "Dm Bb Gm A",   // dark theme
    "Bb C Am Dm", "G A F# F#",                                // bridge
    "Bm G D A",   "Bm G A F#",  "Bm G D A",   "G A B B",      // climax
    "Bm G Em F#", "Bm G Em F#", "Bm G Em F#", "F#7 Bm Bm Bm", // final climax and cadence
};

// The main theme over Am F C G | Am F G E, and its answer over Am F C G | F G A A, written an
// octave above where the lead plays them.
constexpr std::string_view kThemeA1 =
    "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6~:8 | g5:6 a5:2 c6:4 g6~:4 | f6:3 e6:3 d6:2 b5:4 g5:4 |"
    "a5:6 b5:2 c6:4 e6:4 | f6:3 e6:3 c6:2 a5:8 | b5:3 c6:3 d6:2 g6:4 f6:4 | e6:8 d6:2 c6:2 b5:4";
constexpr std::string_view kThemeA2 = "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6:6 d6:2 |"
                                      "e6:6 g6:2 e6:4 c6:4 | d6:3 b5:3 g5:2 b5:4 d6:4 |"
                                      "f6:6 e6:2 c6:4 a5:4 | d6:6 e6:2 d6:4 b5:4 |"
                                      "c#6:8 e6:4 a6~:4 | a6:12 r:4";

// The second theme over Dm Bb Gm A, twice; then its variation. Written an octave up too.
constexpr std::string_view kThemeB1 =
    "a5:12 g5:2 f5:2 | f5:6 g5:2 f5:4 d5:4 | g5:6 a5:2 bb5:4 d6~:4 | c#6:8 a5:4 e5:4 |"
    "a5:12 g5:2 f5:2 | f5:6 g5:2 f5:4 d5:4 | bb5:6 a5:2 g5:4 bb5:4 | a5:14 r:2";
constexpr std::string_view kThemeB2 =
    "d6:12 e6:2 f6:2 | f6:6 d6:2 bb5:8 | g6:6 f6:2 d6:4 bb5:4 | a5:4 c#6:4 e6:4 g6:4 |"
    "f6:12 e6:2 d6:2 | d6:6 c6:2 bb5:8 | g5:3 bb5:3 d6:2 g6~:8 | e6:4 c#6:4 a5:6 r:2";
// The last order over F#7 and the held B minor chord, in B minor (written an octave up), and
// the voice under it. The lead's D on row 8 leans on the dominant's C# and resolves to it on
// row 12, so neither the strings (F#7 voices root, third and seventh) nor the voice under it
// sound the C# (or a B against the A#) while the D lasts.
constexpr std::string_view kFinale = "f#6:6 e6:2 d6:4 c#6:4 | b5:48";
constexpr std::string_view kFinaleUnder = "a#5:6 c#6:2 a#5:8 | f#5:48";

// The climax's counter-melody over Bm G D A | Bm G A F# | Bm G D A | G A B B, as it sounds.
constexpr std::string_view kCounter = "f#4:12 e4:4 | d4:12 b3:4 | a3:8 d4:8 | c#4:12 e4:4 |"
                                      "d4:12 f#4:4 | g4:8 d4:8 | e4:8 c#4:8 | a#3:8 c#4:8 |"
                                      "d4:8 f#4:8 | b4:12 a4:4 | f#4:8 d4:8 | e4:12 c#4:4 |"
                                      "d4:8 g4:8 | e4:8 a4:8 | f#4:8 d#4:8 | f#4:16";

// Intro bell calls, and the bridge's bell melody over Bb C Am Dm | G A (written an octave up).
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
    char command = 0;
    int info = 0;
};

Hit kick_hit(char c) {
    switch (c) {
    case 'X':
        return {kKick, 60};
    case 'x':
        return {kKick, 52};
    case 'o':
        return {kKick, 36};
    default:
        return {};
    }
}

Hit snare_hit(char c) {
    switch (c) {
    case 'X':
        return {kSnare, 58};
    case 'x':
        return {kSnare, 48};
    case 'o':
        return {kSnare, 22};
    case 'Q': // a flam: the hit retriggered every third tick
        return {kSnare, 40, 48, 'Q', 0x03};
    // Toms, each falling in pitch through its row (portamento down): the pitch-slide fill.
    case 'H':
        return {kTom, 54, 55, 'E', 0x05}; // high tom on G-4
    case 'M':
        return {kTom, 56, 51, 'E', 0x05}; // mid tom on D#-4
    case 'L':
        return {kTom, 58, 46, 'E', 0x04}; // low tom on A#-3
    default:
        return {};
    }
}

Hit hat_hit(char c) {
    switch (c) {
    case 'c':
        return {kHatClosed, 26};
    case 'C':
        return {kHatClosed, 34};
    case 'o':
        return {kHatOpen, 19};
    case 'O':
        return {kHatOpen, 27};
    default:
        return {};
    }
}

Hit clap_hit(char c) {
    switch (c) {
    case 'x':
        return {kClap, 40};
    case 'X':
        return {kClap, 48};
    default:
        return {};
    }
}

// The fine-vibrato depth (U, 0..15) that swings `cents` at a pitch: the players turn a depth d
// into 2 d period units, and the period is 14317056 / (C-4 speed 2^((pitch - 48) / 12)).
int fine_depth(int pitch, int cents) {
    constexpr int64_t kC4Speed = 16744; // every tonal sample's C-4 speed
    const fx::q rise = fx::exp2(fx::ratio(pitch - 48, 12));
    const int64_t period_milli = int64_t{14317056} * 1000 * fx::kOne / (kC4Speed * rise);
    // 1200 / ln 2 = 1731.234 cents per unit of relative period change, twice for the 2 units.
    const int64_t d = (cents * period_milli + 1731234) / 3462468;
    return static_cast<int>(std::clamp<int64_t>(d, 1, 15));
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
        const std::array<std::pair<std::string_view, int>, 14> lengths = {
            {{kThemeA1, 128},
             {kThemeA2, 128},
             {kThemeB1, 128},
             {kThemeB2, 128},
             {kFinale, 64},
             {kFinaleUnder, 64},
             {kCounter, 256},
             {kIntroBell0, 64},
             {kIntroBell1, 64},
             {kIntroBell2, 64},
             {kIntroBell3, 64},
             {kBridgeBell, 96},
             {kBuildLead, 32},
             {kThemeB2.substr(0, kThemeB2.find("f6:12")), 64}}};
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
        echo(kChLead, kChLeadEcho, pos(0), pos(kTimelineOrders), 3, 50);
        echo(kChArp, kChArpEcho, pos(0), pos(21, 16), 2, 55);
        fades();
        tail();
        check_register();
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
            if (h.instrument) {
                song_.note(r, channel, h.pitch, h.instrument, h.volume + volume_offset);
                if (h.command) song_.effect(r, channel, h.command, h.info);
            }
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

    // A snare roll on one struck note that the players retrigger (Q): twice a row for the first
    // half, three times a row for the second, the volume rising from v0 to v1.
    void roll(int start, int rows, int v0, int v1) {
        song_.note(start, kChSnare, 48, kSnare, v0);
        for (int i = 0; i < rows; ++i) {
            song_.effect(start + i, kChSnare, 'Q', i < rows / 2 ? 0x03 : 0x02);
            if (i) song_.volume(start + i, kChSnare, v0 + (v1 - v0) * i / std::max(1, rows - 1));
        }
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
    void pads(int start, int end, int instrument, int volume, int low = 43, int high = 62) {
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
    // The last pluck rings on past `end`; where the chord there lacks it, it stops at `end`.
    void arp(int start, int end, int step, int v0, int v1, int low = 48,
             const Figure& shape = kRolling) {
        int last = -1;
        for (int r = start; r < end; r += step) {
            const std::vector<int> tones = chord_tones_from(chord_at(r), low, 4);
            const int i = ((r - start) / step) % static_cast<int>(shape.size());
            const int v = v0 + (v1 - v0) * (r - start) / std::max(1, end - start);
            last = tones[static_cast<size_t>(shape[static_cast<size_t>(i)])];
            song_.note(r, kChArp, last, kPluck, (r % 4 == 0 ? v + 4 : v) * kArpTrim / 100);
        }
        if (last >= 0 && end < song_.rows() && !in_chord(chord_at(end), last) &&
            song_.at(end, kChArp).empty())
            song_.cut(end, kChArp);
    }

    // Chip chords: the bar's root held on the chip square, the arpeggio command J spelling
    // its triad tick by tick; struck at the bar and again, softer, half way.
    void chip_chords(int start, int end, int volume) {
        for (int r = start; r < end; ++r) {
            const Chord& c = chord_at(r);
            const int third = c.intervals[1], fifth = c.intervals[2];
            if (r % 8 == 0)
                song_.note(r, kChArp, root_in(c, 48), kChip, r % 16 == 0 ? volume : volume * 3 / 4);
            song_.effect(r, kChArp, 'J', third << 4 | fifth);
        }
    }

    // Delayed fine vibrato on rows [from, to) of a note at `pitch`: half depth at first.
    void vibrato(int channel, int note_row, int length, int pitch) {
        if (length < kVibratoMinRows) return;
        const int depth = fine_depth(pitch, kVibratoCents);
        for (int k = kVibratoFrom; k < length; ++k) {
            const int d = k < kVibratoFrom + 2 ? std::max(1, depth / 2) : depth;
            song_.effect(note_row + k, channel, 'U', kVibratoSpeed << 4 | d);
        }
    }

    // A melody from the notation, transposed; long notes get a delayed vibrato, glides a tone
    // portamento, rests release.
    void melody(int start, int channel, int instrument, std::string_view text, int transpose,
                int volume, bool sing = true) {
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
            const int pitch = n.pitch + transpose, v = volume * kMelodyTrim / 100;
            if (n.glide) {
                song_.note(r, channel, pitch, 0, v);
                song_.effect(r, channel, 'G', kGlideSpeed);
            } else {
                song_.note(r, channel, pitch, instrument, v);
            }
            if (sing) vibrato(channel, r, n.length, pitch);
        }
    }

    // A power-chord stab on the bar's root, between B-3 and A#-4.
    void stab(int row, int volume) {
        song_.note(row, kChStab, root_in(chord_at(row), 47), kStab, volume);
    }
    void crash(int row, int volume = 40) { song_.note(row, kChPerc, 48, kCrash, volume); }
    // Swells for 8 rows into `downbeat`.
    void reverse_crash(int downbeat, int volume = 34) {
        song_.note(downbeat - 8, kChPerc, 48, kReverseCrash, volume);
    }

    // --- the sections -------------------------------------------------------------------------

    void intro() {
        pads(pos(0), pos(4), kPad, 24);
        melody(pos(0), kChLead, kBell, kIntroBell0, -12, 38, false);
        melody(pos(1), kChLead, kBell, kIntroBell1, -12, 42, false);
        melody(pos(2), kChLead, kBell, kIntroBell2, -12, 44, false);
        melody(pos(3), kChLead, kBell, kIntroBell3, -12, 46, false);

        arp(pos(1), pos(2), 2, 10, 16);
        arp(pos(2), pos(4), 1, 15, 18);
        bass(pos(1), pos(2), "R---------------", 36);
        bass(pos(2), pos(3), "R-R-R-R-R-R-R-O-", 40);
        bass(pos(3), pos(3, 48), "r-O-r-O-r-O-r-O-", 44);
        bass(pos(3, 48), pos(4), "R-R-R-R-RRRRRRRR", 46);

        beat(2, 2, "x.......x.......", "", "..c...c...c...c.");
        for (int b = 0; b < 3; ++b) {
            hits(pos(3, b * 16), kChKick, "x...x...x...x...", kick_hit);
            hits(pos(3, b * 16), kChHat, b < 2 ? "..c...c...c...c." : "c.c.c.c.c.c.c.c.", hat_hit);
        }
        hits(pos(3), kChSnare, "....x.......x.......o.......x...", snare_hit, -10);
        hits(pos(3, 32), kChSnare, "....x.......x.x.", snare_hit, -6);
        roll(pos(3, 48), 16, 18, 38);
        hits(pos(3, 48), kChHat, "c.c.c.c.c.c.c.c.", hat_hit);
        hits(pos(3, 48), kChKick, "x...x...x...x.x.", kick_hit);
        reverse_crash(pos(4), 30);
    }

    void groove() {
        beat(4, 7, "x...x...x...x...", "....x.......x...", "..c...c...c...o.");
        pads(pos(4), pos(8), kPad, 15);
        // The arpeggio rests while the theme is new, and joins for its answer.
        arp(pos(6), pos(8), 1, 12, 14);
        for (int o = 4; o < 8; ++o) {
            bass(pos(o), pos(o, 48), "r-O-r-O-r-O-r-O-", 44);
            bass(pos(o, 48), pos(o + 1), o % 2 ? "r-O-r-O-r-OoR-O-" : "r-O-r-O-r-O-RRO-", 44);
        }
        melody(pos(4), kChLead, kLead, kThemeA1, -12, 44);
        melody(pos(6), kChLead, kLead, kThemeA2, -12, 46);
        crash(pos(4), 42);
        stab(pos(4), 44);
        crash(pos(6), 38);
        stab(pos(6), 38);
        // A flam fill into the answer, and a tom run with falling pitches out of the section.
        hits(pos(5, 48), kChSnare, "....x.......xQXX", snare_hit);
        hits(pos(7, 48), kChSnare, "X..x..H.H.M.M.LL", snare_hit);
        hits(pos(7, 48), kChKick, "x.....x...x.....", kick_hit);
        hits(pos(7, 48), kChHat, "..c...c.........", hat_hit);
        pad_release(pos(7, 60));
        reverse_crash(pos(8), 34);
    }

    void dark() {
        // Order 8 opens on an impact; the breakbeat starts at row 16.
        crash(pos(8), 42);
        stab(pos(8), 42);
        song_.note(pos(8), kChKick, 48, kKick, 60);
        pads(pos(8), pos(12), kChoir, 18, 43, 60);
        bass(pos(8), pos(8, 16), "R---------------", 50);
        const std::string_view kick = "x.....x...x.....";
        const std::string_view kick_turn = "x.....x.x.x..x..";
        const std::string_view snare = "....x.......x..o";
        const std::string_view snare_turn = "....x..o....xQ.x";
        const std::string_view hat = "c.cc.c.cc.c..c.o";
        for (int o = 8; o < 12; ++o)
            for (int b = (o == 8 ? 1 : 0); b < 4; ++b) {
                const int r = pos(o, b * 16);
                if (o == 11 && b == 3) break;
                hits(r, kChKick, b == 3 ? kick_turn : kick, kick_hit);
                hits(r, kChSnare, b == 3 ? snare_turn : snare, snare_hit);
                hits(r, kChHat, hat, hat_hit);
                bass(r, r + 16, b == 3 ? "R.RrR.RrO.RrO.OO" : "R.RrR.RrR.RrO.Rr", 48);
            }
        // The arpeggio joins once the second theme has been heard once.
        arp(pos(9), pos(11, 48), 1, 12, 15, 50, kBroken);
        melody(pos(8), kChLead, kDarkLead, kThemeB1, -12, 48);
        melody(pos(10), kChLead, kDarkLead, kThemeB2, -12, 48);
        crash(pos(10), 38);
        // The section thins out: one last hit, and the bass dives under the choir.
        song_.note(pos(11, 48), kChKick, 48, kKick, 60);
        crash(pos(11, 48), 32);
        bass(pos(11, 48), pos(11, 49), "R", 46);
        for (int r = pos(11, 56); r < pos(12); ++r) song_.effect(r, kChBass, 'E', 0x18);
        song_.cut(pos(12) - 1, kChBass);
    }

    void bridge() {
        pads(pos(12), pos(14), kPad, 22);
        melody(pos(12), kChLead, kBell, kBridgeBell, -12, 48, false);
        chip_chords(pos(12), pos(13, 32), 20);
        bass(pos(12), pos(13, 32), "R-------------R-", 38);
        bass(pos(13, 32), pos(13, 48), "R-R-R-R-R-R-R-R-", 44);
        bass(pos(13, 48), pos(14), "RRRRRRRRRRRRRRRR", 46);
        arp(pos(13, 32), pos(14), 1, 14, 24, 48, kRising);
        // The build: kick, hats, then a retriggered snare roll; the lead rises on F#.
        hits(pos(13), kChKick, "o...o...o...o...o...o...o...o...x...x...x...x...x.x.x.x.x.x.x.x.",
             kick_hit);
        hits(pos(13, 16), kChHat, "..c...c...c...c.c.c.c.c.c.c.c.c.cccccccccccccccc", hat_hit);
        hits(pos(13, 16), kChSnare, "....o.......o...", snare_hit);
        hits(pos(13, 32), kChSnare, "x...x...x...x.x.", snare_hit, -14);
        roll(pos(13, 48), 16, 22, 42);
        melody(pos(13, 32), kChLead, kLead, kBuildLead, -12, 30, false);
        for (int k = 0; k < 32; ++k) song_.volume(pos(13, 32 + k), kChLead, 26 + k * 20 / 31);
        reverse_crash(pos(14), 40);
    }

    void climax_beat(int first, int last) {
        beat(first, last, "x...x...x...x.x.", "....x.......x...", "c.cc..o.c.cc..o.");
        for (int o = first; o <= last; ++o)
            for (int b = 0; b < 4; ++b) hits(pos(o, b * 16), kChStab, "....x.......x...", clap_hit);
    }

    void climax() {
        climax_beat(14, 17);
        pads(pos(14), pos(18), kPad, 20);
        arp(pos(14), pos(18), 1, 14, 14, 50, kRising);
        for (int o = 14; o < 18; ++o) {
            bass(pos(o), pos(o, 48), "R-O-r-OoR-O-r-Oo", 50);
            bass(pos(o, 48), pos(o + 1), "R-O-r-O-R-O-O-R-", 50);
        }
        melody(pos(14), kChLead, kLead, kThemeA1, -10, 50);
        melody(pos(16), kChLead, kLead, kThemeA2, -10, 52);
        melody(pos(14), kChAux, kDarkLead, kCounter, 0, 31);
        for (int o : {14, 16, 17}) {
            crash(pos(o), 42);
            stab(pos(o), 44);
        }
        hits(pos(15, 48), kChSnare, "....x...x.x.xQXX", snare_hit);
        hits(pos(17, 48), kChSnare, "....x...H.H.M.LL", snare_hit);
        reverse_crash(pos(18), 36);
    }

    void finale() {
        for (int o = 18; o < 21; ++o)
            for (int b = 0; b < 4; ++b) {
                const int r = pos(o, b * 16);
                const bool dominant = o == 20 && b == 3; // the roll and the pedal, below
                hits(r, kChKick, "X...x...x...x...", kick_hit);
                if (!dominant) hits(r, kChSnare, "....x.......x...", snare_hit);
                hits(r, kChHat, "..o...o...o...o.", hat_hit);
                stab(r, 46);
                hits(r, kChStab, "....x.......x...", clap_hit);
                crash(r, 42);
                if (!dominant)
                    bass(r, r + 16, b == 3 ? "R.ROR.ROR.RORORO" : "R.ROR.ROR.ROR.RO", 50);
            }
        pads(pos(18), pos(21), kChoir, 19, 43, 60);
        arp(pos(18), pos(20, 48), 1, 14, 14, 50, kRising);
        melody(pos(18), kChLead, kLead, kThemeB1, -3, 50);
        melody(pos(18), kChAux, kDarkLead, kThemeB1, -15, 28);
        // The variation's first half, ending on the dominant.
        const std::string_view b2_first = kThemeB2.substr(0, kThemeB2.find("f6:12"));
        melody(pos(20), kChLead, kLead, b2_first, -15, 52);
        melody(pos(20), kChAux, kDarkLead, b2_first, -27, 28);
        // Order 20 row 48 to order 21 row 15: the dominant, a bass pedal under a snare roll and
        // a tom run; then the final chord, struck on row 16 and held.
        bass(pos(20, 48), pos(21, 16), "R-R-R-R-RRRRRRRR", 50);
        roll(pos(20, 48), 16, 24, 42);
        hits(pos(21), kChSnare, "X.x.X.x.H.H.M.LL", snare_hit, -6);
        hits(pos(21), kChKick, "x...x...x...x.x.", kick_hit);
        hits(pos(21), kChHat, "..o...o...o.....", hat_hit);
        stab(pos(21), 44);
        crash(pos(21), 40);
        pads(pos(21), pos(21, 16), kChoir, 20, 43, 60);
        melody(pos(21), kChLead, kLead, kFinale, -12, 50);
        melody(pos(21), kChAux, kDarkLead, kFinaleUnder, -12, 32);
        const int hit = pos(21, 16);
        song_.note(hit, kChKick, 48, kKick, 64);
        crash(hit, 48);
        stab(hit, 52);
        bass(hit, hit + 1, "R", 56);
        pads(hit, pos(22), kChoir, 24, 43, 60);
        // The held chord: the pads on the strings an octave around the choir's.
        song_.note(hit, kChArp, 59, kPad, 30);
        song_.note(hit, kChArpEcho, 54, kPad, 26);
        // Softer accents on rows 32 and 48 as the fade carries the chord away.
        for (int row : {32, 48}) {
            song_.note(pos(21, row), kChKick, 48, kKick, 40);
            crash(pos(21, row), 28);
        }
    }

    // Copies rows [first, end) of `from` into `to` `delay` rows later at `percent` of the
    // volume: a tape echo.
    void echo(int from, int to, int first, int end, int delay, int percent) {
        for (int r = first; r < end; ++r) {
            const s3m::Cell src = song_.at(r, from);
            if (src.empty() || r + delay >= end) continue;
            s3m::Cell& dst = song_.at(r + delay, to);
            if (!dst.empty()) continue; // the echo channel plays something of its own there
            if (src.note != s3m::kNoNote) {
                dst.note = src.note;
                dst.instrument = src.instrument;
                const int v = src.volume == s3m::kNoVolume ? 64 : src.volume;
                if (src.note != s3m::kNoteCut) dst.volume = static_cast<uint8_t>(v * percent / 100);
            } else if (src.volume != s3m::kNoVolume) {
                dst.volume = static_cast<uint8_t>(src.volume * percent / 100);
            }
            for (char c : {'U', 'D', 'G', 'J', 'E'})
                if (src.command == s3m::cmd(c)) {
                    dst.command = src.command;
                    dst.info = src.info;
                }
        }
        // The echo's first `delay` rows of a bar repeat the end of the bar before: where the
        // new chord lacks those notes (an E over F, an F over E), the echo falls silent at the
        // bar line instead of clashing with the new harmony; where it has the note but not the
        // other tones an arpeggio command (J) spells on it, the note stays and the J goes.
        for (int bar = (first + kRowsPerBar - 1) / kRowsPerBar * kRowsPerBar; bar < end;
             bar += kRowsPerBar) {
            const Chord& chord = chord_at(bar);
            int sounding = -1; // pitch of the echo's note just before the bar line
            for (int r = bar - 1; r >= first; --r) {
                const s3m::Cell& c = song_.at(r, to);
                if (c.note == s3m::kNoteCut) break;
                if (c.note != s3m::kNoNote) {
                    sounding = (c.note >> 4) * 12 + (c.note & 15);
                    break;
                }
            }
            for (int r = bar; r < std::min(bar + delay, end); ++r) {
                s3m::Cell& c = song_.at(r, to);
                if (c.note == s3m::kNoteCut) sounding = -1;
                if (c.note < s3m::kNoteCut) {
                    const int pitch = (c.note >> 4) * 12 + (c.note & 15);
                    if (in_chord(chord, pitch))
                        sounding = pitch;
                    else
                        c = s3m::Cell{};
                }
                if (sounding >= 0 && !in_chord(chord, sounding)) {
                    song_.cut(r, to);
                    sounding = -1;
                }
                if (sounding >= 0 && c.command == s3m::cmd('J') &&
                    !(in_chord(chord, sounding + (c.info >> 4)) &&
                      in_chord(chord, sounding + (c.info & 15)))) {
                    c.command = 0;
                    c.info = 0;
                }
            }
        }
    }

    static bool in_chord(const Chord& chord, int pitch) {
        for (int k = 0; k < chord.size; ++k)
            if ((chord.root + chord.intervals[static_cast<size_t>(k)]) % 12 == pitch % 12)
                return true;
        return false;
    }

    void fades() {
        // Order 0 rises out of near silence: from 8/64 (-18 dB, the first second about -42 dBFS,
        // quiet but heard) to full level.
        int last = -1;
        for (int r = 0; r < kRowsPerOrder; ++r) {
            const int v = 8 + 56 * r * r / (63 * 63);
            if (v != last) song_.global(pos(0, r), 'V', v);
            last = v;
        }
        song_.global(pos(1), 'V', 64);
        // Order 21: full level until row 28, then 1.4 dB a row down to 1/64 (-36 dB) at row 54
        // and silence from row 57: 64 * 10^(-1.385 (r - 28) / 20), rounded.
        static constexpr std::array<uint8_t, 29> fade = {64, 54, 46, 40, 34, 29, 24, 21, 18, 15,
                                                         13, 11, 9,  8,  7,  6,  5,  4,  4,  3,
                                                         3,  2,  2,  2,  1,  1,  1,  1,  1};
        last = 64;
        for (int r = 28; r < kRowsPerOrder; ++r) {
            const int v =
                r - 28 < static_cast<int>(fade.size()) ? fade[static_cast<size_t>(r - 28)] : 0;
            const int level = r >= 57 ? 0 : v;
            if (level != last) song_.global(pos(21, r), 'V', level);
            last = level;
        }
    }

    void tail() {
        const int t = pos(kTimelineOrders);
        song_.clear(t, song_.rows());
        for (int ch = 0; ch < kChannels; ++ch) song_.cut(t, ch);
        song_.global(t, 'V', 0);
        song_.global(pos(kOrders - 1, kRowsPerOrder - 1), 'B', kOrders - 1);
    }

    // Every note at or below its instrument's highest note, so that no partial of its sample
    // passes the ceiling the sample was built for.
    void check_register() {
        std::vector<int> instrument(kChannels, 0);
        for (int r = 0; r < song_.rows(); ++r)
            for (int ch = 0; ch < kChannels; ++ch) {
                const s3m::Cell& c = song_.at(r, ch);
                if (c.instrument) instrument[static_cast<size_t>(ch)] = c.instrument;
                if (c.note >= s3m::kNoteCut) continue;
                const int pitch = (c.note >> 4) * 12 + (c.note & 15);
                const int arp = c.command == s3m::cmd('J') ? std::max(c.info >> 4, c.info & 15) : 0;
                const int top = highest_note(instrument[static_cast<size_t>(ch)]);
                if (top >= 0 && pitch + arp > top)
                    throw std::logic_error("note above its instrument's range at row " +
                                           std::to_string(r));
            }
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
