// Measurements against closed forms: a first-order step response, a sine
// and a cosine over whole periods, a ramp (where linear interpolation and
// the trapezoidal rule are exact), a first-order low-pass's AC response;
// then the parser's records and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "host/output/measure.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"
#include "tests/support/expect_error.h"

using namespace tolvan;
using tolvan_test::Match;
using tolvan_test::throws_message;

namespace {

const double pi = 3.14159265358979323846;

// Nodes: a = 1, b = 2, out = 3.
int node_index(const std::string &name) {
    // The lookup is by lower-cased name, so V(B) and v(b) both give 2. A name outside the map
    // gives -1, which the parser reports as an unknown node.
    static const std::map<std::string, int> nodes = {{"a", 1}, {"b", 2}, {"out", 3}};
    const auto found = nodes.find(lower(name));
    return found == nodes.end() ? -1 : found->second;
}

// Words break at white space and nowhere else: "v(a b)" arrives as "v(a" and "b)", and an empty
// text gives no words at all. The parser's error cases rely on both.
std::vector<std::string> split(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Sampled signals by node, complex so that AC forms can be taken.
struct Samples {
    // Passed to the parser, and it also decides in run how a complex sample becomes a real one.
    AnalysisCard::Kind analysis;
    // Times or frequencies in rising order. Two equal neighbours stand for a jump.
    std::vector<double> x;
    // Keyed by the numbers node_index gives. Each vector holds one value per entry of x, with a
    // zero imaginary part for .tran signals.
    std::map<int, std::vector<std::complex<double>>> nodes;
};

// Takes the whole path from text to result: parses, builds one real column per signal named in the
// text, then measures. A parse error leaves as an exception, while a measurement that cannot be
// taken comes back empty.
std::optional<double> run(const std::string &text, const Samples &s) {
    const Measurement measurement = parse_measure(split(text), s.analysis, node_index);
    std::vector<std::vector<double>> values;
    // Columns are matched to items by position, so they must be built in the items' order. "WHEN
    // v(a)=v(b)" needs a's column first and b's second.
    for (const PrintItem &item : measurement.items) {
        std::vector<double> y;
        // A node the parser knows but these samples lack makes at() throw, where operator[] would
        // quietly give an empty column.
        for (std::complex<double> v : s.nodes.at(item.node)) {
            // The reduction comes before measuring, so crossings and extremes in AC are those of
            // the dB, phase or other real form, interpolated in that form.
            y.push_back(s.analysis == AnalysisCard::Kind::Ac ? form_value(item.form, v) : v.real());
        }
        values.push_back(y);
    }
    return measure(measurement, s.x, values);
}

// out = 1 - exp(-t/tau) from 0 to 10 tau, 1000 samples per tau.
const double tau = 1e-3;
// The samples run from 0 to 0.01 with both ends included, 10001 in all. The step h is 1e-6, so the
// trapezoidal rule misses the full integral by about h * h / 12 times the change of slope, 1000:
// 8.3e-11, just inside the 1e-10 allowed for INTEG.
Samples step_response() {
    Samples s{AnalysisCard::Kind::Tran, {}, {}};
    for (int k = 0; k <= 10000; ++k) {
        const double t = k * tau / 1000.0;
        s.x.push_back(t);
        s.nodes[3].push_back(1.0 - std::exp(-t / tau));
    }
    return s;
}

// a = sin, b = cos at 1 kHz over three periods, 100 samples per period.
const double period = 1e-3;
// The level 0.5 is reached 8.33 samples into a period, so its crossings are interpolated, hence
// their tolerance of 1e-7, a hundredth of the 1e-5 step. The peaks fall on samples 25 and 75 of
// each period and are met almost exactly.
Samples sine() {
    Samples s{AnalysisCard::Kind::Tran, {}, {}};
    // The 301st sample closes the third period. Over whole periods the two half-weighted ends of
    // the trapezoidal rule make one full sample, so the sums of sin and of its square come out
    // exact but for rounding.
    for (int k = 0; k <= 300; ++k) {
        const double t = k * period / 100.0;
        s.x.push_back(t);
        s.nodes[1].push_back(std::sin(2.0 * pi * k / 100.0));
        s.nodes[2].push_back(std::cos(2.0 * pi * k / 100.0));
    }
    return s;
}

// a = t on [0, 1] at steps of 0.1.
Samples ramp() {
    // Dividing k by 10 avoids the error that adding 0.1 repeatedly would build up, so 0.5 and 1.0
    // are exact and can be compared with a tolerance of 0.
    Samples s{AnalysisCard::Kind::Tran, {}, {}};
    for (int k = 0; k <= 10; ++k) {
        s.x.push_back(k / 10.0);
        s.nodes[1].push_back(k / 10.0);
    }
    return s;
}

// out = 1 / (1 + j f/fc), fc = 1 kHz, 10 Hz to 100 kHz at 100 points per decade.
const double fc = 1e3;
// Sample 200 falls on fc, where the response is 0.5 - 0.5j. The FIND cases at 1k can therefore ask
// for 1e-12, while crossings between samples are held to 1e-2 Hz.
Samples low_pass() {
    Samples s{AnalysisCard::Kind::Ac, {}, {}};
    for (int k = 0; k <= 400; ++k) {
        const double f = 10.0 * std::pow(10.0, k / 100.0);
        s.x.push_back(f);
        s.nodes[3].push_back(1.0 / std::complex<double>(1.0, f / fc));
    }
    return s;
}

// The tolerance is absolute and in the result's own unit, such as seconds, hertz or volts. A
// tolerance of 0.0 asks for exact equality.
struct Case {
    const char *text;
    double want;
    double tolerance;
};

// The fatal assertion guards the dereference after it. When it fails it leaves this function, so
// the remaining cases of the list are not run.
void check(const Samples &samples, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const std::optional<double> got = run(c.text, samples);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_NEAR(*got, c.want, c.tolerance) << c.text;
    }
}

} // namespace

