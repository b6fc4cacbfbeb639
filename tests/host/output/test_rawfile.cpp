// The rawfile writer: the exact text of a small ASCII file, the binary
// layout, writing in pieces, the plots made from analysis results, and
// ngspice reading both forms back when it is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/netlist/netlist.h"
#include "host/os/system.h"
#include "host/output/rawfile.h"
#include "tests/support/bits.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/wrdata.h"

namespace fs = std::filesystem;
using namespace tolvan;

namespace {

// Out is printed before in although in comes first in the circuit, so a plot that followed the
// circuit's order would fail the checks below.
const Netlist two_nodes = parse_netlist("two nodes\nV1 in 0 DC 1 AC 1\n"
                                        "X1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n.print out in\n",
                                        "two.cir");
// A printed current among the nodes.
const Netlist with_current = parse_netlist("current\nV1 in 0 DC 1\nR1 in 0 1k\n.op\n"
                                           ".print in i(V1)\n",
                                           "current.cir");

// A plot whose rows are given as a table.
RawPlot table_plot(std::string name, bool complex, std::vector<std::string> variables,
                   std::vector<std::string> types,
                   std::vector<std::vector<std::complex<double>>> rows) {
    RawPlot plot{std::move(name),  complex,     std::move(variables),
                 std::move(types), rows.size(), nullptr};
    // The table is captured by value, so the plot owns its rows and can outlive this function's
    // argument. Assigning the whole vector also sets the row's length. The point has to be below
    // rows.size().
    plot.row = [rows](std::size_t point, std::vector<std::complex<double>> &row) {
        row = rows[point];
    };
    return plot;
}

// Builds the number from its eight bytes with shifts, highest byte first, so the result does not
// depend on the byte order of the machine running the test. The string must hold at least offset +
// 8 bytes.
double read_double(const std::string &bytes, std::size_t offset) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        // The cast keeps a byte such as 0xf0 from being sign-extended where char is signed, which
        // would set all the bits above it. For 1.0 the loop takes 0x3f, then 0xf0, giving 0x3ff0,
        // and six zero bytes shift that up to 0x3ff0000000000000.
        bits = bits << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

using tolvan_test::bits;
using tolvan_test::slurp;
using tolvan_test::wrdata_rows;

} // namespace

TEST(Rawfile, AsciiTextIsTheHeaderThenOnePointPerBlock) {
    // -1/3 has no finite decimal form, so it shows that 17 significant digits are written, enough
    // to get the same double back. 1e-300 and 2.5e300 need three exponent digits.
    const std::vector<RawPlot> plots = {
        table_plot("Operating Point", false, {"v(out)", "v(in)"}, {"voltage", "voltage"},
                   {{0.5, -1.0 / 3.0}}),
        table_plot("AC Analysis", true, {"frequency", "v(out)"}, {"frequency", "voltage"},
                   {{10.0, {1.0, -0.25}}, {100.0, {1e-300, 2.5e300}}}),
    };
    // The point's index stands before its first value alone; later values start with a tab, and a
    // blank line closes each point. In the complex plot the frequency too is written as re,im.
    EXPECT_EQ(rawfile_text("two nodes", "Tue Dec  1 09:05:03  2026", plots, false),
              "Title: two nodes\n"
              "Date: Tue Dec  1 09:05:03  2026\n"
              "Plotname: Operating Point\n"
              "Flags: real\n"
              "No. Variables: 2\n"
              "No. Points: 1\n"
              "Variables:\n"
              "\t0\tv(out)\tvoltage\n"
              "\t1\tv(in)\tvoltage\n"
              "Values:\n"
              " 0\t5.0000000000000000e-01\n"
              "\t-3.3333333333333331e-01\n"
              "\n"
              "Title: two nodes\n"
              "Date: Tue Dec  1 09:05:03  2026\n"
              "Plotname: AC Analysis\n"
              "Flags: complex\n"
              "No. Variables: 2\n"
              "No. Points: 2\n"
              "Variables:\n"
              "\t0\tfrequency\tfrequency\n"
              "\t1\tv(out)\tvoltage\n"
              "Values:\n"
              " 0\t1.0000000000000000e+01,0.0000000000000000e+00\n"
              "\t1.0000000000000000e+00,-2.5000000000000000e-01\n"
              "\n"
              " 1\t1.0000000000000000e+02,0.0000000000000000e+00\n"
              "\t1.0000000000000000e-300,2.5000000000000001e+300\n"
              "\n");
}

