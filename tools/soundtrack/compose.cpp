// The arrangement of the Velmaron soundtrack, order by order. Speed 6 at tempo 125: a row is
// 0.12 s, a bar 16 rows, an order four bars (7.68 s).
//
//   orders  0-3   intro in A minor, Am F C G (from order 1 with a minor seventh and added
//                 ninths, as the groove has them): strings out of near silence, bell calls, the
//                 arpeggio in eighths and then sixteenths, drums from order 2, a retriggered
//                 snare roll and a reverse cymbal into order 4
//   orders  4-7   groove: four on the floor, octave bass, the main theme on the lead with its
//                 echo; the arpeggio rests until order 6; a tom fill with pitch slides out
//   orders  8-11  darker second theme in D minor, Dm7 Bbadd9 Gm7 A: choir, hollow lead, a breakbeat
//                 from order 8 row 16, the arpeggio from order 9; the section thins out at
//                 order 11 row 48 over a diving bass
//   orders 12-13  bridge: bell melody over chip chords (the arpeggio command J), no drums,
//                 the song's one quiet stretch; then a build on F# with a retriggered snare roll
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
// for the note's pitch so that it swings about 22 cents wherever the note lies (fine_depth(),
// in voices.cpp). The sections start on the turns of the show's timeline (data/timeline.h).
#include "compose.h"

#include "instruments.h"
#include "score.h"
#include "voices.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace soundtrack {

namespace {

// One chord per bar, four bars per order: orders 0 intro, 4 groove, 8 dark theme, 12 bridge,
// 14 climax, 18 final climax and cadence. Minor sevenths and added ninths colour the chords
// wherever the melody does not lean on the root against them; the dominants stay plain.
constexpr std::array<std::string_view, kTimelineOrders> kProgression = {
    "Am F C G",
    "Am7 Fadd9 Cadd9 G",
    "Am7 Fadd9 Cadd9 G",
    "Am7 Fadd9 Cadd9 G",
    "Am7 Fadd9 Cadd9 G",
    "Am7 Fadd9 G E",
    "Am7 Fadd9 Cadd9 G",
    "Fadd9 G A A",
    "Dm7 Bbadd9 Gm7 A",
    "Dm7 Bbadd9 Gm7 A",
    "Dm7 Bbadd9 Gm7 A",
    "Dm7 Bbadd9 Gm7 A",
    "Bbadd9 Cadd9 Am7 Dm7",
    "G A F# F#",
    "Bm7 Gadd9 D A",
    "Bm7 Gadd9 A F#",
    "Bm7 Gadd9 D A",
    "Gadd9 A B B",
    "Bm7 Gadd9 Em7 F#",
    "Bm7 Gadd9 Em7 F#",
    "Bm7 Gadd9 Em7 F#",
    "F#7 Bm Bm Bm",
};

// The main theme over Am F C G | Am F G E, and its answer over Am F C G | F G A A, written an
// octave above where the lead plays them.
constexpr std::string_view kThemeA1 =
    "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6~:8 | g5:6 a5:2 c6:4 g6~:4 | f6:3 e6:3 d6:2 b5:4 g5:4 |"
    "a5:6 e6:2 c6:4 a6:4 | f6:3 e6:3 c6:2 a5:8 | b5:3 c6:3 d6:2 g6:4 f6:4 | e6:8 a5:2 c6:2 b5:4";
constexpr std::string_view kThemeA2 = "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6:6 d6:2 |"
                                      "e6:6 g6:2 c6:4 g5:4 | d6:3 b5:3 g5:2 b5:4 d6:4 |"
                                      "f6:6 c6:2 a5:4 f5:4 | d6:6 e6:2 d6:4 b5:4 |"
                                      "c#6:8 e6:4 a6~:4 | a6:12 r:4";

// The second theme over Dm Bb Gm A, twice; then its variation. Written an octave up too.
constexpr std::string_view kThemeB1 =
    "a5:12 d6:2 f5:2 | f5:6 g5:2 f5:4 d5:4 | g5:6 a5:2 bb5:4 d6~:4 | c#6:8 a5:4 e5:4 |"
    "a5:12 d6:2 f5:2 | f5:6 g5:2 d6:4 f5:4 | bb5:6 a5:2 g5:4 bb5:4 | a5:14 r:2";
constexpr std::string_view kThemeB2 =
    "d6:12 e6:2 f6:2 | f6:6 bb5:2 d6:8 | g6:6 f6:2 d6:4 bb5:4 | a5:4 c#6:4 e6:4 g6:4 |"
    "f6:12 a5:2 d6:2 | d6:6 c6:2 bb5:8 | g5:3 bb5:3 d6:2 g6~:8 | e6:4 c#6:4 a5:6 r:2";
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
constexpr std::string_view kIntroBell0 = "r:16 | e6:8 f6:8 | c6:8 e6:8 | d6:8 b5:8";
constexpr std::string_view kIntroBell1 =
    "e6:6 d6:2 c6:4 a5:4 | c6:6 f6:2 a5:8 | g5:6 c6:2 e6:4 g6:4 | f6:6 e6:2 d6:8";
constexpr std::string_view kIntroBell2 =
    "a5:6 b5:2 c6:4 e6:4 | d6:3 c6:3 a5:2 c6:8 | g5:6 a5:2 c6:4 g6:4 | f6:3 e6:3 d6:2 b5:8";
constexpr std::string_view kIntroBell3 =
    "a5:6 b5:2 c6:4 e6:4 | f6:3 e6:3 c6:2 a5:8 | g5:6 e6:2 c6:4 g5:4 | r:16";
constexpr std::string_view kBridgeBell =
    "f5:2 bb5:2 d6:2 f6:10 | e6:2 c6:2 g5:2 e6:10 | e6:2 c6:2 a5:2 c6:4 e6:6 | f6:6 e6:2 d6:8 |"
    "d6:2 b5:2 g5:2 d6:10 | c#6:2 e6:2 a6:2 e6:10";
constexpr std::string_view kBuildLead = "a#5:8 c#6:8 | f#6:16";

class Composer : Voices {
  public:
    Composer() : Voices(kOrders) {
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
        echo(kChLead, kChLeadEcho, pos(timeline::kIntro), pos(timeline::kTail), 3, 50);
        echo(kChArp, kChArpEcho, pos(timeline::kIntro), pos(timeline::kFinalChord), 2, 55);
        fades();
        tail();
        check_register();
        return module();
    }