TEST(Measure, StepResponse) {
    // The level 0.1 is reached at -tau ln 0.9 and 0.9 at -tau ln 0.1, so the rise time is tau ln
    // 9, about 2.197 ms. A WHEN without RISE, FALL or CROSS takes the first crossing. The curve
    // climbs throughout, so its minimum is the first sample and its maximum the last.
    check(step_response(),
          {
              {"TRIG v(out) VAL=0.1 RISE=1 TARG v(out) VAL=0.9 RISE=1", tau * std::log(9.0), 1e-9},
              {"WHEN v(out)=0.5", tau * std::log(2.0), 1e-9},
              {"WHEN v(out)=0.5 RISE=LAST", tau * std::log(2.0), 1e-9},
              {"FIND v(out) AT=1m", 1.0 - std::exp(-1.0), 1e-7},
              {"FIND v(out) WHEN v(out)=0.25", 0.25, 1e-12},
              {"INTEG v(out)", 10 * tau - tau * (1.0 - std::exp(-10.0)), 1e-10},
              {"AVG v(out) FROM=1m TO=3m",
               (2 * tau - tau * (std::exp(-1.0) - std::exp(-3.0))) / (2 * tau), 2e-8},
              {"MIN v(out)", 0.0, 0.0},
              {"MAX_AT v(out)", 10 * tau, 1e-18},
          });
}

