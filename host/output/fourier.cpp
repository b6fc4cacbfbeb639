/*
 * Turns transient waveforms into spectra, and spectra into measurements, tables and raw plots. The
 * unevenly spaced points are interpolated at np equal steps, weighted by the card's window and
 * transformed into scaled bins 0 to np/2, with the largest magnitude kept beside them. Bin k
 * stands for k cycles between start and stop, which is how frequencies and bin numbers convert.
 * The sheet and the raw plot compute their rows on demand from a reference to the Spectrum, so it
 * must outlive them.
 */
#include "host/output/fourier.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <unsupported/Eigen/FFT>

namespace tolvan {

namespace {

const double pi = 3.14159265358979323846;

// a0 - a1 cos(2 pi x) + a2 cos(4 pi x) - a3 cos(6 pi x).
double cosine_sum(double x, double a0, double a1, double a2, double a3 = 0.0) {
    // The ends (x = 0 and 1) get a0 - a1 + a2 - a3 and the middle gets the plain sum: 0.54 and
    // 0.46 give 0.08 and 1.
    return a0 - a1 * std::cos(2.0 * pi * x) + a2 * std::cos(4.0 * pi * x) -
           a3 * std::cos(6.0 * pi * x);
}

} // namespace

double window_weight(FftCard::Window window, int i, int np) {
    using Window = FftCard::Window;
    // With np - 1 the last sample falls on x = 1, so the window is symmetric and both ends weigh
    // the same.
    const double span = np - 1;
    const double x = i / span; // 0 at the first sample, 1 at the last
    switch (window) {
    case Window::Rect:
        return 1.0;
    case Window::Bart:
        // A triangle: np = 5 gives the weights 0, 0.5, 1, 0.5, 0.
        return i < 0.5 * span ? 2.0 * x : 2.0 - 2.0 * x;
    case Window::BartlettHann:
        // Comes to 0.62 - 0.24 - 0.38 = 0 at the ends and 0.62 + 0.38 = 1 in the middle.
        return 0.62 - 0.48 * std::abs(x - 0.5) + 0.38 * std::cos(2.0 * pi * (x - 0.5));
    case Window::Hann: {
        const double s = std::sin(pi * x);
        return s * s;
    }
    case Window::Hamm:
        return cosine_sum(x, 0.54, 0.46, 0.0);
    case Window::Blackman:
        return cosine_sum(x, 0.42, 0.5, 0.08);
    case Window::Black: // the three-term Blackman-Harris window of -67 dB side lobes
        return cosine_sum(x, 0.42323, 0.49755, 0.07922);
    case Window::Harris: // the four-term Blackman-Harris window of -92 dB side lobes
        return cosine_sum(x, 0.35875, 0.48829, 0.14128, 0.01168);
    case Window::Nuttall:
        return cosine_sum(x, 0.3635819, 0.4891775, 0.1365995, 0.0106411);
    case Window::Cosine2:
        // Equal to sin^2(pi x), so the same weights as Hann.
        return cosine_sum(x, 0.5, 0.5, 0.0);
    case Window::Cosine4:
        // Equal to sin^4(pi x), written as a cosine sum.
        return cosine_sum(x, 0.375, 0.5, 0.125);
    case Window::HalfCycleSine:
        return std::sin(pi * x);
    case Window::HalfCycleSine3:
        return std::pow(std::sin(pi * x), 3);
    case Window::HalfCycleSine6:
        return std::pow(std::sin(pi * x), 6);
    }
    return 1.0;
}

// Akima interpolation: a cubic for each interval, its end derivatives taken from nearby slopes, so
// a sharp edge disturbs just the intervals close to it. t must be ascending, because the interval
// is found by binary search.
std::vector<double> uniform_samples(const std::vector<double> &t, const std::vector<double> &y,
                                    double start, double stop, int np) {
    const std::size_t n = t.size();
    if (n != y.size() || n < 2 || np < 1) {
        throw std::invalid_argument("uniform_samples: needs two points or more, as many y as t");
    }
    // Divided by np, so stop itself is not sampled: 0 to 1 with np = 4 gives 0, 0.25, 0.5 and
    // 0.75. A signal periodic over the span thus does not have its first instant counted twice.
    const double spacing = (stop - start) / np;
    const double tolerance = 1e-9 * spacing;
    // The slope of interval k (from point k to k + 1), extended past both
    // ends as Akima extends them: each slope beyond the ends the next
    // one's straight continuation.
    auto slope = [&](long k) -> double {
        auto inside = [&](long j) {
            const std::size_t u = static_cast<std::size_t>(j);
            const double h = t[u + 1] - t[u];
            // Two points at the same instant would divide by zero; their slope counts as 0.
            return h > 0.0 ? (y[u + 1] - y[u]) / h : 0.0;
        };
        const long last = static_cast<long>(n) - 2;
        if (k >= 0 && k <= last) {
            return inside(k);
        }
        // With a single interval there is no second slope to extend from, and inside(1) would read
        // past the end.
        if (last == 0) {
            return inside(0);
        }
        if (k < 0) {
            const double m0 = inside(0), m1 = inside(1);
            // Slopes m0 = 1 and m1 = 3 continue to the left as -1 and -3.
            return k == -1 ? 2.0 * m0 - m1 : 3.0 * m0 - 2.0 * m1;
        }
        const double ma = inside(last), mb = inside(last - 1);
        return k == last + 1 ? 2.0 * ma - mb : 3.0 * ma - 2.0 * mb;
    };
    // The derivative at point i: the slopes' weighted mean.
    auto derivative = [&](long i) {
        const double m2 = slope(i - 2), m1 = slope(i - 1), m0 = slope(i), p1 = slope(i + 1);
        // Each side is weighted by the change of slope on the other side, so the steadier side
        // wins: slopes 0, 0, 1, 3 give w1 = 2, w2 = 0 and a derivative of 0. If both weights are
        // 0, the plain mean avoids 0/0.
        const double w1 = std::abs(p1 - m0), w2 = std::abs(m1 - m2);
        return w1 + w2 > 0.0 ? (w1 * m1 + w2 * m0) / (w1 + w2) : 0.5 * (m1 + m0);
    };
    std::vector<double> samples(static_cast<std::size_t>(np));
    for (int i = 0; i < np; ++i) {
        const double s = start + i * spacing;
        if (s < t.front() - tolerance || s > t.back() + tolerance) {
            throw std::invalid_argument("uniform_samples: an instant outside the points");
        }
        // The first point after s, so the one before it is the last at or before s; of several
        // points at one instant the last counts.
        std::size_t j =
            static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), s) - t.begin());
        j = j == 0 ? 0 : j - 1;
        double &v = samples[static_cast<std::size_t>(i)];
        if (std::abs(t[j] - s) <= tolerance) {
            v = y[j];
        } else if (j + 1 < n && std::abs(t[j + 1] - s) <= tolerance) {
            v = y[j + 1];
        } else {
            // Keeps j + 1 a valid index.
            j = std::min(j, n - 2);
            const double h = t[j + 1] - t[j];
            if (n == 2) {
                v = y[j] + (s - t[j]) * slope(0);
                continue;
            }
            const double u = (s - t[j]) / h;
            const double d0 = derivative(static_cast<long>(j));
            const double d1 = derivative(static_cast<long>(j) + 1);
            const double u2 = u * u, u3 = u2 * u;
            // The cubic Hermite form: y[j] at u = 0, y[j + 1] at u = 1, and halfway their mean
            // plus h * (d0 - d1) / 8.
            v = (2 * u3 - 3 * u2 + 1) * y[j] + (u3 - 2 * u2 + u) * h * d0 +
                (-2 * u3 + 3 * u2) * y[j + 1] + (u3 - u2) * h * d1;
        }
    }
    return samples;
}