  private:
    // --- the sections -------------------------------------------------------------------------

    void intro() {
        pads(pos(timeline::kIntro), pos(timeline::kGroove), kPad, 24);
        // The first calls soft, and off the strings' unisons (F-5 over the F chord, not the
        // strings' own A-4): where a bell doubles a string note, the sum depends on a phase
        // that the two players' pitch arithmetic leaves a little different.
        melody(pos(timeline::kIntro), kChLead, kBell, kIntroBell0, -12, 26, false);
        melody(pos(1), kChLead, kBell, kIntroBell1, -12, 42, false);
        melody(pos(2), kChLead, kBell, kIntroBell2, -12, 44, false);
        melody(pos(3), kChLead, kBell, kIntroBell3, -12, 46, false);

        arp(pos(timeline::kIntroArpeggio), pos(2), 2, 10, 16);
        arp(pos(2), pos(timeline::kGroove), 1, 15, 18);
        bass(pos(1), pos(2), "R---------------", 36);
        bass(pos(2), pos(3), "R-R-R-R-R-R-R-O-", 40);
        bass(pos(3), pos(timeline::kIntroRoll), "r-O-r-O-r-O-r-O-", 44);
        bass(pos(timeline::kIntroRoll), pos(timeline::kGroove), "R-R-R-R-RRRRRRRR", 46);

        beat(2, 2, "x.......x.......", "", "..c...c...c...c.");
        for (int b = 0; b < 3; ++b) {
            hits(pos(3, b * 16), kChKick, "x...x...x...x...", kick_hit);
            hits(pos(3, b * 16), kChHat, b < 2 ? "..c...c...c...c." : "c.c.c.c.c.c.c.c.", hat_hit);
        }
        hits(pos(3), kChSnare, "....x.......x.......o.......x...", snare_hit, -10);
        hits(pos(3, 32), kChSnare, "....x.......x.x.", snare_hit, -6);
        roll(pos(timeline::kIntroRoll), 16, 18, 38);
        hits(pos(timeline::kIntroRoll), kChHat, "c.c.c.c.c.c.c.c.", hat_hit);
        hits(pos(timeline::kIntroRoll), kChKick, "x...x...x...x.x.", kick_hit);
        reverse_crash(pos(timeline::kGroove), 30);
    }