TEST(Measure, SineOverWholePeriods) {
    // In a 1 ms period the rise is at 30 degrees, 0.0833 ms, and the fall at 150 degrees, 0.4167
    // ms.
    const double rise = period / 12.0, fall = 5.0 * period / 12.0; // sin = 0.5
    // CROSS counts both directions, so CROSS=3 is the second rise. TD and FROM drop earlier
    // crossings before counting starts: after 0.5 ms the first rise is at 1.0833 ms. A TD on TRIG
    // leaves TARG alone, and the difference may be negative: cos falls to 0.5 at 0.1667 ms, which
    // gives 0.1667 - 1.0833 = -0.9167 ms.
    check(sine(),
          {
              {"AVG v(a)", 0.0, 1e-15},
              {"RMS v(a)", 1.0 / std::sqrt(2.0), 1e-14},
              {"RMS v(b) FROM=1m TO=3m", 1.0 / std::sqrt(2.0), 1e-14},
              {"MAX v(a)", 1.0, 1e-15},
              {"MIN v(a)", -1.0, 1e-15},
              {"PP v(a)", 2.0, 1e-15},
              {"MAX_AT v(a) TO=1m", period / 4, 1e-18},
              {"MIN_AT v(a) FROM=1m TO=2m", period + 3 * period / 4, 1e-18},
              {"INTEG v(a)", 0.0, 1e-18},
              // Crossings of 0.5: rise, fall, rise, fall, ...
              {"WHEN v(a)=0.5", rise, 1e-7},
              {"WHEN v(a)=0.5 CROSS=2", fall, 1e-7},
              {"WHEN v(a)=0.5 CROSS=3", period + rise, 1e-7},
              {"WHEN v(a)=0.5 RISE=2", period + rise, 1e-7},
              {"WHEN v(a)=0.5 FALL=3", 2 * period + fall, 1e-7},
              {"WHEN v(a)=0.5 RISE=LAST", 2 * period + rise, 1e-7},
              {"WHEN v(a)=0.5 FALL=LAST", 2 * period + fall, 1e-7},
              {"WHEN v(a)=0.5 CROSS=LAST", 2 * period + fall, 1e-7},
              {"WHEN v(a)=0.5 RISE=1 TD=0.5m", period + rise, 1e-7},
              {"WHEN v(a)=0.5 CROSS=1 FROM=0.2m", fall, 1e-7},
              {"WHEN v(a)=0.5 CROSS=LAST TO=1.5m", period + fall, 1e-7},
              // sin meets cos rising at 1/8 period, falling at 5/8.
              {"WHEN v(a)=v(b)", period / 8, 1e-7},
              {"WHEN v(a)=v(b) FALL=1", 5 * period / 8, 1e-7},
              {"FIND v(b) WHEN v(a)=0.5 RISE=1", std::sqrt(3.0) / 2, 1e-3},
              {"FIND v(b) WHEN v(a)=0.5 FALL=1", -std::sqrt(3.0) / 2, 1e-3},
              {"TRIG v(a) VAL=0.5 RISE=1 TARG v(a) VAL=0.5 RISE=2", period, 1e-7},
              {"TRIG v(a) VAL=0.5 RISE=1 TARG v(a) VAL=0.5 FALL=1", fall - rise, 1e-7},
              {"TRIG v(a) VAL=0.5 RISE=1 TD=1m TARG v(b) VAL=0.5 FALL=1",
               period / 6 - (period + rise), 1e-7},
              {"TRIG AT=0.2m TARG v(a) VAL=0.5 FALL=LAST", 2 * period + fall - 0.2e-3, 1e-7},
          });
}

// A window's edges fall between samples: its values there are interpolated,
// and the ramp makes every result exact but for rounding.
TEST(Measure, WindowEdgesAreInterpolated) {
    // Where FROM and TD are both given, the later start holds: 0.2 and 0.5 average the ramp over
    // 0.5 to 1, which is 0.75. RMS squares the samples before integrating, so the trapezoids give
    // 1/3 + 0.01/6 = 0.335 and not 1/3. A window of no width still has a minimum and a zero
    // integral.
    check(ramp(), {
                      {"AVG v(a) FROM=0.25 TO=0.55", 0.4, 1e-15},
                      {"INTEG v(a) FROM=0.25 TO=0.55", (0.55 * 0.55 - 0.25 * 0.25) / 2, 1e-15},
                      {"RMS v(a) FROM=0 TO=1", std::sqrt(0.335), 1e-15}, // trapezoids of t^2
                      {"MIN v(a) FROM=0.25", 0.25, 1e-15},
                      {"MAX v(a) TO=0.55", 0.55, 1e-15},
                      {"MAX_AT v(a) TO=0.55", 0.55, 0.0},
                      {"PP v(a) FROM=0.25 TO=0.55", 0.3, 1e-15},
                      {"AVG v(a) TD=0.5", 0.75, 1e-15},
                      {"AVG v(a) FROM=0.2 TD=0.5", 0.75, 1e-15},
                      {"AVG v(a) FROM=-5 TO=5", 0.5, 1e-15}, // clipped to the samples
                      {"MIN v(a) FROM=0.5 TO=0.5", 0.5, 0.0},
                      {"INTEG v(a) FROM=0.5 TO=0.5", 0.0, 0.0},
                      {"FIND v(a) AT=0.37", 0.37, 1e-15},
                      {"FIND v(a) AT=0", 0.0, 0.0},
                      {"FIND v(a) AT=1", 1.0, 0.0},
                      // Reaching the level at a sample is one crossing, there.
                      {"WHEN v(a)=0.3", 0.3, 1e-15},
                  });
}

