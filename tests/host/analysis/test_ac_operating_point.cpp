// AC at the operating point: a nonlinear model (EXPGAIN, y = clamp(exp(A) z,
// -L, L)) is linearised where the operating point left it, and a model's
// report during elaboration fails the run. Whole runs through the run layer,
// against closed forms read back from ac.csv.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::string out, diagnostics;
    fs::path csv;
};

// Runs `netlist` with KORVEL and EXPGAIN loaded; the CSV files go to the
// run's own folder.
Outcome run(const std::string &name, const std::string &netlist) {
    const fs::path dir = scratch_path("ac_operating_point_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "t.cir") << netlist;
    tolvan::RunOptions options;
    options.netlist = (dir / "t.cir").string();
    options.libraries = {KORVEL_MODULE_PATH, EXPGAIN_MODULE_PATH};
    options.csv_dir = (dir / "csv").string();
    options.quiet = true;
    std::ostringstream out, diagnostics;
    Outcome r;
    r.csv = dir / "csv";
    tolvan::run(options, out, diagnostics);
    r.out = out.str();
    r.diagnostics = diagnostics.str();
    return r;
}

// The first point's out_re and out_im from ac.csv.
std::pair<double, double> first_point(const fs::path &csv) {
    std::ifstream in(csv / "ac.csv");
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_EQ(header.rfind("frequency,out_re,out_im,", 0), 0u) << header;
    std::istringstream cells(row);
    std::string f, re, im;
    std::getline(cells, f, ',');
    std::getline(cells, re, ',');
    std::getline(cells, im, ',');
    return {std::stod(re), std::stod(im)};
}

} // namespace

TEST(AcOperatingPoint, NonlinearModelIsLinearisedAtTheOperatingPoint) {
    const double a = 0.5, gain = std::exp(a); // L = 2: the limit at an input of 2 / e^0.5
    struct Case {
        const char *name;
        std::string circuit; // drives node out
        double expected;     // the AC gain from in to out
        std::string warning; // on diagnostics, or empty for none
    };
    const std::string expgain = "EXPGAIN A=0.5 L=2 NUM=1 DEN=1 T=1m\n";
    const Case cases[] = {
        {"inside the limits", "V1 in 0 DC 1 AC 1\nX1 in out " + expgain, gain, ""},
        {"at the upper limit", "V1 in 0 DC 2 AC 1\nX1 in out " + expgain, 0.0, ""},
        {"at the lower limit", "V1 in 0 DC -2 AC 1\nX1 in out " + expgain, 0.0, ""},
        {"behind a KORVEL stage that drives it into its limit",
         "V1 in 0 DC 1 AC 1\nX0 in a KORVEL K=3 NUM=1 DEN=1 T=1m\nX1 a out " + expgain, 0.0, ""},
        {"behind a KORVEL stage that keeps it inside",
         "V1 in 0 DC 1 AC 1\nX0 in a KORVEL K=0.5 NUM=1 DEN=1 T=1m\nX1 a out " + expgain,
         0.5 * gain, ""},
        // A transient before the sweep ends at the limit; the sweep is
        // linearised at the operating point, inside it.
        {"after a transient that ends elsewhere",
         "V1 in 0 DC 1 AC 1 PWL 0 1 1m 3\nX1 in out " + expgain + ".tran 1m 5m\n", gain, ""},
        // An open integrator has no operating point: the zero state, where
        // EXPGAIN is inside its limits (H at 1 Hz, T = 1 ms: 1 / (1 - z^-1)).
        {"behind an open integrator",
         "V1 in 0 DC 1 AC 1\nX0 in a KORVEL NUM=1 DEN=1,-1 T=1m\nX1 a out " + expgain, 0.0,
         "/t.cir:6: warning: .ac has no operating point (X0: H(z) has a pole at z = 1); it runs "
         "from the zero state"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run("cases", "t\n" + c.circuit + ".print out\n.ac lin 1 1 1\n");
        const auto [re, im] = first_point(r.csv);
        if (c.warning.empty()) {
            EXPECT_NEAR(re, c.expected, 1e-12);
            EXPECT_EQ(im, 0.0);
        } else {
            // exp(A) / (1 - e^(-j 2 pi f T)) at f = 1 Hz.
            const std::complex<double> h =
                gain / (1.0 - std::exp(std::complex<double>(0.0, -2.0 * M_PI * 1e-3)));
            EXPECT_NEAR(re, h.real(), 1e-9 * std::abs(h));
            EXPECT_NEAR(im, h.imag(), 1e-9 * std::abs(h));
        }
        if (c.warning.empty()) {
            EXPECT_EQ(r.diagnostics.find("warning"), std::string::npos) << r.diagnostics;
        } else {
            EXPECT_NE(r.diagnostics.find(c.warning + "\n"), std::string::npos) << r.diagnostics;
        }
    }
}

TEST(AcOperatingPoint, ReportAtElaborationFailsTheRunNamingTheInstance) {
    const fs::path dir = scratch_path("ac_operating_point_report");
    EXPECT_TRUE(tolvan_test::throws_message<tolvan::AnalysisError>(
        [] {
            run("report", "t\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL K=2 NUM=1 DEN=1 T=1m\n"
                          "X2 a out EXPGAIN A=0 L=-1 NUM=1 DEN=1 T=1m\n.op\n.ac lin 1 1 1\n");
        },
        (dir / "t.cir").string() +
            ":4: X2 reports at elaboration: EXPGAIN: the limit L must be positive"));
    EXPECT_FALSE(fs::exists(dir / "csv"));
}
