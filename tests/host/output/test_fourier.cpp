// Spectra and their metrics against closed forms: coherent tones (one bin,
// exact magnitude and phase), the windows' coherent gains, a known
// distortion, a quantised sine's SNR against 6.02 N + 1.76 dB, in-band and
// bin-width limits; then the sampling of non-uniform points and the
// .meas fft reader's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "host/output/fourier.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"

using namespace tolvan;
using tolvan_test::throws_message;
using Window = FftCard::Window;
using Kind = FftMeasurement::Kind;

namespace {

const double pi = 3.14159265358979323846;

// A tone: amplitude, bin (cycles in the window) and phase of a cosine.
struct Tone {
    double amplitude;
    int bin;
    double phase_deg = 0.0;
};

FftCard card_of(int np, Window window = Window::Rect, int first_harmonic = 1) {
    FftCard card;
    card.np = np;
    card.window = window;
    card.start = 0.0;
    card.stop = 1.0;
    card.first_harmonic = first_harmonic;
    return card;
}

// The signal dc + the tones, at the card's np instants and the window's end.
Spectrum spectrum_of(const FftCard &card, const std::vector<Tone> &tones, double dc = 0.0,
                     double (*shape)(double) = nullptr) {
    std::vector<double> t, y;
    for (int i = 0; i <= card.np; ++i) {
        const double x = static_cast<double>(i) / card.np;
        double v = dc;
        for (const Tone &tone : tones) {
            v += tone.amplitude * std::cos(2 * pi * tone.bin * x + tone.phase_deg * pi / 180);
        }
        t.push_back(x);
        y.push_back(shape ? shape(v) : v);
    }
    return spectrum(card, t, y);
}

TEST(Spectrum, CoherentTonesFallInOneBinWithTheirMagnitudeAndPhase) {
    const struct {
        Tone tone;
        double dc;
    } cases[] = {
        {{1.0, 1}, 0.0},
        {{2.5, 7, -90.0}, 0.5},
        {{0.25, 31, 45.0}, -1.0},
        {{1.0, 32, 0.0}, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("bin " + std::to_string(c.tone.bin));
        const Spectrum s = spectrum_of(card_of(64), {c.tone}, c.dc);
        ASSERT_EQ(s.bins.size(), 33u);
        EXPECT_NEAR(s.frequency(static_cast<std::size_t>(c.tone.bin)), c.tone.bin, 1e-12);
        for (std::size_t k = 0; k < s.bins.size(); ++k) {
            const double expected = k == static_cast<std::size_t>(c.tone.bin) ? c.tone.amplitude
                                    : k == 0                                  ? std::abs(c.dc)
                                                                              : 0.0;
            // The last bin (np/2) is real: a cosine there is seen at its
            // samples' phase, amplitude * cos(phase), counted twice.
            const double at_nyquist = k == 32 ? 2.0 : 1.0;
            EXPECT_NEAR(s.magnitude(k), expected * at_nyquist, 1e-12) << "bin " << k;
            if (expected == 0.0) {
                EXPECT_EQ(s.phase_deg(k), 0.0) << "rounding's phase, bin " << k;
            }
        }
        EXPECT_NEAR(s.phase_deg(static_cast<std::size_t>(c.tone.bin)), c.tone.phase_deg, 1e-9);
    }
}

TEST(Spectrum, EachWindowsCoherentGainIsItsClosedForm) {
    // A DC input of 1 reads sum(w) / N in bin 0. For the symmetric cosine
    // sums a0 - a1 cos + a2 cos - a3 cos over i / (N - 1), i = 0 ... N - 1,
    // each cosine sums to 1 (its last sample): (N a0 - a1 + a2 - a3) / N.
    const double n = 64;
    auto sums = [n](double a0, double a1, double a2, double a3) {
        return (n * a0 - a1 + a2 - a3) / n;
    };
    const std::map<Window, double> gains = {
        {Window::Rect, 1.0},
        {Window::Hann, sums(0.5, 0.5, 0, 0)},
        {Window::Cosine2, sums(0.5, 0.5, 0, 0)},
        {Window::Hamm, sums(0.54, 0.46, 0, 0)},
        {Window::Blackman, sums(0.42, 0.5, 0.08, 0)},
        {Window::Black, sums(0.42323, 0.49755, 0.07922, 0)},
        {Window::Harris, sums(0.35875, 0.48829, 0.14128, 0.01168)},
        {Window::Nuttall, sums(0.3635819, 0.4891775, 0.1365995, 0.0106411)},
        {Window::Cosine4, sums(0.375, 0.5, 0.125, 0)},
        // The triangle 2i/(N-1) up and back: N (N - 2) / (2 (N - 1)) for even N.
        {Window::Bart, (n - 2) / (2 * (n - 1))},
        // The sum of sin(pi i / M), i = 0 ... M, is cot(pi / (2 M)).
        {Window::HalfCycleSine, 1.0 / std::tan(pi / (2 * (n - 1))) / n},
    };
    for (const auto &[window, gain] : gains) {
        SCOPED_TRACE("window " + std::to_string(static_cast<int>(window)));
        const Spectrum s = spectrum_of(card_of(64, window), {}, 1.0);
        EXPECT_NEAR(s.magnitude(0), gain, 1e-12);
        EXPECT_NEAR(window_weight(window, 0, 64), window_weight(window, 63, 64), 1e-12);
    }
    // The half-cycle sine's powers are the sine's, raised.
    for (int i = 0; i < 64; ++i) {
        const double s = window_weight(Window::HalfCycleSine, i, 64);
        EXPECT_NEAR(window_weight(Window::HalfCycleSine3, i, 64), s * s * s, 1e-15);
        EXPECT_NEAR(window_weight(Window::HalfCycleSine6, i, 64), std::pow(s, 6), 1e-15);
    }
    EXPECT_EQ(window_weight(Window::Hann, 0, 64), 0.0);
    EXPECT_NEAR(window_weight(Window::BartlettHann, 0, 64), 0.62 - 0.24 - 0.38, 1e-15);
}

std::optional<double> metric(Kind kind, const FftCard &card, const Spectrum &s,
                             void (*set)(FftMeasurement &) = nullptr) {
    FftMeasurement m;
    m.kind = kind;
    if (set) {
        set(m);
    }
    return fft_measure(m, card, s);
}

TEST(SpectrumMetrics, TonesGiveTheirClosedForms) {
    // Fundamental 1 at bin 4, harmonics 0.01 at 8 and 0.001 at 12, a spur
    // 0.003 at bin 2 and 0.002 at bin 50 (not harmonics).
    const FftCard card = card_of(256, Window::Rect, 4);
    const Spectrum s =
        spectrum_of(card, {{1.0, 4}, {0.01, 8}, {0.001, 12}, {0.003, 2}, {0.002, 50}}, 0.2);
    auto db = [](double p) { return 10 * std::log10(p); };
    const double h2 = 1e-4, h3 = 1e-6, low = 9e-6, high = 4e-6;
    const struct {
        const char *what;
        Kind kind;
        void (*set)(FftMeasurement &);
        double expected;
    } cases[] = {
        {"thd", Kind::Thd, nullptr, db(h2 + h3)},
        {"thd nbharm=2", Kind::Thd, [](FftMeasurement &m) { m.nbharm = 2; }, db(h2)},
        {"thd maxfreq=10", Kind::Thd, [](FftMeasurement &m) { m.maxfreq = 10; }, db(h2)},
        {"sndr", Kind::Sndr, nullptr, -db(h2 + h3 + low + high)},
        {"sndr maxfreq=20", Kind::Sndr, [](FftMeasurement &m) { m.maxfreq = 20; },
         -db(h2 + h3 + low)},
        {"enob", Kind::Enob, nullptr, (-db(h2 + h3 + low + high) - 1.76) / 6.02},
        {"snr", Kind::Snr, nullptr, -db(low + high)},
        {"snr maxfreq=20 (in band)", Kind::Snr, [](FftMeasurement &m) { m.maxfreq = 20; },
         -db(low)},
        // SFDR looks above the fundamental unless told otherwise.
        {"sfdr", Kind::Sfdr, nullptr, -db(h2)},
        {"sfdr minfreq=9", Kind::Sfdr, [](FftMeasurement &m) { m.minfreq = 9; }, -db(high)},
        {"sfdr maxfreq=6 minfreq=0", Kind::Sfdr,
         [](FftMeasurement &m) {
             m.minfreq = 0;
             m.maxfreq = 6;
         },
         -db(low)},
    };
    for (const auto &c : cases) {
        const std::optional<double> v = metric(c.kind, card, s, c.set);
        ASSERT_TRUE(v) << c.what;
        EXPECT_NEAR(*v, c.expected, 1e-6) << c.what;
    }
    // No signal at the first harmonic: no metric.
    EXPECT_FALSE(metric(Kind::Sndr, card_of(256, Window::Rect, 5), s));
}

TEST(SpectrumMetrics, BinsizCountsAWindowedToneWhole) {
    // Hann spreads a coherent tone over its bin and the two beside it
    // (1/2 and 1/4, 1/4 of the amplitude for the periodic form); the
    // symmetric form used here nearly so. binsiz=1 takes them as signal.
    const FftCard card = card_of(1024, Window::Hann, 64);
    const Spectrum s = spectrum_of(card, {{1.0, 64}});
    const double alone = *metric(Kind::Sndr, card, s);
    const double whole = *metric(Kind::Sndr, card, s, [](FftMeasurement &m) { m.binsiz = 1; });
    EXPECT_NEAR(alone, 10 * std::log10(0.25 / (2 * 0.0625)), 0.1);
    EXPECT_GT(whole, 50.0);
}

TEST(SpectrumMetrics, AQuantisedSinesSnrIsSixDbPerBit) {
    // A full-scale sine of 1021 cycles (prime: the error is spread) in 16384
    // samples, rounded to N bits over [-1, 1].
    static int bits = 0;
    const FftCard card = card_of(16384, Window::Rect, 1021);
    for (int n : {6, 8, 10, 12}) {
        bits = n;
        const Spectrum s = spectrum_of(card, {{1.0, 1021}}, 0.0, [](double v) {
            const double q = 2.0 / (1 << bits);
            return std::min(1.0 - q / 2, std::round(v / q - 0.5) * q + q / 2);
        });
        const double sndr = *metric(Kind::Sndr, card, s);
        EXPECT_NEAR(sndr, 6.02 * n + 1.76, 0.5) << n << " bits";
        EXPECT_NEAR(*metric(Kind::Enob, card, s), n, 0.1) << n << " bits";
    }
}

TEST(UniformSamples, TakesComputedPointsAsTheyAreAndInterpolatesBetween) {
    // A staircase computed at 0, 0.25, ... : the samples at those instants
    // are its values, bit for bit, whatever lies between.
    const std::vector<double> t = {0, 0.25, 0.5, 0.75, 1.0};
    const std::vector<double> y = {1, -1, 1, 1, -1};
    EXPECT_EQ(uniform_samples(t, y, 0.0, 1.0, 4), (std::vector<double>{1, -1, 1, 1}));
    // Akima's interpolation reproduces a line, non-uniform points or not,
    // and a parabola's points are interpolated closely.
    const std::vector<double> tn = {0, 0.1, 0.35, 0.4, 0.7, 1.0};
    std::vector<double> line, parabola;
    for (double x : tn) {
        line.push_back(3 * x - 1);
        parabola.push_back(x * x);
    }
    const std::vector<double> at_line = uniform_samples(tn, line, 0.0, 1.0, 8);
    const std::vector<double> at_parabola = uniform_samples(tn, parabola, 0.0, 1.0, 8);
    for (int i = 0; i < 8; ++i) {
        const double x = i / 8.0;
        EXPECT_NEAR(at_line[static_cast<std::size_t>(i)], 3 * x - 1, 1e-14) << x;
        EXPECT_NEAR(at_parabola[static_cast<std::size_t>(i)], x * x, 0.01) << x;
    }
    // Two points: their line.
    EXPECT_EQ(uniform_samples({0, 1}, {0, 2}, 0.0, 1.0, 4), (std::vector<double>{0, 0.5, 1, 1.5}));
    EXPECT_THROW(uniform_samples(t, y, 0.5, 1.5, 4), std::invalid_argument);
    EXPECT_THROW(uniform_samples({0}, {1}, 0.0, 1.0, 4), std::invalid_argument);
}

std::vector<std::string> split(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

int node_index(const std::string &name) {
    return name == "out" ? 3 : -1;
}

TEST(FftMeasureReader, ReadsTheFieldsAndNamesTheWordAtFault) {
    const FftMeasurement m = parse_fft_measure(split("SNR v(out) maxfreq=1k binsiz=2"), node_index);
    EXPECT_EQ(m.kind, Kind::Snr);
    EXPECT_EQ(m.node, 3);
    EXPECT_EQ(m.maxfreq, 1000.0);
    EXPECT_EQ(m.binsiz, 2);
    EXPECT_EQ(parse_fft_measure(split("thd v(out) nbharm=5"), node_index).nbharm, 5);
    const struct {
        const char *words;
        const char *message;
    } errors[] = {
        {"avg v(out)",
         ".meas: unknown fft measurement 'avg'; expected ENOB, SFDR, SNDR, SNR or THD"},
        {"snr out", ".meas: expected a signal such as v(node) after snr"},
        {"snr v(nowhere)", ".meas: unknown node 'nowhere'"},
        {"snr v(out) maxfreq=x", ".meas: MAXFREQ is not a number: 'x'"},
        {"snr v(out) maxfreq", ".meas: missing number for MAXFREQ"},
        {"thd v(out) nbharm=1", ".meas: NBHARM must be a whole number >= 2"},
        {"sndr v(out) binsiz=0.5", ".meas: BINSIZ must be a whole number >= 0"},
        {"snr v(out) minfreq=1", ".meas: MINFREQ is for SFDR, not snr"},
        {"sfdr v(out) nbharm=3", ".meas: NBHARM is for THD, not sfdr"},
        {"sfdr v(out) minfreq=2k maxfreq=1k", ".meas: MINFREQ must not be above MAXFREQ"},
        {"snr v(out) td=1", ".meas: unexpected 'td'"},
    };
    for (const auto &e : errors) {
        EXPECT_TRUE(throws_message<InputError>(
            [&] { parse_fft_measure(split(e.words), node_index); }, e.message))
            << e.words;
    }
}

} // namespace