TEST(Measure, LowPassCornerFrequency) {
    // The -3 dB crossing lies at 997.6 Hz and not at fc, because the response at fc is -10
    // log10(2) = -3.0103 dB. Phase is in degrees, and -45 falls exactly at fc.
    check(low_pass(), {
                          {"WHEN vdb(out)=-3", fc * std::sqrt(std::pow(10.0, 0.3) - 1.0), 1e-2},
                          {"WHEN vp(out)=-45", fc, 1e-2},
                          {"FIND vdb(out) AT=1k", -10.0 * std::log10(2.0), 1e-12},
                          {"FIND vr(out) AT=1k", 0.5, 1e-12},
                          {"FIND vi(out) AT=1k", -0.5, 1e-12},
                          {"MAX vm(out)", 1.0 / std::abs(std::complex<double>(1.0, 0.01)), 1e-15},
                          // v() is the real part, 1 / (1 + (f/fc)^2), as in ngspice.
                          {"MAX v(out)", 1.0 / (1.0 + 0.01 * 0.01), 1e-15},
                          {"FIND v(out) AT=1k", 0.5, 1e-12},
                          {"WHEN v(out)=0.5", fc, 1e-2},
                      });
    // A frequency window bounds the crossing; TD does not count in AC.
    EXPECT_FALSE(run("WHEN vdb(out)=-3 FROM=2k", low_pass()).has_value());
    // The sweep ends at 100 kHz, so a TD of 1 MHz, if it counted, would leave no samples and no
    // crossing.
    EXPECT_TRUE(run("WHEN vdb(out)=-3 TD=1meg", low_pass()).has_value());
}