double Spectrum::phase_deg(std::size_t k) const {
    // The angle of a bin this small is rounding noise, so it reads 0. Written as a negation, the
    // test also catches NaN and an all-zero spectrum.
    if (!(magnitude(k) > 1e-12 * largest)) {
        return 0.0;
    }
    return std::arg(bins[k]) * (180.0 / pi);
}

Spectrum spectrum(const FftCard &card, const std::vector<double> &t, const std::vector<double> &y) {
    std::vector<double> samples = uniform_samples(t, y, card.start, card.stop, card.np);
    for (int i = 0; i < card.np; ++i) {
        samples[static_cast<std::size_t>(i)] *= window_weight(card.window, i, card.np);
    }
    Eigen::FFT<double> fft;
    std::vector<std::complex<double>> full;
    fft.fwd(full, samples);
    Spectrum s;
    s.start = card.start;
    s.stop = card.stop;
    // np = 8 keeps bins 0 to 4; the upper bins of a real signal just mirror the lower ones.
    const std::size_t half = static_cast<std::size_t>(card.np / 2);
    const double np = card.np;
    s.bins.resize(half + 1);
    s.bins[0] = full[0] / np;
    for (std::size_t k = 1; k <= half; ++k) {
        // Doubled to include the mirrored half: with np = 8 and no tapering, a cosine of amplitude
        // 3 and two cycles has full[2] = 12, and 2 * 12 / 8 = 3.
        s.bins[k] = 2.0 * full[k] / np;
    }
    for (std::size_t k = 0; k <= half; ++k) {
        s.largest = std::max(s.largest, s.magnitude(k));
    }
    return s;
}

