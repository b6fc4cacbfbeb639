// Spectra of transient results (.fft) and the metrics over them (.meas fft):
// the printed node sampled at np uniform instants of the card's window in
// time, weighted by its window, transformed (Eigen's FFT), and kept as its
// one-sided coefficients.
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/netlist/fft_measurement.h"
#include "host/netlist/netlist.h"
#include "host/output/columns.h"
#include "host/output/rawfile.h"

namespace tolvan {

struct Spectrum {
    double start = 0.0, stop = 0.0;
    // The one-sided coefficients of bins 0 ... np/2, bin k at frequency
    // k / (stop - start): X[0] / np and 2 X[k] / np, so that a cosine of
    // amplitude A at bin k has magnitude A there (with the rectangular
    // window).
    std::vector<std::complex<double>> bins;
    double largest = 0.0; // the largest magnitude of any bin

    double frequency(std::size_t k) const { return static_cast<double>(k) / (stop - start); }
    double magnitude(std::size_t k) const { return std::abs(bins[k]); }
    // In degrees; 0 where the magnitude is below 1e-12 of the largest one,
    // where the phase is only rounding's.
    double phase_deg(std::size_t k) const;
};

// The weight of sample i of np under `window` (the symmetric forms: the
// first and last samples are the window's ends).
double window_weight(FftCard::Window window, int i, int np);

// The values of the signal (t, y) (t increasing) at start + i (stop - start)
// / np, i = 0 ... np - 1. An instant that is one of t (within 1e-9 of the
// samples' spacing) takes that point's value as it is; one between them,
// Akima's interpolation of the points around it; two points, the line
// through them. The instants must lie within t's range.
std::vector<double> uniform_samples(const std::vector<double> &t, const std::vector<double> &y,
                                    double start, double stop, int np);

// The spectrum of `card` over the signal (t, y), or over its column of the
// transient's results.
Spectrum spectrum(const FftCard &card, const std::vector<double> &t, const std::vector<double> &y);
Spectrum spectrum(const FftCard &card, const TranResult &tran);

// The metric `m` of `card`'s spectrum: SNDR, SNR, THD and SFDR in dB, ENOB
// in bits. Empty when it has no signal: its first harmonic's magnitude (with
// binsiz, its bins') is below 1e-12 of the largest, only rounding's.
std::optional<double> fft_measure(const FftMeasurement &m, const FftCard &card,
                                  const Spectrum &spectrum);

// A spectrum as a sheet: frequency, then the magnitude (over the largest
// when the card says format=norm), it in dB and the phase in degrees, named
// for v(`node`). It holds a reference to the spectrum.
Sheet fft_sheet(const FftCard &card, const Spectrum &spectrum, const std::string &node,
                const std::string &file);

// A spectrum as a rawfile plot "Spectrum": frequency, then v(`node`)'s
// one-sided coefficients, complex and not normalized. It refers to the
// spectrum.
RawPlot fft_raw_plot(const Spectrum &spectrum, const std::string &node);

// The file name of the k-th (from 0) of `count` .fft cards' sheets and
// plots, without its extension: "fft" when there is one, else "fft1" ...
std::string fft_file_stem(std::size_t k, std::size_t count);

} // namespace tolvan