// A measurement that cannot be taken is empty and says why.
TEST(Measure, FailedMeasurementsSayWhy) {
    // Counts in the messages are of crossings inside the window. From 2 ms on, v(a) meets 0.5 at
    // 2.083 and 2.417 ms, hence "only 2 times"; from 2.5 ms on there are none, hence "never". A
    // window reported as "from 2 to 1" has its end clipped to the last sample but its start left
    // as given.
    const struct {
        const char *text;
        Samples samples;
        // Part of the message, so a case may stop before the window or the analysis is named.
        const char *why;
    } cases[] = {
        {"WHEN v(out)=1.5", step_response(), "v(out) never crosses 1.5 (from 0 to 0.01)"},
        {"WHEN v(out)=0.5 FALL=1", step_response(), "v(out) never falls to 0.5 (from 0 to 0.01)"},
        {"WHEN v(a)=0.5 RISE=4", sine(), "v(a) rises to 0.5 only 3 times (from 0 to 0.003), not 4"},
        {"WHEN v(a)=0.5 CROSS=2 TD=2.5m", sine(), "v(a) never crosses 0.5 (from 0.0025 to 0.003)"},
        {"WHEN v(a)=0.5 CROSS=3 TD=2m", sine(),
         "v(a) crosses 0.5 only 2 times (from 0.002 to 0.003), not 3"},
        {"WHEN v(a)=0.5 FALL=2 FROM=1.5m", sine(),
         "v(a) falls to 0.5 only 1 time (from 0.0015 to 0.003), not 2"},
        {"WHEN v(a)=v(b) RISE=9", sine(),
         "v(a) rises to v(b) only 3 times (from 0 to 0.003), not 9"},
        {"FIND v(b) WHEN v(a)=2", sine(), "v(a) never crosses 2"},
        {"DERIV v(b) WHEN v(a)=2", sine(), "v(a) never crosses 2"},
        {"FIND v(a) AT=1.5", ramp(), "AT=1.5 is beyond .tran's end 1"},
        {"DERIV v(a) AT=1.5", ramp(), "AT=1.5 is beyond .tran's end 1"},
        {"FIND v(a) AT=-0.1", ramp(), "AT=-0.1 is before .tran's start 0"},
        {"FIND vdb(out) AT=1meg", low_pass(), "AT=1e+06 is beyond .ac's last frequency 100000"},
        {"AVG v(a) FROM=2 TO=3", ramp(), "the window from 2 to 1 holds none of .tran's results"},
        {"AVG v(a) FROM=0.6 TO=0.4", ramp(), "the window from 0.6 to 0.4 holds none"},
        {"AVG v(a) FROM=0.5 TO=0.5", ramp(), "the window has no width"},
        {"RMS v(a) FROM=0.5 TO=0.5", ramp(), "the window has no width"},
        {"MAX v(a) TD=2", ramp(), "the window from 2 to 1 holds none"},
        {"TRIG v(a) VAL=0.5 RISE=1 TARG v(a) VAL=2 RISE=1", sine(), "v(a) never rises to 2"},
        {"TRIG v(a) VAL=2 RISE=1 TARG v(a) VAL=0.5 RISE=1", sine(), "v(a) never rises to 2"},
        {"TRIG AT=5m TARG v(a) VAL=0.5 RISE=1", sine(), "AT=0.005 is beyond .tran's end 0.003"},
    };
    for (const auto &c : cases) {
        // The steps are those of run, repeated here because run does not pass on the reason.
        const Measurement measurement =
            parse_measure(split(c.text), c.samples.analysis, node_index);
        std::vector<std::vector<double>> values;
        for (const PrintItem &item : measurement.items) {
            std::vector<double> y;
            for (std::complex<double> v : c.samples.nodes.at(item.node)) {
                // The form is applied to .tran signals too. A plain v() is the real part, so their
                // columns equal those run would build.
                y.push_back(form_value(item.form, v));
            }
            values.push_back(y);
        }
        std::string why;
        EXPECT_FALSE(measure(measurement, c.samples.x, values, &why).has_value()) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
    // With no samples the result is empty with a reason, and the missing data is not treated as a
    // size mismatch, which would throw.
    std::string why;
    EXPECT_FALSE(measure(parse_measure(split("AVG v(a)"), AnalysisCard::Kind::Tran, node_index), {},
                         std::vector<double>{}, &why)
                     .has_value());
    EXPECT_EQ(why, ".tran has no results");
    // A single sample has no segment, so there is no slope, although AT=0 lies on the sample
    // itself.
    Samples one{AnalysisCard::Kind::Tran, {0.0}, {{1, {1.0}}}};
    EXPECT_FALSE(run("DERIV v(a) AT=0", one).has_value());
}

// Of equal extremes MIN_AT and MAX_AT take the last, as ngspice does (its
// MAX_AT of a plateau from 0.2 to 0.4 is 0.4); MAX and MIN are the value.
TEST(Measure, EqualExtremesTakeTheLastPoint) {
    // Node 1 is at its maximum from 0.2 to 0.4 and again at 0.6, so TO=0.5 moves MAX_AT from 0.6
    // back to 0.4. Node 2 is 0 at 0.2, 0.3 and 0.5; with TO=0.45 the edge value is interpolated to
    // 0.25, which leaves 0.3 as the last minimum.
    Samples s{AnalysisCard::Kind::Tran, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {}};
    s.nodes[1] = {0, 0.5, 1, 1, 1, 0, 1};
    s.nodes[2] = {1, 0.5, 0, 0, 0.5, 0, 1};
    const struct {
        const char *text;
        double want;
    } cases[] = {
        {"MAX_AT v(a)", 0.6},           {"MAX_AT v(a) TO=0.5", 0.4}, {"MIN_AT v(b)", 0.5},
        {"MIN_AT v(b) TO=0.45", 0.3},   {"MAX v(a) TO=0.5", 1.0},    {"MIN v(b) TO=0.45", 0.0},
        {"MAX_AT v(a) FROM=0.25", 0.6}, {"MIN_AT v(a)", 0.5},
    };
    for (const auto &c : cases) {
        // An empty result also fails here, since an empty optional never equals a number.
        EXPECT_EQ(run(c.text, s), c.want) << c.text;
    }
}

// DERIV is the slope of the samples' segment at the point: at a sample the
// segment that ends there, at the first sample the first segment.
TEST(Measure, DerivIsTheSlopeOfTheSegment) {
    // The spacing is uneven on purpose of the slopes: they are 2, 1 and (-1 - 3) / 2 = -2, so a
    // slope that ignored the last segment's width would give -4. Node 1 falls to 0 at 3.5 and to
    // node 2's level of 1 at 3, both inside that segment. These numbers are exact in binary, so
    // the results can be compared for equality.
    Samples s{AnalysisCard::Kind::Tran, {0, 1, 2, 4}, {}};
    s.nodes[1] = {0, 2, 3, -1};
    s.nodes[2] = {1, 1, 1, 1};
    const struct {
        const char *text;
        double want;
    } cases[] = {
        {"DERIV v(a) AT=0", 2.0},
        {"DERIV v(a) AT=0.5", 2.0},
        {"DERIV v(a) AT=1", 2.0},
        {"DERIV v(a) AT=1.5", 1.0},
        {"DERIV v(a) AT=4", -2.0},
        {"DERIVATIVE v(a) AT=3", -2.0},
        {"DERIV v(a) WHEN v(a)=2.5", 1.0},
        {"DERIV v(a) WHEN v(a)=0 FALL=1", -2.0},
        {"DERIV v(a) WHEN v(a)=v(b) CROSS=2", -2.0},
        {"DERIV v(b) WHEN v(a)=1", 0.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.text, s), c.want) << c.text;
    }
    // The step response's slope, exp(-t/tau)/tau, at t = tau.
    const std::optional<double> slope = run("DERIV v(out) AT=1m", step_response());
    ASSERT_TRUE(slope.has_value());
    // The segment ending at tau is 1e-6 wide, and its slope is that of its middle, half a step
    // early: about 0.18 above the true 367.9, hence the wide tolerance.
    EXPECT_NEAR(*slope, std::exp(-1.0) / tau, 0.5);
}

