// The .fft cards as the bound netlist holds them and their errors; then
// whole runs: a sigma-delta modulator's in-band SNR against its closed
// form, and the spectra's files, one per card and stepped.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host/netlist/fft_measurement.h"
#include "host/netlist/netlist.h"
#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/netlist_errors.h"
#include "tests/support/scratch.h"

namespace {

using tolvan::FftCard;
using tolvan::Netlist;
using Window = FftCard::Window;

const std::string circuit = ".model lpf KORVEL K=2 NUM=0.5 DEN=1,-0.5 T=1m\n"
                            "V1 in 0 SIN(0 1 250)\n"
                            "X1 in out lpf\n";

TEST(FftCards, BoundNetlistHoldsEachCardWithItsDefaultsResolved) {
    const Netlist n = tolvan::parse_netlist("t\n" + circuit +
                                                ".tran 1m 64m 8m\n"
                                                ".print tran out in\n"
                                                ".fft v(IN)\n"
                                                ".fft v(out) np=16 window=hanning from=16m "
                                                "to={48m} freq=250 fmin=100 fmax=1e6 "
                                                "format=unorm\n"
                                                ".meas fft s snr v(out) maxfreq=2k\n",
                                            "t.cir");
    ASSERT_EQ(n.ffts.size(), 2u);
    const FftCard &a = n.ffts[0];
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(a.node)].name, "in");
    EXPECT_EQ(a.column, 1u);
    EXPECT_EQ(a.np, 1024);
    EXPECT_EQ(a.window, Window::Rect);
    EXPECT_EQ(a.start, 8e-3); // the transient's tstart and tstop
    EXPECT_EQ(a.stop, 64e-3);
    EXPECT_EQ(a.first_harmonic, 1);
    EXPECT_EQ(a.fmin_bin, -1);
    EXPECT_EQ(a.fmax_bin, -1);
    EXPECT_TRUE(a.normalized);

    const FftCard &b = n.ffts[1];
    EXPECT_EQ(b.column, 0u);
    EXPECT_EQ(b.np, 16);
    EXPECT_EQ(b.window, Window::Hann);
    EXPECT_EQ(b.start, 16e-3);
    EXPECT_EQ(b.stop, 48e-3);
    EXPECT_EQ(b.first_harmonic, 8); // 250 Hz in a window of 32 ms
    EXPECT_EQ(b.fmin_bin, 3);       // 3.2, rounded
    EXPECT_EQ(b.fmax_bin, 8);       // past the last bin: the last
    EXPECT_FALSE(b.normalized);

    ASSERT_EQ(n.measures.size(), 1u);
    ASSERT_TRUE(n.measures[0].fft_measurement) << n.measures[0].error;
    EXPECT_EQ(n.measures[0].fft_measurement->fft, 1u); // the first .fft of v(out)
    EXPECT_EQ(n.measures[0].fft_measurement->maxfreq, 2000.0);
}

