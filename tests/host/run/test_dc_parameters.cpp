// .dc over a parameter: each point bound and elaborated with the swept
// value, alone or nested with a source in either order, against closed
// forms in dc.csv; its measures, the rawfile's scale, a point's fresh start,
// and the cards the reader refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/files.h"
#include "tests/support/netlist_errors.h"
#include "tests/support/scratch.h"

namespace {

// dc.csv as columns by name.
using Columns = std::map<std::string, std::vector<double>>;

struct DcRun {
    std::string out;
    Columns dc;
    std::string raw; // the ASCII rawfile
};

DcRun run_dc(const std::string &name, const std::string &netlist) {
    const std::filesystem::path dir = scratch_path("dc_parameters_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "t.cir") << netlist;
    tolvan::RunOptions options;
    options.netlist = (dir / "t.cir").string();
    options.libraries = {KORVEL_MODULE_PATH};
    options.csv_dir = (dir / "csv").string();
    options.raw_file = (dir / "t.raw").string();
    options.raw_ascii = true;
    std::ostringstream out, diagnostics;
    EXPECT_EQ(tolvan::run(options, out, diagnostics), 0) << diagnostics.str();
    DcRun result{out.str(), {}, tolvan_test::slurp(dir / "t.raw")};
    std::istringstream csv(tolvan_test::slurp(dir / "csv" / "dc.csv"));
    std::string line, cell;
    std::getline(csv, line);
    std::vector<std::string> names;
    for (std::istringstream header(line); std::getline(header, cell, ',');) {
        names.push_back(cell);
    }
    while (std::getline(csv, line)) {
        std::istringstream row(line);
        for (const std::string &column : names) {
            std::getline(row, cell, ',');
            result.dc[column].push_back(std::stod(cell));
        }
    }
    return result;
}

} // namespace

// Each point is the operating point of the netlist bound with the swept
// value: a gain K={k} gives out = k * in, a PI loop's output follows r = {r},
// and nested with a source either is the faster.
TEST(DcOverParameter, PointsFollowTheirClosedForms) {
    const std::string gain = "t\n.param k=1 g=1\nV1 in 0 DC 2\n"
                             "X1 in out KORVEL K={k*g} NUM=1 DEN=1 T=1m\n";
    struct Case {
        const char *name;
        std::string netlist;
        const char *first, *second; // the swept columns, the first fastest; second may be ""
        std::vector<double> sweep, outer;
        double (*out)(double first, double second);
    };
    const Case cases[] = {
        {"a gain swept by an increment",
         gain + ".dc param k 0.5 2 0.5\n.print dc out\n",
         "k",
         "",
         {0.5, 1, 1.5, 2},
         {},
         [](double k, double) { return 2.0 * k; }},
        {"a PI loop's reference by decades",
         "t\n.param r=1\nV1 rr 0 DC {r}\nE1 e 0 rr out 1\n"
         "X1 e u KORVEL NUM=1,-0.5 DEN=1,-1 T=1m\nX2 u out KORVEL NUM=0,0.5 DEN=1,-0.5 T=1m\n"
         ".dc dec param r 1 100 1\n.print dc out\n",
         "r",
         "",
         {1, 10, 100},
         {},
         [](double r, double) { return r; }},
        {"a model's K by octaves",
         "t\n.model amp KORVEL K=1 NUM=1 DEN=1 T=1m\nV1 in 0 DC 3\nX1 in out amp\n"
         ".dc oct param amp:k 1 4 1\n.print dc out\n",
         "amp:k",
         "",
         {1, 2, 4},
         {},
         [](double k, double) { return 3.0 * k; }},
        {"a source nested in a parameter",
         gain + ".dc V1 -1 1 1 param k list 0.5 3\n.print dc out\n",
         "v1",
         "k",
         {-1, 0, 1, -1, 0, 1},
         {0.5, 0.5, 0.5, 3, 3, 3},
         [](double v, double k) { return k * v; }},
        {"a parameter nested in a source",
         gain + ".dc param k 1 3 1 V1 0 2 2\n.print dc out\n",
         "k",
         "v1",
         {1, 2, 3, 1, 2, 3},
         {0, 0, 0, 2, 2, 2},
         [](double k, double v) { return k * v; }},
        {"a parameter nested in another",
         gain + ".dc param k 1 2 1 param g list 10 -1\n",
         "k",
         "g",
         {1, 2, 1, 2},
         {10, 10, -1, -1},
         [](double k, double g) { return 2.0 * k * g; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DcRun run = run_dc("closed_forms", c.netlist);
        ASSERT_EQ(run.dc.count(c.first), 1u) << run.out;
        const std::vector<double> &sweep = run.dc.at(c.first), &out = run.dc.at("out");
        ASSERT_EQ(sweep.size(), c.sweep.size()) << run.out;
        ASSERT_EQ(out.size(), c.sweep.size());
        const std::vector<double> *outer = nullptr;
        if (*c.second != '\0') {
            ASSERT_EQ(run.dc.count(c.second), 1u) << run.out;
            outer = &run.dc.at(c.second);
        }
        for (std::size_t i = 0; i < c.sweep.size(); ++i) {
            EXPECT_NEAR(sweep[i], c.sweep[i], 1e-12) << i;
            const double w = outer == nullptr ? 0.0 : (*outer)[i];
            if (outer != nullptr) {
                EXPECT_EQ(w, c.outer[i]) << i;
            }
            EXPECT_NEAR(out[i], c.out(c.sweep[i], w), 1e-9) << i;
        }
    }
}

// The rawfile's plot of a parameter sweep has the parameter as its scale,
// named by what it is; the table and dc.csv name it.
TEST(DcOverParameter, RawfileAndTableNameTheParameter) {
    const DcRun run = run_dc("names", "t\n.param k=1\nV1 in 0 DC 1\n"
                                      "X1 in out KORVEL K={k} NUM=1 DEN=1 T=1m\n"
                                      ".dc param k list 1 2\n.print dc out\n");
    EXPECT_NE(run.raw.find("Plotname: DC transfer characteristic\n"), std::string::npos);
    EXPECT_NE(run.raw.find("No. Points: 2\nVariables:\n\t0\tparam-sweep\tparam-sweep\n"
                           "\t1\tv(out)\tvoltage\n"),
              std::string::npos)
        << run.raw;
    EXPECT_NE(run.out.find("DC transfer (.dc), 2 points\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.dc.count("k"), 1u);
}

// .meas dc takes the parameter as x, over every point; in a .step run each
// step sweeps it with its own value of the stepped parameter.
TEST(DcOverParameter, MeasuresTakeTheParameterAsX) {
    const std::string circuit = "t\n.param k=1 g=1\nV1 in 0 DC 2\n"
                                "X1 in out KORVEL K={k*g} NUM=1 DEN=1 T=1m\n"
                                ".dc param k 0.5 2 0.5\n"
                                ".meas dc at FIND v(out) AT=1.25\n"
                                ".meas dc cross WHEN v(out)=3\n"
                                ".meas dc top MAX v(out)\n";
    // out = 2 k: at 1.25, 2.5; 3 at k = 1.5; 4 at the last point.
    EXPECT_NE(run_dc("measures", circuit).out.find("at = 2.5\ncross = 1.5\ntop = 4\n"),
              std::string::npos);
    // out = 2 k g with g = 2: twice each.
    const std::string stepped = run_dc("measures_stepped", circuit + ".step g list 1 2\n").out;
    EXPECT_NE(stepped.find("Step 2: g=2"), std::string::npos) << stepped;
    EXPECT_NE(stepped.find("at = 5\ncross = 0.75\ntop = 8\n"), std::string::npos) << stepped;
}

// x solves x^3 - x - k = 0, which has three roots for small k. A point of a
// parameter sweep starts as a fresh bind does, from zero, and finds the
// middle root; a source sweep walks on from the previous point, keeping to
// the upper branch it started on.
TEST(DcOverParameter, EachPointStartsAsAFreshBind) {
    struct Case {
        const char *name;
        std::string sweep;
        const char *column;
    };
    const Case cases[] = {
        {"a parameter", ".dc param k list 2 0.1\n", "k"},
        {"a source", ".dc V1 list 2 0.1\n", "v1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DcRun run = run_dc("fresh", "t\n.param k=0\nV1 a 0 DC 0\n"
                                          "B1 x 0 V={2*v(x)-v(x)^3+k+v(a)}\n" +
                                              c.sweep + ".print dc x\n");
        const std::vector<double> &k = run.dc.at(c.column), &x = run.dc.at("x");
        ASSERT_EQ(x.size(), 2u) << run.out;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(x[i] * x[i] * x[i] - x[i] - k[i], 0.0, 1e-9) << i;
        }
        EXPECT_GT(x[0], 1.0); // the one real root at k = 2
        if (c.column == std::string("k")) {
            EXPECT_LT(std::abs(x[1]), 0.5) << x[1];
        } else {
            EXPECT_GT(x[1], 0.5) << x[1];
        }
    }
}

TEST(DcOverParameter, CardsTheReaderRefuses) {
    const std::string circuit = ".param k=1\nV1 in 0 DC 1\nX1 in out KORVEL K={k} NUM=1 DEN=1 "
                                "T=1m\n";
    tolvan_test::expect_errors({
        {circuit + ".dc param q 1 2 1\n",
         "t.cir:5: .dc param q: no .param 'q' (a sweep sets a global .param or a card's MODEL:K "
         "or MODEL:T)"},
        {circuit + ".dc V1 0 1 1 param lpf:k 1 2 1\n", "t.cir:5: .dc param lpf:k: no .model 'lpf'"},
        {circuit + ".dc param k 1 2 0\n", "t.cir:5: .dc param k: the increment must not be 0"},
        {circuit + ".dc param k 1 2 1\n.step k list 1 2\n",
         "t.cir:5: .dc param k: the parameter is also swept by .step (line 6)"},
        {circuit + ".dc param k 1 2 1 param K 1 3 1\n",
         "t.cir:5: .dc: parameter 'k' is swept twice"},
        {circuit + ".dc dec param k 0 10 2\n",
         "t.cir:5: .dc param k: a dec sweep needs 0 < start <= stop"},
        {circuit + ".dc param k list\n", "t.cir:5: .dc param k list: no values"},
    });
}

// The points' count is checked over both sweeps before the first bind.
TEST(DcOverParameter, TooManyPointsTogetherAreRefused) {
    const std::filesystem::path dir = scratch_path("dc_parameters_limit");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "t.cir") << "t\n.param k=1\nV1 in 0 DC 1\n"
                                    "X1 in out KORVEL K={k} NUM=1 DEN=1 T=1m\n"
                                    ".dc V1 0 999 1 param k 0 100 1\n";
    tolvan::RunOptions options;
    options.netlist = (dir / "t.cir").string();
    options.libraries = {KORVEL_MODULE_PATH};
    std::ostringstream out, diagnostics;
    EXPECT_TRUE(tolvan_test::throws_message<tolvan::InputError>(
        [&] { tolvan::run(options, out, diagnostics); },
        (dir / "t.cir").string() + ":5: .dc: 1000 x 101 points, more than 100000"));
}