// The netlist's tokens ('=', '(' and ')' on their own) and words that hold
// them read alike; names and keywords in any case.
TEST(MeasureParse, RecordsOfTheForms) {
    const auto tran = AnalysisCard::Kind::Tran;
    // One list mixes both styles: TRIG's part has each sign as its own word, TARG's part has the
    // signs inside the words.
    const Measurement split_words =
        parse_measure({"TRIG", "v", "(", "a", ")", "VAL", "=", "0.5", "TD", "=", "1u", "FALL", "=",
                       "2", "TARG", "V(B)", "val=1.5", "CROSS=LAST"},
                      tran, node_index);
    const Measurement joined = parse_measure(
        split("trig V(a) val=0.5 td=1u fall=2 targ v(b) VAL=1.5 cross=last"), tran, node_index);
    for (const Measurement *measurement : {&split_words, &joined}) {
        EXPECT_EQ(measurement->kind, Measurement::Kind::TrigTarg);
        ASSERT_EQ(measurement->items.size(), 2u);
        EXPECT_EQ(measurement->items[0].node, 1);
        EXPECT_EQ(measurement->items[1].node, 2);
        // An index into items, not a node number: items 0 and 1 hold nodes 1 and 2.
        EXPECT_EQ(measurement->when.item, 0);
        EXPECT_EQ(measurement->when.value, 0.5);
        EXPECT_EQ(measurement->when.td, 1e-6);
        EXPECT_EQ(measurement->when.crossing.edge, Measurement::Crossing::Edge::Fall);
        EXPECT_EQ(measurement->when.crossing.count, 2);
        EXPECT_FALSE(measurement->when.crossing.last);
        EXPECT_EQ(measurement->targ.item, 1);
        EXPECT_EQ(measurement->targ.value, 1.5);
        EXPECT_EQ(measurement->targ.crossing.edge, Measurement::Crossing::Edge::Cross);
        EXPECT_TRUE(measurement->targ.crossing.last);
    }

    // The signal to find comes first in items, then the two sides of WHEN. The indices checked
    // below follow that order, as must the columns given to measure.
    const Measurement find = parse_measure(split("FIND vdb(out) WHEN vp(a)=v(b) RISE=3 FROM=1k"),
                                           AnalysisCard::Kind::Ac, node_index);
    EXPECT_EQ(find.kind, Measurement::Kind::FindWhen);
    ASSERT_EQ(find.items.size(), 3u);
    EXPECT_EQ(find.items[0].form, PrintItem::Form::Vdb);
    EXPECT_EQ(find.items[1].form, PrintItem::Form::Vp);
    EXPECT_EQ(find.items[2].form, PrintItem::Form::V);
    EXPECT_EQ(find.item, 0);
    EXPECT_EQ(find.when.item, 1);
    EXPECT_EQ(find.when.other, 2);
    EXPECT_EQ(find.when.crossing.count, 3);
    EXPECT_EQ(find.from, 1e3);
    EXPECT_FALSE(find.to.has_value());

    // With AT on both sides no signal is read, so there are no items and measure needs no columns.
    const Measurement at = parse_measure(split("TRIG AT=2m TARG AT=5m"), tran, node_index);
    EXPECT_EQ(at.when.at, 2e-3);
    EXPECT_EQ(at.targ.at, 5e-3);
    EXPECT_TRUE(at.items.empty());
}