TEST(FftCards, ErrorsNameFileLineAndWhat) {
    const std::string tran = circuit + ".tran 1m 64m\n";
    tolvan_test::expect_errors({
        {tran + ".fft out\n", "t.cir:6: .fft: expected v(node): usage .fft v(node) [np=N] "
                              "[window=W] [start=T] [stop=T] [freq=F] [fmin=F] [fmax=F] "
                              "[format=norm|unorm]"},
        {tran + ".fft v(out) np=1000\n",
         "t.cir:6: .fft: np must be a power of two from 4 to 16777216, not 1000"},
        {tran + ".fft v(out) np=2\n",
         "t.cir:6: .fft: np must be a power of two from 4 to 16777216, not 2"},
        {tran + ".fft v(out) window=kaiser\n",
         "t.cir:6: .fft: unknown window 'kaiser'; expected rect, bart, bartletthann, black, "
         "blackman, hamm, hann, harris, nuttall, cosine2, cosine4, halfcyclesine, "
         "halfcyclesine3 or halfcyclesine6"},
        {tran + ".fft v(out) format=db\n", "t.cir:6: .fft: format must be norm or unorm, not 'db'"},
        {tran + ".fft v(out) points=8\n", "t.cir:6: .fft: unknown parameter 'points'"},
        {tran + ".fft v(out) np\n", "t.cir:6: .fft: expected name=value, found 'np'"},
        {tran + ".fft v(out) start=-1\n", "t.cir:6: .fft: start must be >= 0"},
        {circuit + ".op\n.fft v(out)\n", "t.cir:6: .fft needs a transient: add .tran"},
        {tran + ".fft v(nowhere)\n", "t.cir:6: .fft: unknown node 'nowhere'"},
        {tran + ".fft v(0)\n", "t.cir:6: .fft: unknown node '0'"},
        {tran + ".print tran out\n.fft v(in)\n",
         "t.cir:7: .fft: node in is not printed; .fft reads the printed nodes"},
        {tran + ".fft v(out) stop=65m\n",
         "t.cir:6: .fft: the window start=0 to stop=0.065 must lie within the transient's 0 to "
         "0.064, start below stop"},
        {tran + ".fft v(out) start=32m stop=32m\n",
         "t.cir:6: .fft: the window start=0.032 to stop=0.032 must lie within the transient's 0 "
         "to 0.064, start below stop"},
        {tran + ".fft v(out) np=16 freq=200\n",
         "t.cir:6: .fft: freq=200 is not between the first bin 15.625 and the last 125"},
        {tran + ".fft v(out) freq=1\n",
         "t.cir:6: .fft: freq=1 is not between the first bin 15.625 and the last 8000"},
    });
}

// A run of `text` (written to a scratch netlist): its standard output,
// or the message it threw.
std::string run_netlist(const std::string &text, const std::string &csv = "") {
    const std::string netlist = (scratch_path("fft") += ".cir").string();
    { std::ofstream(netlist) << text; }
    tolvan::RunOptions options;
    options.netlist = netlist;
    options.libraries = {KORVEL_MODULE_PATH};
    options.csv_dir = csv;
    std::ostringstream out, diagnostics;
    try {
        tolvan::run(options, out, diagnostics);
    } catch (const tolvan::InputError &error) {
        out << error.what();
    }
    std::filesystem::remove(netlist);
    return out.str();
}

// The value printed as "NAME = value".
double printed(const std::string &out, const std::string &name) {
    const std::size_t at = out.find("\n" + name + " = ");
    if (at == std::string::npos) {
        ADD_FAILURE() << name << " not printed in\n" << out;
        return NAN;
    }
    return std::stod(out.substr(at + name.size() + 4));
}

TEST(FftRun, SigmaDeltaInBandSnrFollowsItsClosedForm) {
    // A first-order modulator at fs = 10 kHz, a -6 dBFS sine of 11 cycles
    // in 8192 samples (coherent), OSR 64: in band (to fs / 128) the
    // quantisation noise of a linear model is at 6.02 + 1.76 - 5.17 +
    // 30 log10(64) - 6.02 = 50.8 dB below the sine; a real loop's tones
    // take a few dB of it. Over the whole band the shaped noise dominates.
    const std::string out = run_netlist("sigma-delta\n"
                                        ".param fs=10k np=8192 fin={11*fs/np}\n"
                                        "V1 in 0 SIN(0 0.5 {fin})\n"
                                        "E1 err 0 in fb 1\n"
                                        "X1 err int KORVEL K=1 NUM=0,1 DEN=1,-1 T={1/fs}\n"
                                        "B1 q 0 V={sgn(v(int))}\n"
                                        "E2 fb 0 q 0 1\n"
                                        ".tran {1/fs} {np/fs} uic\n"
                                        ".print tran q\n"
                                        ".fft v(q) np={np} freq={fin}\n"
                                        ".meas fft snr snr v(q) maxfreq=78.125\n"
                                        ".meas fft sndr sndr v(q) maxfreq=78.125\n"
                                        ".meas fft enob enob v(q) maxfreq=78.125\n"
                                        ".meas fft wide snr v(q)\n"
                                        ".meas fft twice param={2*snr}\n");
    const double snr = printed(out, "snr"), sndr = printed(out, "sndr");
    EXPECT_NEAR(snr, 50.8, 3.0) << out;
    EXPECT_LE(sndr, snr);
    EXPECT_NEAR(sndr, 46.5, 1.0); // the value the hand-written DFT gave
    EXPECT_NEAR(printed(out, "enob"), (sndr - 1.76) / 6.02, 1e-5);
    EXPECT_LT(printed(out, "wide"), 0.0);
    EXPECT_NEAR(printed(out, "twice"), 2 * snr, 1e-4);
}

