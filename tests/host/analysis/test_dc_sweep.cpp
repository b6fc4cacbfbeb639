// The .dc sweep: one or two swept sources, each point's operating point
// against closed forms (a gain stage, a closed integrator loop, a B
// element's function), the sweep's values in each form, and the cards and
// points the reader or the analysis refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"
#include "tests/support/netlist_errors.h"
#include "tests/support/scratch.h"

using tolvan_test::HostRun;
using tolvan_test::throws_message;

namespace {

std::size_t column(const tolvan::PrintedColumns &columns, const std::string &node) {
    for (std::size_t i = 0; i < columns.nodes.size(); ++i) {
        if (columns.nodes[i] == node) {
            return i;
        }
    }
    ADD_FAILURE() << "no column " << node;
    return 0;
}

} // namespace

// Each point is the operating point at the swept value: out as a function
// of the swept source (and of the second one, when nested).
TEST(HostDcSweep, PointsFollowTheirClosedForms) {
    struct Case {
        const char *name;
        std::string netlist;
        std::vector<double> sweep, outer; // the expected values of the swept sources
        double (*out)(double v, double w);
    };
    const Case cases[] = {
        // A gain stage K * H(1) = 3 * 0.5 / (1 - 0.5): slope 3.
        {"a gain stage",
         "t\nV1 in 0 DC 5\nX1 in out KORVEL K=3 NUM=0.5 DEN=1,-0.5 T=1m\n.dc V1 -1 1 0.5\n",
         {-1, -0.5, 0, 0.5, 1},
         {},
         [](double v, double) { return 3.0 * v; }},
        // A loop closed through an integrator follows its input: y = r.
        {"a closed PI loop",
         "t\nV1 r 0 DC 0\nE1 e 0 r out 1\nX1 e u KORVEL NUM=1,-0.5 DEN=1,-1 T=1m\n"
         "X2 u out KORVEL NUM=0,0.5 DEN=1,-0.5 T=1m\n.dc V1 list -2 0.25 3\n",
         {-2, 0.25, 3},
         {},
         [](double v, double) { return v; }},
        // A B element's function of both sources, the second one slower.
        {"a nested sweep through a B element",
         "t\nV1 a 0 DC 0\nV2 b 0 DC 0\nB1 out 0 V={v(a)^2*v(b)+1}\n.dc V1 1 3 1 V2 -1 1 2\n",
         {1, 2, 3, 1, 2, 3},
         {-1, -1, -1, 1, 1, 1},
         [](double v, double w) { return v * v * w + 1.0; }},
        {"a decade sweep",
         "t\nV1 in 0 DC 0\nE1 out 0 in 0 -2\n.dc dec V1 1 100 1\n",
         {1, 10, 100},
         {},
         [](double v, double) { return -2.0 * v; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(c.netlist, KORVEL_MODULE_PATH);
        const tolvan::DcResult dc = run.dc();
        ASSERT_EQ(dc.sweep.size(), c.sweep.size());
        EXPECT_EQ(dc.outer.size(), c.outer.size());
        EXPECT_EQ(dc.sources.size(), c.outer.empty() ? 1u : 2u);
        const std::size_t width = dc.columns.nodes.size(), out = column(dc.columns, "out");
        for (std::size_t i = 0; i < c.sweep.size(); ++i) {
            EXPECT_NEAR(dc.sweep[i], c.sweep[i], 1e-12 * std::abs(c.sweep[i])) << i;
            const double w = c.outer.empty() ? 0.0 : c.outer[i];
            if (!c.outer.empty()) {
                EXPECT_EQ(dc.outer[i], w) << i;
            }
            EXPECT_NEAR(dc.values[i * width + out], c.out(c.sweep[i], w), 1e-9) << i;
        }
    }
}

// The swept source goes back to its DC value for the analyses after the
// sweep: an operating point after .dc sees V1's DC value, not the sweep's
// last.
TEST(HostDcSweep, OtherAnalysesSeeTheSourcesDcValue) {
    HostRun run("t\nV1 in 0 DC 5\nE1 out 0 in 0 2\n.dc V1 0 1 1\n.op\n", KORVEL_MODULE_PATH);
    run.dc();
    const tolvan::OpResult op = run.op();
    EXPECT_EQ(op.values[column(op.columns, "out")], 10.0);
}

// The first point starts from the .nodeset values, the others from the
// point before: x^3 - x - v1 = 0 has three roots at v1 = 0.1 and 0.2, and
// from x = -1.2 the sweep keeps to the lowest; from zero, the middle one.
TEST(HostDcSweep, FirstPointStartsFromTheNodesets) {
    struct Case {
        const char *name;
        const char *nodeset;
        double low, high; // the branch that every point's x lies on
    };
    const Case cases[] = {
        {"without", "", -0.5, 0.5},
        {"with", ".nodeset v(x)=-1.2\n", -2.0, -0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(std::string("t\nV1 a 0 DC 0\nB1 x 0 V={2*v(x)-v(x)^3+v(a)}\n") + c.nodeset +
                        ".dc V1 list 0.1 0.2\n",
                    KORVEL_MODULE_PATH);
        const tolvan::DcResult dc = run.dc();
        ASSERT_EQ(dc.sweep.size(), 2u);
        const std::size_t width = dc.columns.nodes.size(), x = column(dc.columns, "x");
        for (std::size_t i = 0; i < 2; ++i) {
            const double v = dc.values[i * width + x];
            EXPECT_NEAR(v * v * v - v - dc.sweep[i], 0.0, 1e-9) << i;
            EXPECT_GT(v, c.low) << i;
            EXPECT_LT(v, c.high) << i;
        }
    }
}

// A point without an operating point fails the analysis, naming its value;
// so does an integrator that no loop closes, before the first point.
TEST(HostDcSweep, FailingPointsAreNamed) {
    struct Case {
        const char *name;
        std::string netlist;
        bool input_error; // the netlist is wrong (InputError), else the analysis fails
        const char *message;
        tolvan_test::Match match;
    };
    const Case cases[] = {
        {"a point that overflows", "t\nV1 a 0 DC 0\nB1 out 0 V={1/v(a)}\n.dc V1 1 -1 -1\n", false,
         "test.cir:4: .dc at V1 = 0: ", tolvan_test::Match::Start},
        {"an open integrator",
         "t\nV1 in 0 DC 1\nX1 in out KORVEL NUM=0,1 DEN=1,-1 T=1m\n.dc V1 0 1 1\n", false,
         "test.cir:3: X1: H(z) has a pole at z = 1 and no loop closes it, so .dc has no DC "
         "operating point (line 4); uic starts the transient from rest",
         tolvan_test::Match::Whole},
        {"too many points together",
         "t\nV1 a 0 DC 0\nV2 b 0 DC 0\nE1 out 0 a b 1\n.dc V1 0 999 1 V2 0 100 1\n", true,
         "test.cir:5: .dc: 1000 x 101 points, more than 100000", tolvan_test::Match::Whole},
        {"too many values of one source", "t\nV1 a 0 DC 0\nE1 out 0 a 0 1\n.dc V1 0 1 1e-6\n", true,
         "test.cir:4: .dc: more than 100000 values, the most this host runs",
         tolvan_test::Match::Whole},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(c.netlist, KORVEL_MODULE_PATH);
        if (c.input_error) {
            EXPECT_TRUE(throws_message<tolvan::InputError>([&] { run.dc(); }, c.message, c.match));
        } else {
            EXPECT_TRUE(
                throws_message<tolvan::AnalysisError>([&] { run.dc(); }, c.message, c.match));
        }
    }
}

TEST(HostDcSweep, CardsTheReaderRefuses) {
    const std::string circuit = "V1 a 0 DC 0\nV2 b 0 DC 0\nE1 out 0 a b 1\n";
    tolvan_test::expect_errors({
        {circuit + ".dc V9 0 1 0.1\n", "t.cir:5: .dc: unknown source 'V9'"},
        {circuit + ".dc V1 0 1 0\n", "t.cir:5: .dc V1: the increment must not be 0"},
        {circuit + ".dc V1 1 0 0.1\n",
         "t.cir:5: .dc V1: stop is below start with a positive increment"},
        {circuit + ".dc V1 0 1\n",
         "t.cir:5: missing number: usage: .dc [lin|dec|oct] SRC|param NAME start stop "
         "increment|points [SRC2|param NAME2 start2 stop2 increment2], or .dc SRC|param NAME "
         "list v1 v2 ..."},
        {circuit + ".dc V1 0 1 0.5 V2 0 1 0.5 V1 0 1 1\n",
         "t.cir:5: .dc: at most two sources or parameters are swept: unexpected 'V1'"},
        {circuit + ".dc V1 0 1 0.5 v1 0 2 1\n", "t.cir:5: .dc: source 'v1' is swept twice"},
        {circuit + ".dc dec V1 0 10 5\n", "t.cir:5: .dc V1: a dec sweep needs 0 < start <= stop"},
        {circuit + ".dc oct V1 1 8 0\n",
         "t.cir:5: .dc V1: points must be a whole number from 1 to 100000"},
        {circuit + ".dc V1 list\n", "t.cir:5: .dc V1 list: no values"},
        {circuit + ".dc\n",
         "t.cir:5: usage: .dc [lin|dec|oct] SRC|param NAME start stop increment|points "
         "[SRC2|param NAME2 start2 stop2 increment2], or .dc SRC|param NAME list v1 v2 ..."},
        {circuit + ".dc V1 0 1 1\n.dc V2 0 1 1\n", "t.cir:6: .dc given twice (first at line 5)"},
    });
}

// .meas dc measures over the swept source as x: out = v1^2 - 1 from -2 to 2.
TEST(HostDcSweep, MeasuresTakeTheSweptSourceAsX) {
    const std::filesystem::path dir = scratch_path("dc_sweep_measures");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "t.cir") << "t\nV1 a 0 DC 0\nB1 out 0 V={v(a)^2-1}\n"
                                    ".dc V1 -2 2 0.5\n"
                                    ".meas dc at_one FIND v(out) AT=1.25\n"
                                    ".meas dc root WHEN v(out)=0 RISE=1\n"
                                    ".meas dc low MIN v(out)\n"
                                    ".meas dc where MIN_AT v(out)\n";
    tolvan::RunOptions options;
    options.netlist = (dir / "t.cir").string();
    options.libraries = {KORVEL_MODULE_PATH};
    std::ostringstream out, diagnostics;
    tolvan::run(options, out, diagnostics);
    // AT interpolates between 1 (0) and 1.5 (1.25): 0.625.
    EXPECT_NE(out.str().find("at_one = 0.625\nroot = 1\nlow = -1\nwhere = 0\n"), std::string::npos)
        << out.str();
}

// The table reads rows that also hold the nodes only measures read, and
// differences v(a,b); a nested sweep's measures read the first inner sweep
// (as ngspice's), and a falling sweep's fail, saying why.
TEST(HostDcSweep, TablesAndMeasuresOfMeasuredNodesAndNestedSweeps) {
    const std::filesystem::path dir = scratch_path("dc_sweep_tables");
    std::filesystem::create_directories(dir);
    const std::string divider = "t\nV1 in 0 DC 0\nV2 top 0 DC 0\nR1 in mid 1k\nR2 mid top 1k\n"
                                "B1 out 0 V={2*v(mid)}\n";
    const struct {
        std::string cards, expected;
    } cases[] = {
        {".dc V1 0 1 0.5\n.print dc v(out) v(in,mid)\n.meas dc m find v(mid) at=1\n",
         "v1,out,v(in,mid)\n0,0,0\n0.5,0.5,0.25\n1,1,0.5\n"},
        {".dc V1 0 1 0.5 V2 0 2 2\n.print dc v(out)\n.meas dc m find v(mid) at=0.5\n",
         "m = 0.25\n"},
        {".dc V1 1 0 -0.5\n.print dc v(out)\n.meas dc m find v(mid) at=0.5\n",
         "m = failed (a .meas dc reads a rising sweep; sweep V1 from its lower value)\n"},
    };
    for (const auto &c : cases) {
        std::ofstream(dir / "t.cir") << divider << c.cards;
        tolvan::RunOptions options;
        options.netlist = (dir / "t.cir").string();
        options.libraries = {KORVEL_MODULE_PATH};
        options.csv_dir = dir.string();
        std::ostringstream out, diagnostics;
        tolvan::run(options, out, diagnostics);
        std::ifstream csv(dir / "dc.csv");
        const std::string text((std::istreambuf_iterator<char>(csv)), {});
        EXPECT_NE((text + out.str()).find(c.expected), std::string::npos)
            << c.cards << text << out.str();
    }
}