// After "Binary:\n", points × variables doubles, little-endian, (re, im)
// pairs in a complex plot with the frequency's imaginary part 0; nothing
// between plots but the next header.
TEST(Rawfile, BinaryIsLittleEndianDoublesAfterEachHeader) {
    // The smallest subnormal has just its lowest bit set, so it is lost if the writer rounds or
    // flushes small numbers to zero.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<RawPlot> plots = {
        table_plot("Transient Analysis", false, {"time", "v(out)"}, {"time", "voltage"},
                   {{0.0, 1.0}, {1e-3, -0.0}}),
        table_plot("AC Analysis", true, {"frequency", "v(out)"}, {"frequency", "voltage"},
                   {{10.0, {tiny, -2.0}}}),
    };
    const std::string text = rawfile_text("t", "d", plots, true);
    const std::string tran_header = "Title: t\nDate: d\nPlotname: Transient Analysis\n"
                                    "Flags: real\nNo. Variables: 2\nNo. Points: 2\nVariables:\n"
                                    "\t0\ttime\ttime\n\t1\tv(out)\tvoltage\nBinary:\n";
    const std::string ac_header = "Title: t\nDate: d\nPlotname: AC Analysis\n"
                                  "Flags: complex\nNo. Variables: 2\nNo. Points: 1\nVariables:\n"
                                  "\t0\tfrequency\tfrequency\n\t1\tv(out)\tvoltage\nBinary:\n";
    // Both data blocks come to 32 bytes: 2 points of 2 reals, and 1 point of 2 complex values with
    // 2 parts each, 8 bytes a number. A wrong size ends the test here, before the reads at fixed
    // offsets below could run past the end.
    ASSERT_EQ(text.size(), tran_header.size() + 4 * 8 + ac_header.size() + 4 * 8);
    EXPECT_EQ(text.substr(0, tran_header.size()), tran_header);
    // 1.0 is 0x3ff0000000000000: its high byte comes last.
    EXPECT_EQ(text.substr(tran_header.size() + 8, 8), std::string("\0\0\0\0\0\0\xf0\x3f", 8));
    const double tran[] = {0.0, 1.0, 1e-3, -0.0};
    for (std::size_t i = 0; i < 4; ++i) {
        // Compared as bits because -0.0 == 0.0 holds, so a lost sign would go unnoticed.
        EXPECT_EQ(bits(read_double(text, tran_header.size() + 8 * i)), bits(tran[i])) << i;
    }
    const std::size_t ac_start = tran_header.size() + 32;
    EXPECT_EQ(text.substr(ac_start, ac_header.size()), ac_header);
    const double ac[] = {10.0, 0.0, tiny, -2.0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bits(read_double(text, ac_start + ac_header.size() + 8 * i)), bits(ac[i])) << i;
    }
}

// A long plot goes out in several bounded pieces that add up to the whole;
// once `write` fails no more is asked of it or of the rows.
TEST(Rawfile, WritesInPiecesAndStopsAfterAFailedWrite) {
    // In binary this is 20000 × 2 × 8 = 320000 bytes, which cannot fit in two pieces under the
    // limit of 131072 bytes checked below.
    const std::size_t points = 20000;
    std::size_t rows_made = 0;
    RawPlot plot{"Transient Analysis",
                 false,
                 {"time", "v(a)"},
                 {"time", "voltage"},
                 points,
                 [&rows_made](std::size_t point, std::vector<std::complex<double>> &row) {
                     // Counted through a reference, so the copies of the plot made for the calls
                     // below all add to the same counter.
                     ++rows_made;
                     row[0] = static_cast<double>(point) * 1e-6;
                     row[1] = std::sin(static_cast<double>(point));
                 }};
    for (bool binary : {false, true}) {
        rows_made = 0;
        std::vector<std::size_t> sizes;
        std::string joined;
        write_rawfile("t", "d", {plot}, binary, [&](std::string_view piece) {
            sizes.push_back(piece.size());
            joined.append(piece);
            return true;
        });
        // Has to come before the comparison with rawfile_text below, which asks for the rows again
        // and raises the counter.
        EXPECT_EQ(rows_made, points);
        EXPECT_GT(sizes.size(), 2u) << binary;
        EXPECT_LT(*std::max_element(sizes.begin(), sizes.end()), std::size_t(1) << 17);
        EXPECT_EQ(joined, rawfile_text("t", "d", {plot}, binary));

        rows_made = 0;
        int calls = 0;
        // The plot is passed twice so that the failure must stop the second plot as well as the
        // rest of the first.
        write_rawfile("t", "d", {plot, plot}, binary, [&calls](std::string_view) {
            ++calls;
            return false;
        });
        EXPECT_EQ(calls, 1);
        // Rows are made as they are needed: the first piece goes out before 10000 of the 20000
        // rows exist.
        EXPECT_LT(rows_made, points / 2);
    }
}

