// The composer's building blocks: drum bars, rolls, bass lines, pad chords, arpeggios, chip
// chords, melodies with their vibrato, stabs and cymbals, and the tape echo, written into the
// song grid over the chord chart; see voices.h.
#include "voices.h"

#include "compose.h"
#include "fixed.h"
#include "instruments.h"

#include <algorithm>
#include <string>

namespace soundtrack {

namespace {

// Mix trims in percent, applied to the volumes written below: the balance between the parts.
constexpr int kBassTrim = 64;
constexpr int kArpTrim = 125;
constexpr int kPadTrim = 145;
constexpr int kMelodyTrim = 66; // inside the band: about 8 dB under the rest of the mix

// Vibrato: speed 6 (about 4.7 swings a second), depth about 22 cents at the played pitch.
constexpr int kVibratoSpeed = 6;
constexpr int kVibratoCents = 22;
constexpr int kVibratoFrom = 4;    // rows into a note before the vibrato starts
constexpr int kVibratoMinRows = 8; // shorter notes stay plain
constexpr int kGlideSpeed = 0x05;  // tone portamento: a few semitones in a row or two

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

} // namespace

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

Voices::Voices(int orders) : song_(orders, kChannels) {}

void Voices::hits(int start, int channel, std::string_view pattern, Hit (*map)(char),
                  int volume_offset) {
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
void Voices::beat(int first, int last, std::string_view kick, std::string_view snare,
                  std::string_view hat) {
    for (int o = first; o <= last; ++o)
        for (int b = 0; b < 4; ++b) {
            const int r = pos(o, b * kRowsPerBar);
            if (!kick.empty()) hits(r, kChKick, kick, kick_hit);
            if (!snare.empty()) hits(r, kChSnare, snare, snare_hit);
            if (!hat.empty()) hits(r, kChHat, hat, hat_hit);
            vary(r);
        }
}

// A drummer does not play the same bar four times: one small change a bar, by its place in
// a cycle of six (an order and a half), on rows the bar leaves free.
void Voices::vary(int bar) {
    struct Extra {
        int channel, row;
        Hit hit;
    };
    static constexpr std::array<std::array<Extra, 2>, 6> kExtras = {{
        {{{kChSnare, 7, {kSnare, 20}}, {kChSnare, 7, {kSnare, 20}}}},
        {{{kChKick, 14, {kKick, 36}}, {kChKick, 14, {kKick, 36}}}},
        {{{kChHat, 11, {kHatOpen, 17}}, {kChSnare, 15, {kSnare, 24}}}},
        {{{kChKick, 3, {kKick, 30}}, {kChKick, 3, {kKick, 30}}}},
        {{{kChSnare, 10, {kSnare, 18}}, {kChSnare, 13, {kSnare, 22}}}},
        {{{kChHat, 15, {kHatOpen, 19}}, {kChHat, 15, {kHatOpen, 19}}}},
    }};
    const int v = (bar / kRowsPerBar) % 6;
    for (const Extra& e : kExtras[static_cast<size_t>(v)]) {
        const int r = bar + e.row;
        if (r >= song_.rows() || !song_.at(r, e.channel).empty()) continue;
        song_.note(r, e.channel, e.hit.pitch, e.hit.instrument, e.hit.volume);
    }
}

// A snare roll on one struck note that the players retrigger (Q): twice a row for the first
// half, three times a row for the second, the volume rising from v0 to v1.
void Voices::roll(int start, int rows, int v0, int v1) {
    song_.note(start, kChSnare, 48, kSnare, v0);
    for (int i = 0; i < rows; ++i) {
        song_.effect(start + i, kChSnare, 'Q', i < rows / 2 ? 0x03 : 0x02);
        if (i) song_.volume(start + i, kChSnare, v0 + (v1 - v0) * i / std::max(1, rows - 1));
    }
}

// Bass pattern, one character a row: R root, O octave, F fifth, f fifth below; lower case
// r/o softer; '-' holds; '.' releases. The root lies between E-1 and D#-2.
void Voices::bass(int start, int end, std::string_view bar_pattern, int volume) {
    std::string pattern;
    for (char c : bar_pattern)
        if (c != ' ' && c != '|') pattern.push_back(c);
    for (int r = start; r < end; ++r) {
        const char c = pattern[static_cast<size_t>((r - start) % static_cast<int>(pattern.size()))];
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
void Voices::pads(int start, int end, int instrument, int volume, int low, int high) {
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

void Voices::pad_release(int row) {
    for (int v = 0; v < 3; ++v) song_.effect(row, kChPad1 + v, 'D', 0x04);
    pad_sounding_ = {-1, -1, -1};
}

// Arpeggio on the pluck over the chord of each row: `step` rows a note, a figure over four
// chord tones from `low`; louder on the beat. Volume ramps from `v0` to `v1`.
// The last pluck rings on past `end`; where the chord there lacks it, it stops at `end`.
void Voices::arp(int start, int end, int step, int v0, int v1, int low, const Figure& shape) {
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
void Voices::chip_chords(int start, int end, int volume) {
    for (int r = start; r < end; ++r) {
        const Chord& c = chord_at(r);
        const int third = c.intervals[1], fifth = c.intervals[2];
        if (r % 8 == 0)
            song_.note(r, kChArp, root_in(c, 48), kChip, r % 16 == 0 ? volume : volume * 3 / 4);
        song_.effect(r, kChArp, 'J', third << 4 | fifth);
    }
}

// Delayed fine vibrato on rows [from, to) of a note at `pitch`: half depth at first.
void Voices::vibrato(int channel, int note_row, int length, int pitch) {
    if (length < kVibratoMinRows) return;
    const int depth = fine_depth(pitch, kVibratoCents);
    for (int k = kVibratoFrom; k < length; ++k) {
        const int d = k < kVibratoFrom + 2 ? std::max(1, depth / 2) : depth;
        song_.effect(note_row + k, channel, 'U', kVibratoSpeed << 4 | d);
    }
}

// A melody from the notation, transposed; long notes get a delayed vibrato, glides a tone
// portamento, rests release.
void Voices::melody(int start, int channel, int instrument, std::string_view text, int transpose,
                    int volume, bool sing) {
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
void Voices::stab(int row, int volume) {
    song_.note(row, kChStab, root_in(chord_at(row), 47), kStab, volume);
}
void Voices::crash(int row, int volume) {
    song_.note(row, kChPerc, 48, kCrash, volume);
}
// Swells for 8 rows into `downbeat`.
void Voices::reverse_crash(int downbeat, int volume) {
    song_.note(downbeat - 8, kChPerc, 48, kReverseCrash, volume);
}

// Copies rows [first, end) of `from` into `to` `delay` rows later at `percent` of the
// volume: a tape echo.
void Voices::echo(int from, int to, int first, int end, int delay, int percent) {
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

bool Voices::in_chord(const Chord& chord, int pitch) {
    for (int k = 0; k < chord.size; ++k)
        if ((chord.root + chord.intervals[static_cast<size_t>(k)]) % 12 == pitch % 12) return true;
    return false;
}

} // namespace soundtrack