    void groove() {
        beat(timeline::kGroove.order, timeline::kDarkTheme.order - 1, "x...x...x...x...",
             "....x.......x...", "..c...c...c...o.");
        // The strings under the theme, not across it: their top voice below the lead's A.
        pads(pos(timeline::kGroove), pos(timeline::kDarkTheme), kPad, 15, 43, 57);
        // The arpeggio rests while the theme is new, and joins for its answer.
        arp(pos(6), pos(timeline::kDarkTheme), 1, 12, 14);
        for (int o = timeline::kGroove.order; o < timeline::kDarkTheme.order; ++o) {
            bass(pos(o), pos(o, 48), "r-O-r-O-r-O-r-O-", 44);
            bass(pos(o, 48), pos(o + 1), o % 2 ? "r-O-r-O-r-OoR-O-" : "r-O-r-O-r-O-RRO-", 44);
        }
        melody(pos(timeline::kGroove), kChLead, kLead, kThemeA1, -12, 44);
        melody(pos(6), kChLead, kLead, kThemeA2, -12, 46);
        crash(pos(timeline::kGroove), 42);
        stab(pos(timeline::kGroove), 44);
        crash(pos(6), 38);
        stab(pos(6), 38);
        // A flam fill into the answer, and a tom run with falling pitches out of the section.
        hits(pos(5, 48), kChSnare, "....x.......xQXX", snare_hit);
        hits(pos(timeline::kGrooveFill), kChSnare, "X..x..H.H.M.M.LL", snare_hit);
        hits(pos(timeline::kGrooveFill), kChKick, "x.....x...x.....", kick_hit);
        hits(pos(timeline::kGrooveFill), kChHat, "..c...c.........", hat_hit);
        pad_release(pos(7, 60));
        reverse_crash(pos(timeline::kDarkTheme), 34);
    }

    void dark() {
        // Order 8 opens on an impact; the breakbeat starts at row 16.
        crash(pos(timeline::kDarkTheme), 42);
        stab(pos(timeline::kDarkTheme), 42);
        song_.note(pos(timeline::kDarkTheme), kChKick, 48, kKick, 60);
        pads(pos(timeline::kDarkTheme), pos(timeline::kBridge), kChoir, 18, 41, 57);
        bass(pos(timeline::kDarkTheme), pos(timeline::kBreakbeat), "R---------------", 50);
        const std::string_view kick = "x.....x...x.....";
        const std::string_view kick_turn = "x.....x.x.x..x..";
        const std::string_view snare = "....x.......x..o";
        const std::string_view snare_turn = "....x..o....xQ.x";
        const std::string_view hat = "c.cc.c.cc.c..c.o";
        for (int o = timeline::kDarkTheme.order; o < timeline::kBridge.order; ++o)
            for (int b =
                     (o == timeline::kBreakbeat.order ? timeline::kBreakbeat.row / kRowsPerBar : 0);
                 b < 4; ++b) {
                const int r = pos(o, b * 16);
                if (r >= pos(timeline::kDarkThinsOut)) break;
                hits(r, kChKick, b == 3 ? kick_turn : kick, kick_hit);
                hits(r, kChSnare, b == 3 ? snare_turn : snare, snare_hit);
                hits(r, kChHat, hat, hat_hit);
                vary(r);
                bass(r, r + 16, b == 3 ? "R.RrR.RrO.RrO.OO" : "R.RrR.RrR.RrO.Rr", 48);
            }
        // The arpeggio joins once the second theme has been heard once.
        arp(pos(timeline::kDarkArpeggio), pos(timeline::kDarkThinsOut), 1, 12, 15, 50, kBroken);
        // The hollow lead carries more in the middle than the saw lead: it sits lower.
        melody(pos(timeline::kDarkTheme), kChLead, kDarkLead, kThemeB1, -12, 30);
        melody(pos(10), kChLead, kDarkLead, kThemeB2, -12, 30);
        crash(pos(10), 38);
        // The section thins out: one last hit, and the bass dives under the choir.
        song_.note(pos(timeline::kDarkThinsOut), kChKick, 48, kKick, 60);
        crash(pos(timeline::kDarkThinsOut), 32);
        bass(pos(timeline::kDarkThinsOut), pos(timeline::kDarkThinsOut) + 1, "R", 46);
        for (int r = pos(11, 56); r < pos(timeline::kBridge); ++r)
            song_.effect(r, kChBass, 'E', 0x18);
        song_.cut(pos(timeline::kBridge) - 1, kChBass);
    }

