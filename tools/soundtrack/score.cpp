// Song grid, melody notation and chords; see score.h.
#include "score.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace soundtrack {

// Holds a song as one flat grid of S3M cells, row by row with the channels side by side, and turns
// short text into notes and chords for it. Writers go through Song::at, which checks the bounds,
// and patterns() finally cuts the grid into one pattern per order. The parsers share pitch_class,
// so melodies and chords spell notes alike, and they throw on bad text. voice_chord then places a
// parsed chord in a pitch range, close to the chord before it.
Song::Song(int orders, int channels)
    : channels_(channels), grid_(static_cast<size_t>(orders * kRowsPerOrder * channels)) {}

// Rows count through the whole song, not within an order. The check must come before the index is
// formed: a channel that is too large would otherwise land silently in the next row.
s3m::Cell& Song::at(int row, int channel) {
    if (row < 0 || row >= rows() || channel < 0 || channel >= channels_)
        throw std::out_of_range("Song::at row " + std::to_string(row));
    return grid_[static_cast<size_t>(row * channels_ + channel)];
}

// Leaves the cell's command alone, so a note and an effect can be set in either order. A negative
// volume means no volume entry; larger values are capped at 64, the S3M maximum.
void Song::note(int row, int channel, int pitch, int instrument, int volume) {
    if (pitch < 0 || pitch >= 120) throw std::out_of_range("Song::note pitch");
    s3m::Cell& c = at(row, channel);
    c.note = s3m::note(pitch);
    c.instrument = static_cast<uint8_t>(instrument);
    c.volume = volume < 0 ? s3m::kNoVolume : static_cast<uint8_t>(std::min(volume, 64));
}

// Clears the instrument and the volume too, so nothing of an earlier note in this cell remains; a
// command stays.
void Song::cut(int row, int channel) {
    s3m::Cell& c = at(row, channel);
    c.note = s3m::kNoteCut;
    c.instrument = 0;
    c.volume = s3m::kNoVolume;
}

// Here a negative volume becomes 0, silence, unlike in note(), where it means no entry.
void Song::volume(int row, int channel, int volume) {
    at(row, channel).volume = static_cast<uint8_t>(std::clamp(volume, 0, 64));
}

void Song::effect(int row, int channel, char command, int info) {
    s3m::Cell& c = at(row, channel);
    c.command = s3m::cmd(command);
    c.info = static_cast<uint8_t>(info);
}

// Puts a command that does not belong to one channel into a free cell of the row, searching from
// the last channel down. It never overwrites a command; it returns false when no cell is free, and
// the caller must heed that or the command is lost.
bool Song::global(int row, char command, int info) {
    for (int ch = channels_ - 1; ch >= 0; --ch) {
        s3m::Cell& c = at(row, ch);
        if (c.command == 0 && c.info == 0) {
            effect(row, ch, command, info);
            return true;
        }
    }
    return false;
}

// `to` is not cleared itself, so clear(64, 128) empties exactly rows 64 to 127.
void Song::clear(int from, int to) {
    for (int r = from; r < to; ++r)
        for (int ch = 0; ch < channels_; ++ch) at(r, ch) = s3m::Cell{};
}

// Makes a pattern for each order even when two are alike, so pattern numbers equal order numbers.
std::vector<s3m::Pattern> Song::patterns() const {
    std::vector<s3m::Pattern> out;
    for (int o = 0; o * kRowsPerOrder < rows(); ++o) {
        s3m::Pattern p(channels_);
        for (int r = 0; r < kRowsPerOrder; ++r)
            for (int ch = 0; ch < channels_; ++ch)
                p.at(r, ch) = grid_[static_cast<size_t>((pos(o, r)) * channels_ + ch)];
        out.push_back(std::move(p));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Reads a note letter and an optional '#' or 'b' from the front of s.
int pitch_class(std::string_view& s) {
    static constexpr int natural[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    if (s.empty()) throw std::invalid_argument("empty note name");
    // Setting bit 0x20 folds capitals to small letters, so "A" and "a" are the same note.
    const char c = static_cast<char>(s[0] | 0x20);
    if (c < 'a' || c > 'g') throw std::invalid_argument("bad note name: " + std::string(s));
    int pc = natural[c - 'a'];
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '#' || s[0] == 'b')) {
        pc += s[0] == '#' ? 1 : -1;
        s.remove_prefix(1);
    }
    // Adding 12 before the remainder keeps the result in 0..11: "cb" gives 0 - 1 + 12 = 11.
    return (pc + 12) % 12;
}

} // namespace