TEST(Rawfile, PlotsOfResultsNameThePrintedNodesAfterTheScale) {
    // The results are given without columns of their own, so the names have to come from the
    // netlist. Values lie flat, row by row in print order: with two nodes, node n of point p is at
    // 2p + n, so the transient's second point is 3.0, 4.0.
    const OpResult op{{2.0, 1.0}, 1};
    const TranResult tran{{0.0, 1e-3}, {1.0, 2.0, 3.0, 4.0}, {1, 1}};
    const AcResult ac{{1.0, 10.0}, {{1, 1}, {2, -2}, {0, 3}, {-4, 0}}, {1, 1}};
    const struct {
        RawPlot plot;
        const char *name;
        bool complex;
        std::vector<std::string> variables, types;
        std::vector<std::vector<std::complex<double>>> rows;
    } cases[] = {
        {op_raw_plot(two_nodes, op),
         "Operating Point",
         false,
         {"v(out)", "v(in)"},
         {"voltage", "voltage"},
         {{2.0, 1.0}}},
        {op_raw_plot(with_current, op),
         "Operating Point",
         false,
         {"v(in)", "i(V1)"},
         {"voltage", "current"},
         {{2.0, 1.0}}},
        {tran_raw_plot(two_nodes, tran),
         "Transient Analysis",
         false,
         {"time", "v(out)", "v(in)"},
         {"time", "voltage", "voltage"},
         {{0.0, 1.0, 2.0}, {1e-3, 3.0, 4.0}}},
        {ac_raw_plot(two_nodes, ac),
         "AC Analysis",
         true,
         {"frequency", "v(out)", "v(in)"},
         {"frequency", "voltage", "voltage"},
         {{1.0, {1, 1}, {2, -2}}, {10.0, {0, 3}, {-4, 0}}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.plot.name, c.name);
        EXPECT_EQ(c.plot.complex, c.complex) << c.name;
        EXPECT_EQ(c.plot.variables, c.variables) << c.name;
        EXPECT_EQ(c.plot.types, c.types) << c.name;
        ASSERT_EQ(c.plot.points, c.rows.size()) << c.name;
        for (std::size_t p = 0; p < c.rows.size(); ++p) {
            // Sized to the variables before the call, because a callback may fill the row by
            // index. In a real plot the comparison also requires zero imaginary parts.
            std::vector<std::complex<double>> row(c.plot.variables.size());
            c.plot.row(p, row);
            EXPECT_EQ(row, c.rows[p]) << c.name << " point " << p;
        }
    }
}

TEST(Rawfile, DateReadsLikeTheSimulatorsWriteIt) {
    // The current time differs from run to run, so fixed positions are checked instead of the
    // text. In "Tue Dec  1 09:05:03  2026" the colons are at 13 and 16 and the year ends at 24,
    // making 25 characters.
    const std::string date = rawfile_date(std::time(nullptr));
    // "Www Mmm dd hh:mm:ss  yyyy": the day right-aligned in two places.
    ASSERT_GE(date.size(), 25u) << date;
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[7], ' ');
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(date[16], ':');
    EXPECT_EQ(date.substr(19, 2), "  ");
}