    void bridge() {
        // The song's one quiet stretch, before the build: softer pads, bell and chords.
        pads(pos(timeline::kBridge), pos(timeline::kBuild), kPad, 14);
        pads(pos(timeline::kBuild), pos(timeline::kClimax), kPad, 20);
        melody(pos(timeline::kBridge), kChLead, kBell, kBridgeBell, -12, 28, false);
        chip_chords(pos(timeline::kBridge), pos(timeline::kBuild), 12);
        chip_chords(pos(timeline::kBuild), pos(13, 32), 18);
        bass(pos(timeline::kBridge), pos(timeline::kBuild), "R-------------R-", 26);
        bass(pos(timeline::kBuild), pos(13, 32), "R-------------R-", 36);
        bass(pos(13, 32), pos(timeline::kBuildRoll), "R-R-R-R-R-R-R-R-", 44);
        bass(pos(timeline::kBuildRoll), pos(timeline::kClimax), "RRRRRRRRRRRRRRRR", 46);
        arp(pos(13, 32), pos(timeline::kClimax), 1, 14, 24, 48, kRising);
        // The build: kick, hats, then a retriggered snare roll; the lead rises on F#.
        hits(pos(timeline::kBuild), kChKick,
             "o...o...o...o...o...o...o...o...x...x...x...x...x.x.x.x.x.x.x.x.", kick_hit);
        hits(pos(13, 16), kChHat, "..c...c...c...c.c.c.c.c.c.c.c.c.cccccccccccccccc", hat_hit);
        hits(pos(13, 16), kChSnare, "....o.......o...", snare_hit);
        hits(pos(13, 32), kChSnare, "x...x...x...x.x.", snare_hit, -14);
        roll(pos(timeline::kBuildRoll), 16, 22, 42);
        melody(pos(13, 32), kChLead, kLead, kBuildLead, -12, 30, false);
        for (int k = 0; k < 32; ++k) song_.volume(pos(13, 32 + k), kChLead, 26 + k * 20 / 31);
        reverse_crash(pos(timeline::kClimax), 40);
    }

    void climax_beat(int first, int last) {
        beat(first, last, "x...x...x...x.x.", "....x.......x...", "c.cc..o.c.cc..o.");
        for (int o = first; o <= last; ++o)
            for (int b = 0; b < 4; ++b) hits(pos(o, b * 16), kChStab, "....x.......x...", clap_hit);
    }

    void climax() {
        climax_beat(timeline::kClimax.order, timeline::kFinalClimax.order - 1);
        pads(pos(timeline::kClimax), pos(timeline::kFinalClimax), kPad, 24);
        arp(pos(timeline::kClimax), pos(timeline::kFinalClimax), 1, 14, 14, 50, kRising);
        for (int o = timeline::kClimax.order; o < timeline::kFinalClimax.order; ++o) {
            bass(pos(o), pos(o, 48), "R-O-r-OoR-O-r-Oo", 50);
            bass(pos(o, 48), pos(o + 1), "R-O-r-O-R-O-O-R-", 50);
        }
        melody(pos(timeline::kClimax), kChLead, kLead, kThemeA1, -10, 50);
        melody(pos(16), kChLead, kLead, kThemeA2, -10, 52);
        melody(pos(timeline::kClimax), kChAux, kDarkLead, kCounter, 0, 31);
        // A crash and a stab where the climax starts and where the warp's next layouts do.
        for (int r : {pos(timeline::kClimax), pos(timeline::kClimaxLayoutEnds[0]) + 1,
                      pos(timeline::kClimaxLayoutEnds[1]) + 1}) {
            crash(r, 42);
            stab(r, 44);
        }
        hits(pos(15, 48), kChSnare, "....x...x.x.xQXX", snare_hit);
        hits(pos(17, 48), kChSnare, "....x...H.H.M.LL", snare_hit);
        reverse_crash(pos(timeline::kFinalClimax), 36);
    }

