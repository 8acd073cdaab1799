// Pattern-level measures of an S3M module, by the soundtrack's agreed definitions (written out
// at each function below): the order walk with its row times, the vibrato depth at the played
// pitch, and the sounding fundamental of every note-on. The measuring mode (report.h) prints them;
// the tests guard them. Floating point is fine here: nothing of it goes into the module.
#pragma once

#include "s3m.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace soundtrack::analysis {

// One row as a player reaches it, walking the orders from the start with the module's speed
// and tempo (A, and T with xx >= 20h), pattern jumps (B) and breaks (C). The walk stops at the
// end of the order list or at a jump back to an order already played (the song's loop).
struct PlayedRow {
    int order = 0;
    int row = 0;
    int pattern = 0;
    double time = 0;     // seconds from the start at which the row starts
    double duration = 0; // seconds
};
struct Walk {
    std::vector<PlayedRow> rows;
    double length = 0; // seconds: the end of the last row
    // The time at which an order index first starts, or -1 if the walk never reaches it.
    double order_start(int order) const;
    double row_start(int order, int row) const;
};
Walk walk(const s3m::Module& module);

// A cell with H, U or K on a channel that has played a note with an instrument of nonzero C-4
// speed, and the depth it swings at the channel's note, in cents.
struct VibratoCell {
    int order = 0, row = 0, channel = 0;
    char command = 'H';
    int depth = 0;      // the depth nibble in force
    int pitch = 0;      // semitones from C-0 of the channel's note
    int instrument = 0; // 1-based
    double cents = 0;
};
std::vector<VibratoCell> vibrato_cells(const s3m::Module& module);
// 1200 log2((P + u d) / P) with P = 14317056 / (c4_speed 2^((pitch - 48) / 12)), u = 8 for H
// and K, 2 for U.
double vibrato_cents(char command, int depth, int pitch, uint32_t c4_speed);

// An instrument's fundamental at C-4 from the highest peak of its normalised autocorrelation
// (lags 16..2047 in its first 8192 samples, mean removed); pitched when that peak reaches 0.85
// and the sample is 512 samples or longer and not silent.
struct Fundamental {
    bool pitched = false;
    double hz_at_c4 = 0;
    double peak = 0; // the autocorrelation's highest peak
    int lag = 0;
};
Fundamental fundamental(const s3m::Instrument& instrument);

// Every note-on in play order; `hz` is the sounding fundamental for pitched instruments, else 0.
struct NoteOn {
    int order = 0, row = 0, channel = 0;
    int pitch = 0;      // semitones from C-0
    int instrument = 0; // 1-based, the channel's instrument when the cell names none
    double hz = 0;
};
std::vector<NoteOn> note_ons(const s3m::Module& module);

// --- spectra ----------------------------------------------------------------------------------

using cplx = std::complex<double>;

// A mixed-radix FFT for any length (fast when the length has small factors, as 44,100 does).
class Fft {
  public:
    explicit Fft(size_t n) : n_(n), w_(n) {
        for (size_t i = 0; i < n; ++i)
            w_[i] = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(i) /
                                        static_cast<double>(n));
    }
    size_t size() const { return n_; }
    void run(std::vector<cplx>& x) const {
        std::vector<cplx> out(n_);
        step(x.data(), 1, out.data(), n_);
        x.swap(out);
    }

  private:
    size_t n_;
    std::vector<cplx> w_;

    static size_t smallest_factor(size_t n) {
        for (size_t p = 2; p * p <= n; ++p)
            if (n % p == 0) return p;
        return n;
    }

    // out[0..n) = DFT of in[0], in[stride], ..., in[(n - 1) stride].
    void step(const cplx* in, size_t stride, cplx* out, size_t n) const {
        if (n == 1) {
            out[0] = in[0];
            return;
        }
        const size_t p = smallest_factor(n), m = n / p;
        for (size_t j = 0; j < p; ++j) step(in + j * stride, stride * p, out + j * m, m);
        const size_t scale = n_ / n; // W_n^i = W_N^(i N / n)
        std::vector<cplx> tmp(p);
        for (size_t k = 0; k < m; ++k) {
            for (size_t j = 0; j < p; ++j) tmp[j] = out[j * m + k];
            for (size_t q = 0; q < p; ++q) {
                const size_t kk = k + q * m;
                cplx s = 0;
                for (size_t j = 0; j < p; ++j) s += tmp[j] * w_[(j * kk % n) * scale];
                out[kk] = s;
            }
        }
    }
};

// A Hann window of n points.
std::vector<double> hann(size_t n);
// Power spectrum (bins 0..n/2) of fft.size() samples of `s` from `at` (zeros past its end),
// scaled to -1..1, under the window.
std::vector<double> power(const Fft& fft, const std::vector<double>& window,
                          const std::vector<int16_t>& s, size_t at);

// The highest frequency in a sample that comes within 50 dB of its strongest component, at
// the sample's own C-4 (Hz): from the loop when the sample has one, else from its start; 0 for
// a sample too short to measure. Times 2^((p - 48) / 12), the highest partial of note p.
double top_partial_hz(const s3m::Instrument& instrument);

double median(std::vector<double> values);
// The p-th percentile (0..100), interpolating linearly between the closest ranks.
double percentile(std::vector<double> values, double p);

} // namespace soundtrack::analysis