TEST(MeasureParse, ErrorsNameTheWordAtFault) {
    // Several cases pair a valid word with a form that does not take it: RISE belongs to crossings
    // and not to AVG, and FROM is refused after TRIG and TARG, which use TD. The case "AVG v(a b)"
    // reaches the parser as three words and must still be read as one signal.
    const struct {
        const char *text;
        AnalysisCard::Kind analysis;
        const char *message; // part of it
    } cases[] = {
        {"", AnalysisCard::Kind::Tran, "missing a measurement"},
        {"MEAN v(a)", AnalysisCard::Kind::Tran, "unknown measurement 'MEAN'"},
        {"PARAM='x*2'", AnalysisCard::Kind::Tran, "PARAM takes one expression"},
        {"PARAM", AnalysisCard::Kind::Tran, "PARAM takes one expression"},
        {"AVG a", AnalysisCard::Kind::Tran, "expected a signal such as v(node), not 'a'"},
        {"AVG v(nowhere)", AnalysisCard::Kind::Tran, "unknown node 'nowhere'"},
        {"AVG v()", AnalysisCard::Kind::Tran, "missing node name"},
        {"AVG v(a b)", AnalysisCard::Kind::Tran, "expected ')' after the node name, not 'b'"},
        {"AVG vdb(a)", AnalysisCard::Kind::Tran, "'vdb(...)' is only for AC"},
        {"AVG v(a) FROM=soon", AnalysisCard::Kind::Tran, "FROM is not a number: 'soon'"},
        {"AVG v(a) TO", AnalysisCard::Kind::Tran, "missing number for TO"},
        {"AVG v(a) RISE=1", AnalysisCard::Kind::Tran, "unexpected 'RISE'"},
        {"FIND v(a)", AnalysisCard::Kind::Tran, "missing AT or WHEN"},
        {"FIND v(a) AT=1m extra", AnalysisCard::Kind::Tran, "unexpected 'extra'"},
        {"FIND v(a) NEAR=1", AnalysisCard::Kind::Tran, "expected AT or WHEN after FIND"},
        {"DERIV v(a)", AnalysisCard::Kind::Tran, "missing AT or WHEN after DERIV"},
        {"DERIV v(a) FROM=1", AnalysisCard::Kind::Tran, "expected AT or WHEN after DERIV"},
        {"FIND v(a) AT={1m}", AnalysisCard::Kind::Tran, "an expression is not allowed here"},
        {"AVG v(a,)", AnalysisCard::Kind::Tran, "missing node name in 'v(a,)'"},
        {"AVG v(a,nowhere)", AnalysisCard::Kind::Tran, "unknown node 'nowhere'"},
        {"WHEN v(a)=high", AnalysisCard::Kind::Tran, "the level is not a number: 'high'"},
        {"WHEN v(a)=1 RISE=0", AnalysisCard::Kind::Tran, "RISE must be a whole number"},
        {"WHEN v(a)=1 CROSS=1.5", AnalysisCard::Kind::Tran, "CROSS must be a whole number"},
        {"WHEN v(a)=1 RISE=1 FALL=1", AnalysisCard::Kind::Tran, "only one of RISE, FALL"},
        {"TRIG v(a) RISE=1 TARG v(b) VAL=1", AnalysisCard::Kind::Tran, "missing VAL"},
        {"TRIG v(a) VAL=1 RISE=1", AnalysisCard::Kind::Tran, "missing TARG after TRIG"},
        {"TRIG v(a) VAL=1 TARG AT=1 FROM=0", AnalysisCard::Kind::Tran, "unexpected 'FROM'"},
    };
    for (const auto &c : cases) {
        // The parsed value is dropped, since the case passes on the exception's type and message
        // alone.
        EXPECT_TRUE(throws_message<InputError>(
            [&] { parse_measure(split(c.text), c.analysis, node_index); }, c.message, Match::Part))
            << c.text;
    }
}