// ngspice loads both forms of a file of three plots and gives back every
// value: exactly from the binary file, to the last bits from the ASCII one.
TEST(RawfileNgspice, ReadsBackBothForms) {
    if (!os::program_available("ngspice")) {
        GTEST_SKIP() << "ngspice is not installed";
    }
    const OpResult op{{1.0 / 3.0, -2.5e-7}, 1};
    const TranResult tran{
        {0.0, 1e-3, 2e-3},
        {1.0, 2.0 / 3.0, -1e300, 4e-300, 3.14159265358979323846, -2.71828182845904523536},
        {1, 1, 1}};
    const AcResult ac{
        {1.0, 10.0}, {{1.0 / 7.0, -1.0 / 9.0}, {2, -2}, {0, 3e-12}, {-4e100, 1.0 / 11.0}}, {1, 1}};
    const std::vector<RawPlot> plots = {op_raw_plot(two_nodes, op), tran_raw_plot(two_nodes, tran),
                                        ac_raw_plot(two_nodes, ac)};
    const fs::path dir = scratch_path("tolvan_rawfile_ngspice");
    // Clears what an earlier run left, so that old wrdata output cannot pass for this run's.
    fs::remove_all(dir);
    fs::create_directories(dir);

    for (bool binary : {false, true}) {
        const std::string form = binary ? "binary" : "ascii";
        const fs::path raw = dir / (form + ".raw");
        // Binary mode keeps newline translation from altering the bytes. The temporary stream is
        // closed at the end of the statement, so the file is complete before ngspice starts.
        std::ofstream(raw, std::ios::binary) << rawfile_text(two_nodes.title, "d", plots, binary);
        const fs::path script = dir / (form + ".cir");
        // ngspice takes the first line as the title, so the commands start after it. With numdgt
        // at 17 wrdata prints enough digits to recover a double exactly, which the bit comparison
        // of the binary form needs.
        std::ofstream(script) << "read back\n.control\nset numdgt=17\nset wr_vecnames\n"
                              << "load " << raw.string() << '\n'
                              << "setplot op1\nwrdata " << (dir / (form + "_op.txt")).string()
                              << " v(out) v(in)\n"
                              << "setplot tran1\nwrdata " << (dir / (form + "_tran.txt")).string()
                              << " v(out) v(in)\n"
                              << "setplot ac1\nwrdata " << (dir / (form + "_ac.txt")).string()
                              << " v(out) v(in)\n"
                              << "quit 0\n.endc\n.end\n";
        const fs::path log = dir / (form + ".log");
        const std::string command =
            "ngspice -b '" + script.string() + "' > '" + log.string() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << slurp(log);

        // wrdata writes the scale before each vector: (x, y) per vector,
        // and (x, re, im) in a complex plot.
        const auto same = [binary](double got, double want) {
            if (binary) {
                return bits(got) == bits(want);
            }
            return std::abs(got - want) <= 1e-15 * std::abs(want);
        };
        // An ASSERT in this lambda returns from the lambda alone, so the remaining plots are still
        // checked.
        const auto check = [&](const char *name, const std::vector<std::vector<double>> &want) {
            const auto got = wrdata_rows(dir / (form + "_" + name + ".txt"));
            ASSERT_EQ(got.size(), want.size()) << form << ' ' << name << '\n' << slurp(log);
            for (std::size_t r = 0; r < want.size(); ++r) {
                ASSERT_EQ(got[r].size(), want[r].size()) << form << ' ' << name << " row " << r;
                for (std::size_t c = 0; c < want[r].size(); ++c) {
                    EXPECT_TRUE(same(got[r][c], want[r][c]))
                        << form << ' ' << name << " row " << r << " column " << c << ": "
                        << got[r][c] << " for " << want[r][c];
                }
            }
        };
        // The operating point has no scale: its first vector stands in.
        check("op", {{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, -2.5e-7}});
        // Every row repeats the time before each of the two vectors: time, v(out), time, v(in).
        check("tran", {{0.0, 1.0, 0.0, 2.0 / 3.0},
                       {1e-3, -1e300, 1e-3, 4e-300},
                       {2e-3, 3.14159265358979323846, 2e-3, -2.71828182845904523536}});
        check("ac", {{1.0, 1.0 / 7.0, -1.0 / 9.0, 1.0, 2, -2},
                     {10.0, 0, 3e-12, 10.0, -4e100, 1.0 / 11.0}});
    }
}