// The CSV file's rows, each split at its commas.
std::vector<std::vector<std::string>> csv_rows(const std::string &path) {
    std::istringstream lines(tolvan_test::slurp(path));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');) {
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(FftRun, WritesEachCardsSpectrumAndStepsThemInOneSheet) {
    // A sine of amplitude a at 250 Hz sampled every 1 ms over 64 ms (the
    // transient's own points): bin 16 of 33, phase -90 degrees.
    const std::string folder = scratch_path("fft-csv").string();
    std::filesystem::remove_all(folder);
    const std::string netlist = "t\n.param a=1\n" + circuit.substr(0, circuit.find("V1")) +
                                "V1 in 0 SIN(0 {a} 250)\nX1 in out lpf\n.tran 1m 64m\n";
    run_netlist(netlist + ".fft v(in) np=64\n", folder);
    const auto one = csv_rows(folder + "/fft.csv");
    ASSERT_EQ(one.size(), 34u);
    EXPECT_EQ(one[0], (std::vector<std::string>{"frequency", "in_mag", "in_db", "in_deg"}));
    EXPECT_EQ(one[17][0], "250");
    EXPECT_EQ(one[17][1], "1"); // normalised: the largest is 1 exactly
    EXPECT_EQ(one[17][2], "0");
    EXPECT_NEAR(std::stod(one[17][3]), -90.0, 1e-9);
    EXPECT_LT(std::stod(one[18][1]), 1e-14);

    // Two cards, stepped: fft1.csv and fft2.csv, each with a row per bin and
    // step; unnormalised, the magnitude is a.
    std::filesystem::remove_all(folder);
    run_netlist(netlist + ".fft v(in) np=64 format=unorm\n.fft v(out) np=32\n.step a list 1 2\n",
                folder);
    EXPECT_FALSE(std::filesystem::exists(folder + "/fft.csv"));
    const auto first = csv_rows(folder + "/fft1.csv");
    const auto second = csv_rows(folder + "/fft2.csv");
    ASSERT_EQ(first.size(), 1u + 2 * 33);
    ASSERT_EQ(second.size(), 1u + 2 * 17);
    EXPECT_EQ(first[0],
              (std::vector<std::string>{"step", "a", "frequency", "in_mag", "in_db", "in_deg"}));
    EXPECT_EQ(second[0][3], "out_mag");
    EXPECT_EQ(first[17][0], "1");
    EXPECT_EQ(first[17][4], "0");
    EXPECT_EQ(first[33 + 17][0], "2");
    EXPECT_EQ(first[33 + 17][2], "250");
    EXPECT_NEAR(std::stod(first[33 + 17][3]), 2.0, 1e-12);
    std::filesystem::remove_all(folder);
}

TEST(FftRun, MeasureOfASignalWithoutItsFftIsAnError) {
    const std::string out = run_netlist("t\n" + circuit +
                                        ".tran 1m 64m\n.fft v(out)\n"
                                        ".meas fft x snr v(in)\n");
    EXPECT_NE(out.find(":7: .meas x: no .fft of v(in); a .meas fft reads the spectrum of a "
                       ".fft line"),
              std::string::npos)
        << out;
}

// A spectrum whose first harmonic (bin 1 without freq=) holds no signal: the
// metric fails and says how to point it at the tone.
TEST(FftRun, MetricWithoutSignalAtItsFirstHarmonicSaysWhy) {
    const std::string out = run_netlist("t\nV1 in 0 SIN(0 1 125)\n"
                                        "X1 in out KORVEL K=1 NUM=1 DEN=1 T=1m\n"
                                        ".tran 1m 64m\n.print tran v(out)\n"
                                        ".fft v(out) np=64 start=0 stop=64m\n"
                                        ".meas fft x thd v(out)\n");
    EXPECT_NE(out.find("x = failed (the spectrum has no signal at its first harmonic (bin 1; set "
                       "the .fft card's freq=))"),
              std::string::npos)
        << out;
}

} // namespace