TEST(Measure, SizesThatDoNotMatchAreRefused) {
    // Comparing two signals makes two items, so measure needs two columns, each as long as x.
    const Measurement two =
        parse_measure(split("WHEN v(a)=v(b)"), AnalysisCard::Kind::Tran, node_index);
    // A mismatch of sizes is the caller's error and throws, unlike a measurement that finds
    // nothing. One column is given here for two items.
    EXPECT_THROW(measure(two, {0.0, 1.0}, std::vector<double>{0.0, 1.0}), std::invalid_argument);
    // The number of columns is right, but the second is shorter than x.
    EXPECT_THROW(measure(two, {0.0, 1.0}, {{0.0, 1.0}, {0.0}}), std::invalid_argument);
    EXPECT_THROW(measure(two, {0.0, 1.0}, std::vector<std::vector<double>>{{0.0, 1.0}}),
                 std::invalid_argument);
}

// A signal crosses where it reaches the level from one side (at a sample
// or between two); turning back, or staying on the level and then going on,
// makes no second crossing.
// A staircase with its jump kept as two samples at x = 2 (the value just
// before and the value at it): 0 up to 2, 1 from 2 on.
TEST(Measure, TwoSamplesAtOneTimeAreAJump) {
    // The segment between the two samples at 2 has no width and adds nothing to an integral, so
    // INTEG is 0 up to 2 plus 1 * 2 after it. A level crossed inside that segment is reported at
    // 2. At the edge TO=2, INTEG stops at the value 0 before the jump while MAX takes in the 1 at
    // it.
    Samples s{AnalysisCard::Kind::Tran, {0, 1, 2, 2, 3, 4}, {}};
    s.nodes[1] = {0, 0, 0, 1, 1, 1};
    const struct {
        const char *text;
        std::optional<double> want;
    } cases[] = {
        {"WHEN v(a)=0.5", 2.0},
        {"WHEN v(a)=1 RISE=1", 2.0},
        {"INTEG v(a)", 2.0},
        {"AVG v(a)", 0.5},
        {"INTEG v(a) TO=2", 0.0}, // the window ends on the value before the jump
        {"AVG v(a) FROM=1 TO=2", 0.0},
        {"INTEG v(a) FROM=2", 2.0},
        {"INTEG v(a) FROM=1.5 TO=2.5", 0.5},
        {"RMS v(a) FROM=2 TO=4", 1.0},
        {"MAX v(a) TO=1.5", 0.0},
        {"MAX v(a) TO=2", 1.0}, // the value at 2 is 1
        {"MIN v(a) FROM=2", 1.0},
        {"FIND v(a) AT=2", 1.0},
        {"FIND v(a) AT=1.5", 0.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.text, s), c.want) << c.text;
    }
}

TEST(Measure, TouchingTheLevelIsOneCrossing) {
    // For the level 1, the signal arrives from below at 1 and at 3. Dropping away after 1 is no
    // fall to the level, and going on to 2 after resting from 3 to 4 is no third rise. For the
    // level 0, starting on it and leaving is no rise, but coming back at 2 is a fall.
    Samples s{AnalysisCard::Kind::Tran, {0, 1, 2, 3, 4, 5}, {}};
    s.nodes[1] = {0, 1, 0, 1, 1, 2};
    const struct {
        const char *text;
        // An empty value means the crossing must not exist.
        std::optional<double> want;
    } cases[] = {
        {"WHEN v(a)=1 RISE=1", 1.0}, {"WHEN v(a)=1 RISE=2", 3.0},     {"WHEN v(a)=1 RISE=3", {}},
        {"WHEN v(a)=1 FALL=1", {}},  {"WHEN v(a)=1 CROSS=LAST", 3.0}, {"WHEN v(a)=0 FALL=1", 2.0},
        {"WHEN v(a)=0 RISE=1", {}},  {"WHEN v(a)=0.5 CROSS=3", 2.5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.text, s), c.want) << c.text;
    }
}