Spectrum spectrum(const FftCard &card, const TranResult &tran) {
    const std::size_t width = tran.columns.width(); // measured nodes follow the printed
    std::vector<double> t = tran.times.to_vector();
    std::vector<double> y(t.size());
    for (std::size_t m = 0; m < t.size(); ++m) {
        // Values lie row by row, one row for each time: with width 3 and column 1, row 2 is at
        // index 7.
        y[m] = tran.values[m * width + card.column];
    }
    return spectrum(card, t, y);
}

std::optional<double> fft_measure(const FftMeasurement &m, const FftCard &card,
                                  const Spectrum &spectrum) {
    using Kind = FftMeasurement::Kind;
    const long last = static_cast<long>(spectrum.bins.size()) - 1;
    const double width = spectrum.stop - spectrum.start;
    // Bins are 1 / width apart, so f * width is the bin number: 10.4 kHz over 1 ms rounds to bin
    // 10. Frequencies past the end take the last bin.
    auto bin = [&](double f) { return std::min(last, static_cast<long>(std::round(f * width))); };
    const long f0 = card.first_harmonic;
    const long b = m.binsiz;
    // The in-band limit: MAXFREQ, else the card's fmax, else the last bin.
    const long f2 = m.maxfreq ? bin(*m.maxfreq) : card.fmax_bin >= 0 ? card.fmax_bin : last;
    auto power = [&](long k) { return std::norm(spectrum.bins[static_cast<std::size_t>(k)]); };
    // The power within b bins of bin c (DC left out), up to `top`.
    auto around = [&](long c, long top) {
        double sum = 0.0;
        for (long k = std::max(1L, c - b); k <= std::min(top, c + b); ++k) {
            sum += power(k);
        }
        return sum;
    };
    const double signal = around(f0, last);
    // A magnitude, hence squared below to compare with a power. A silent spectrum fails the test
    // and has no measurement.
    const double floor = 1e-12 * spectrum.largest;
    if (!(signal > floor * floor)) {
        return std::nullopt;
    }
    auto db = [](double ratio) { return 10.0 * std::log10(ratio); };
    switch (m.kind) {
    case Kind::Sndr:
    case Kind::Enob: {
        double rest = 0.0;
        for (long k = 1; k <= f2; ++k) {
            rest += std::abs(k - f0) > b ? power(k) : 0.0;
        }
        const double sndr = db(signal / rest);
        // Effective bits from the ratio in dB: 98.08 dB gives 96.32 / 6.02 = 16.
        return m.kind == Kind::Sndr ? sndr : (sndr - 1.76) / 6.02;
    }
    case Kind::Snr: {
        double noise = 0.0;
        for (long k = 1; k <= f2; ++k) {
            // The harmonic nearest to bin k, at least the first: with f0 = 3, bin 7 belongs to h =
            // 2 at bin 6 and is left out of the noise if b is 1 or more.
            const long h = std::max(1L, std::lround(static_cast<double>(k) / f0));
            noise += std::abs(k - h * f0) > b ? power(k) : 0.0;
        }
        return db(signal / noise);
    }
    case Kind::Thd: {
        double distortion = 0.0;
        const long harmonics = m.nbharm ? *m.nbharm : last;
        // With f0 = 10 and f2 = 35 and no lower harmonic limit, this adds up the harmonics at bins
        // 20 and 30.
        for (long h = 2; h <= harmonics && h * f0 <= f2; ++h) {
            distortion += around(h * f0, f2);
        }
        // Distortion is on top here, unlike the other ratios, so less of it gives a more negative
        // result: a power ratio of 0.0001 is -40 dB.
        return db(distortion / signal);
    }
    case Kind::Sfdr: {
        const long f1 = m.minfreq            ? bin(*m.minfreq)
                        : card.fmin_bin >= 0 ? card.fmin_bin
                        : f2 >= f0           ? f0
                                             : 1;
        double spur = 0.0;
        for (long k = std::max(1L, f1); k <= f2; ++k) {
            // The spur is the strongest single bin, while the signal is summed over its neighbours
            // too.
            spur = std::abs(k - f0) > b ? std::max(spur, power(k)) : spur;
        }
        return db(signal / spur);
    }
    }
    return std::nullopt;
}