// Reads tokens such as "c4:8", split by blanks or bars; a bar is not checked against any length. A
// length holds until another is given: "c4:4 d4 r:2" starts notes at 0, 4 and 8 with lengths 4, 4
// and 2. "r" is a rest, stored with pitch -1.
std::vector<MelodyNote> parse_melody(std::string_view text) {
    std::vector<MelodyNote> out;
    int at = 0, length = 1;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '|')) ++i;
        if (i >= text.size()) break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '|') ++j;
        std::string_view tok = text.substr(i, j - i);
        i = j;
        const size_t colon = tok.find(':');
        if (colon != std::string_view::npos) {
            // atoi gives 0 for text that is not a number, which the length check below then
            // rejects.
            length = std::atoi(std::string(tok.substr(colon + 1)).c_str());
            tok = tok.substr(0, colon);
        }
        if (length <= 0) throw std::invalid_argument("bad melody length");
        // The glide mark ends the note name and comes before the colon, as in "e4~:8".
        const bool glide = !tok.empty() && tok.back() == '~';
        if (glide) tok.remove_suffix(1);
        int pitch = -1;
        if (tok != "r") {
            std::string_view rest = tok;
            const int pc = pitch_class(rest);
            // Exactly one digit must remain after the note name. "bb3" reads as B flat, 10, in
            // octave 3: 3 * 12 + 10 = 46.
            if (rest.size() != 1 || rest[0] < '0' || rest[0] > '9')
                throw std::invalid_argument("bad octave: " + std::string(tok));
            pitch = (rest[0] - '0') * 12 + pc;
        }
        if (glide && (pitch < 0 || out.empty() || out.back().pitch < 0))
            throw std::invalid_argument("a glide needs a note before it: " + std::string(tok));
        out.push_back({at, length, pitch, glide});
        at += length;
    }
    return out;
}

// Notes follow each other without gaps, so the end of the last one is the whole length, rests
// included.
int melody_length(const std::vector<MelodyNote>& m) {
    return m.empty() ? 0 : m.back().start + m.back().length;
}

// pitch_class strips the root from the front of `s`, and what is left names the kind: "Am7" gives
// root 9 and "m7". `voiced` picks the three intervals that voice_chord uses; "7" drops the fifth,
// "m7" and "add9" drop the root. Kinds that do not set it keep the default of Chord.
Chord parse_chord(std::string_view s) {
    Chord c;
    c.root = pitch_class(s);
    if (s.empty())
        c.intervals = {0, 4, 7, 0}, c.size = 3;
    else if (s == "m")
        c.intervals = {0, 3, 7, 0}, c.size = 3;
    else if (s == "7")
        c.intervals = {0, 4, 7, 10}, c.size = 4, c.voiced = {0, 1, 3};
    else if (s == "m7")
        c.intervals = {0, 3, 7, 10}, c.size = 4, c.voiced = {1, 2, 3};
    else if (s == "add9")
        c.intervals = {0, 4, 7, 14}, c.size = 4, c.voiced = {1, 2, 3};
    else if (s == "sus4")
        c.intervals = {0, 5, 7, 0}, c.size = 3;
    else
        throw std::invalid_argument("unknown chord kind: " + std::string(s));
    return c;
}

std::vector<Chord> parse_progression(std::string_view text) {
    std::vector<Chord> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '|')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '|') ++j;
        // The check skips the empty token left by trailing blanks or bars.
        if (j > i) out.push_back(parse_chord(text.substr(i, j - i)));
        i = j;
    }
    return out;
}

// Tries each placement of the three voiced tones between low and high, both included, and keeps
// the one that moves least from `previous`. An all-zero `previous` means there is no chord before;
// the tones are then drawn to the middle of the range.
std::array<int, 3> voice_chord(const Chord& chord, const std::array<int, 3>& previous, int low,
                               int high) {
    std::array<int, 3> pcs{};
    for (size_t k = 0; k < 3; ++k)
        pcs[k] = (chord.intervals[static_cast<size_t>(chord.voiced[k])] + chord.root) % 12;
    std::array<int, 3> best{};
    long best_cost = -1;
    const bool first = previous == std::array<int, 3>{};
    const int centre = (low + high) / 2;
    for (int a = low; a <= high; ++a) {
        if (a % 12 != pcs[0]) continue;
        for (int b = low; b <= high; ++b) {
            if (b % 12 != pcs[1]) continue;
            for (int c = low; c <= high; ++c) {
                if (c % 12 != pcs[2]) continue;
                std::array<int, 3> v = {a, b, c};
                std::sort(v.begin(), v.end());
                // The three tones must differ and span at most an octave.
                if (v[2] - v[0] > 12 || v[0] == v[1] || v[1] == v[2]) continue; // close position
                long cost = 0;
                for (int k = 0; k < 3; ++k)
                    cost += first ? std::abs(v[k] - centre)
                                  : std::abs(v[k] - previous[static_cast<size_t>(k)]);
                // On equal cost the lower voicing in array order wins, so the result does not
                // depend on the order of the search. Moving from {48, 52, 55} to {48, 53, 57}
                // costs 0 + 1 + 2 = 3.
                if (best_cost < 0 || cost < best_cost || (cost == best_cost && v < best)) {
                    best = v;
                    best_cost = cost;
                }
            }
        }
    }
    if (best_cost < 0) throw std::logic_error("no chord voicing in range");
    return best;
}

// Climbs from `low` and collects the first `count` pitches that belong to the chord, all its tones
// and not just the voiced ones. C major from 50 with count 3 gives 52, 55 and 60. The break keeps
// a pitch from being added twice.
std::vector<int> chord_tones_from(const Chord& chord, int low, int count) {
    std::vector<int> out;
    for (int p = low; static_cast<int>(out.size()) < count; ++p)
        for (int k = 0; k < chord.size; ++k)
            if ((chord.root + chord.intervals[static_cast<size_t>(k)]) % 12 == p % 12) {
                out.push_back(p);
                break;
            }
    return out;
}

// Gives the lowest root at or above `low`: root 9 from 40 gives 45. The loop ends only if the root
// is in 0..11, which parse_chord ensures.
int root_in(const Chord& chord, int low) {
    int p = low;
    while (p % 12 != chord.root) ++p;
    return p;
}

} // namespace soundtrack