    void finale() {
        for (int o = timeline::kFinalClimax.order; o < timeline::kFinalOrder.order; ++o)
            for (int b = 0; b < 4; ++b) {
                const int r = pos(o, b * 16);
                const bool dominant = o == 20 && b == 3; // the roll and the pedal, below
                hits(r, kChKick, "X...x...x...x...", kick_hit);
                if (!dominant) hits(r, kChSnare, "....x.......x...", snare_hit);
                hits(r, kChHat, "..o...o...o...o.", hat_hit);
                vary(r);
                stab(r, 46);
                hits(r, kChStab, "....x.......x...", clap_hit);
                crash(r, 42);
                if (!dominant)
                    bass(r, r + 16, b == 3 ? "R.ROR.ROR.RORORO" : "R.ROR.ROR.ROR.RO", 50);
            }
        pads(pos(timeline::kFinalClimax), pos(timeline::kFinalOrder), kChoir, 19, 43, 60);
        arp(pos(timeline::kFinalClimax), pos(20, 48), 1, 14, 14, 50, kRising);
        melody(pos(timeline::kFinalClimax), kChLead, kLead, kThemeB1, -3, 50);
        melody(pos(timeline::kFinalClimax), kChAux, kDarkLead, kThemeB1, -15, 28);
        // The variation's first half, ending on the dominant.
        const std::string_view b2_first = kThemeB2.substr(0, kThemeB2.find("f6:12"));
        melody(pos(20), kChLead, kLead, b2_first, -15, 52);
        melody(pos(20), kChAux, kDarkLead, b2_first, -27, 28);
        // Order 20 row 48 to order 21 row 15: the dominant, a bass pedal under a snare roll and
        // a tom run; then the final chord, struck on row 16 and held.
        const int last = pos(timeline::kFinalOrder), hit = pos(timeline::kFinalChord);
        bass(pos(20, 48), hit, "R-R-R-R-RRRRRRRR", 50);
        roll(pos(20, 48), 16, 24, 42);
        hits(last, kChSnare, "X.x.X.x.H.H.M.LL", snare_hit, -6);
        hits(last, kChKick, "x...x...x...x.x.", kick_hit);
        hits(last, kChHat, "..o...o...o.....", hat_hit);
        stab(last, 44);
        crash(last, 40);
        pads(last, hit, kChoir, 20, 43, 60);
        melody(last, kChLead, kLead, kFinale, -12, 36);
        melody(last, kChAux, kDarkLead, kFinaleUnder, -12, 32);
        song_.note(hit, kChKick, 48, kKick, 64);
        crash(hit, 48);
        stab(hit, 52);
        bass(hit, hit + 1, "R", 56);
        pads(hit, pos(timeline::kTail), kChoir, 24, 43, 60);
        // The held chord: the pads on the strings an octave around the choir's.
        song_.note(hit, kChArp, 59, kPad, 30);
        song_.note(hit, kChArpEcho, 54, kPad, 26);
        // Softer accents on rows 32 and 48 as the fade carries the chord away.
        for (int row : {32, 48}) {
            song_.note(last + row, kChKick, 48, kKick, 40);
            crash(last + row, 28);
        }
    }

    static int fade_in(int volume, int row) {
        return std::max(1,
                        (volume * (8 * 63 * 63 + 56 * row * row) + 32 * 63 * 63) / (64 * 63 * 63));
    }

    void fades() {
        // Order 0 rises out of near silence: from 8/64 (-18 dB, the first second about -42 dBFS,
        // quiet but heard) to full level, on the channels' own volumes rather than the global
        // volume, which the players apply to a note differently while it changes. The pads
        // are set every row; the bell and its echo are struck at the level of their row.
        for (int ch : {kChPad1, kChPad2, kChPad3}) {
            const int base = song_.at(pos(0), ch).volume;
            if (base == s3m::kNoVolume) continue;
            for (int r = 0; r < kRowsPerOrder; ++r) song_.volume(pos(0, r), ch, fade_in(base, r));
        }
        for (int ch : {kChLead, kChLeadEcho})
            for (int r = 0; r < kRowsPerOrder; ++r) {
                s3m::Cell& c = song_.at(pos(0, r), ch);
                if (c.volume != s3m::kNoVolume)
                    c.volume = static_cast<uint8_t>(fade_in(c.volume, r));
            }
        int last = 64;
        // Order 21: full level until row 28, then 1.4 dB a row down to 1/64 (-36 dB) at row 54
        // and silence from row 57: 64 * 10^(-1.385 (r - 28) / 20), rounded.
        static constexpr std::array<uint8_t, 29> fade = {64, 54, 46, 40, 34, 29, 24, 21, 18, 15,
                                                         13, 11, 9,  8,  7,  6,  5,  4,  4,  3,
                                                         3,  2,  2,  2,  1,  1,  1,  1,  1};
        for (int r = 28; r < kRowsPerOrder; ++r) {
            const int v =
                r - 28 < static_cast<int>(fade.size()) ? fade[static_cast<size_t>(r - 28)] : 0;
            const int level = r >= 57 ? 0 : v;
            if (level != last) song_.global(pos(timeline::kFinalOrder) + r, 'V', level);
            last = level;
        }
    }

    void tail() {
        const int t = pos(timeline::kTail);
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