Sheet fft_sheet(const FftCard &card, const Spectrum &spectrum, const std::string &node,
                const std::string &file) {
    const std::string v = "v(" + node + ")";
    Sheet sheet{"Spectrum (.fft " + v + "), " + std::to_string(spectrum.bins.size()) + " bins",
                file,
                spectrum.bins.size(),
                {}};
    const double scale = card.normalized ? spectrum.largest : 1.0;
    auto magnitude = [&spectrum, scale](std::size_t k) {
        // Normalized, the largest bin reads 1, or 0 dB. The test keeps an all-zero spectrum from
        // dividing 0 by 0.
        return scale > 0.0 ? spectrum.magnitude(k) / scale : spectrum.magnitude(k);
    };
    auto number = [](Quantity q, const std::string &label, const std::string &header,
                     std::function<double(std::size_t)> f) {
        return Column{q, label, header, header, nullptr, std::move(f)};
    };
    sheet.columns.push_back(number(Quantity::Abscissa, "", "frequency",
                                   [&spectrum](std::size_t k) { return spectrum.frequency(k); }));
    sheet.columns.push_back(number(Quantity::Magnitude, v, node + "_mag", magnitude));
    sheet.columns.push_back(
        number(Quantity::MagnitudeDb, v, node + "_db",
               [magnitude](std::size_t k) { return 20.0 * std::log10(magnitude(k)); }));
    sheet.columns.push_back(number(Quantity::PhaseDeg, v, node + "_deg",
                                   [&spectrum](std::size_t k) { return spectrum.phase_deg(k); }));
    return sheet;
}

RawPlot fft_raw_plot(const Spectrum &spectrum, const std::string &node) {
    RawPlot plot{
        "Spectrum",           true,   {"frequency", "v(" + node + ")"}, {"frequency", "voltage"},
        spectrum.bins.size(), nullptr};
    plot.row = [&spectrum](std::size_t k, std::vector<std::complex<double>> &row) {
        // The row must arrive with room for two values. The bins go out as they are, without the
        // sheet's normalization.
        row[0] = spectrum.frequency(k);
        row[1] = spectrum.bins[k];
    };
    return plot;
}

std::string fft_file_stem(std::size_t k, std::size_t count) {
    // A lone spectrum has no number; of three, the stems are fft1, fft2 and fft3.
    return count == 1 ? "fft" : "fft" + std::to_string(k + 1);
}

} // namespace tolvan
