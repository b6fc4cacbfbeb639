// The output's parts in process: the column lists that the table, the CSV
// text and the gnuplot script share, and the file set's staging and commit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/netlist/netlist.h"
#include "host/os/system.h"
#include "host/output/columns.h"
#include "host/output/file_set.h"
#include "host/output/plot.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using namespace tolvan;

namespace {

using tolvan_test::hidden_files;
using tolvan_test::slurp;

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) {
        cells.push_back(cell);
    }
    return cells;
}

const Netlist two_nodes = parse_netlist("two nodes\nV1 in 0 DC 1 AC 1\n"
                                        "X1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n.print out in\n",
                                        "two.cir");

} // namespace

// Every column that the script plots is, in the CSV file, the column of
// that node and quantity: the numbers come from the list the header does.
TEST(Columns, PlottedColumnsAreTheCsvColumnsOfTheirNodeAndQuantity) {
    TranResult tran{{0.0, 1e-3}, {1.0, 2.0, 3.0, 4.0}, {1, 1}};
    AcResult ac{{1.0, 10.0}, {{1, 1}, {2, -2}, {0, 3}, {-4, 0}}, {1, 1}};
    const Sheet tran_columns = tran_sheet(two_nodes, tran), ac_columns = ac_sheet(two_nodes, ac);
    const std::string script = gnuplot_script("t", Plot{&tran_columns, "tran.csv", "tran.png"},
                                              Plot{&ac_columns, "ac.csv", "ac.png"});
    const struct {
        const Sheet *sheet;
        const char *style;
        const char *suffix; // of the header, after the node's name
    } panels[] = {{&tran_columns, "lines", ""},
                  {&ac_columns, "lines", "_db"},
                  {&ac_columns, "lines", "_deg"}};
    std::istringstream lines(script);
    std::size_t panel = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("plot", 0) != 0) {
            continue;
        }
        ASSERT_LT(panel, std::size(panels));
        const std::vector<std::string> header = split(
            csv_text(*panels[panel].sheet).substr(0, csv_text(*panels[panel].sheet).find('\n')));
        int curves = 0;
        // Each curve reads " 'DATA' using X:Y with STYLE title 'NODE'".
        for (std::size_t at = line.find(" using "); at != std::string::npos;
             at = line.find(" using ", at + 1)) {
            std::istringstream curve(line.substr(at));
            std::string using_word, columns, with, style, title, quoted;
            curve >> using_word >> columns >> with >> style >> title >> quoted;
            const std::string node = quoted.substr(1, quoted.find('\'', 1) - 1);
            const std::size_t colon = columns.find(':');
            EXPECT_EQ(header.at(std::stoul(columns.substr(0, colon)) - 1),
                      panel == 0 ? "time" : "frequency");
            EXPECT_EQ(header.at(std::stoul(columns.substr(colon + 1)) - 1),
                      node + panels[panel].suffix)
                << line;
            EXPECT_EQ(style, panels[panel].style);
            ++curves;
        }
        EXPECT_EQ(curves, 2) << line; // out and in
        ++panel;
    }
    EXPECT_EQ(panel, std::size(panels));
}

// Each row's cells come from that row of the sweep, for every node: the
// flat index over rows of printed nodes is right in both directions.
TEST(Columns, CellsComeFromTheirRowAndNode) {
    TranResult tran{{0.0, 1e-3}, {1.0, 2.0, 3.0, 4.0}, {1, 1}};
    EXPECT_EQ(csv_text(tran_sheet(two_nodes, tran)), "time,out,in\n0,1,2\n0.001,3,4\n");
    AcResult ac{{1.0, 10.0}, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, {1, 1}};
    EXPECT_EQ(csv_text(ac_sheet(two_nodes, ac)),
              "frequency,out_re,out_im,out_db,out_deg,in_re,in_im,in_db,in_deg\n"
              "1,1,0,0,0,0,1,0,90\n"
              "10,-1,0,0,180,0,-1,0,-90\n");
    EXPECT_EQ(table_text(ac_sheet(two_nodes, ac)), "AC (.ac), 2 frequencies\n"
                                                   "frequency  out dB  out deg  in dB  in deg\n"
                                                   "---------  ------  -------  -----  ------\n"
                                                   "        1       0        0      0      90\n"
                                                   "       10       0      180      0     -90\n"
                                                   "\n");
}

namespace {

// `two_nodes` (printed nodes out, in) with print items of one analysis set.
Netlist with_items(AnalysisCard::Kind kind, std::vector<PrintItem> items) {
    Netlist netlist = two_nodes;
    netlist.print_items[static_cast<int>(kind)] = std::move(items);
    return netlist;
}

using Form = PrintItem::Form;
const int out_node = two_nodes.print_nodes[0], in_node = two_nodes.print_nodes[1];

// Two points of each analysis, values per printed node (out, in); the AC
// values have exact magnitudes, decibels and phases.
const OpResult op_values{{2.0, 1.0}, 1};
const TranResult tran_values{{0.0, 1e-3}, {1.0, 2.0, 3.0, 4.0}, {1, 1}};
const AcResult ac_values{{1.0, 10.0}, {{0, 10}, {1, 0}, {-100, 0}, {0, -1000}}, {1, 1}};

} // namespace

// The print items choose the rows or columns, in their order, each taken
// from its node's values; v(node) keeps the layout of a printed node, and
// each form is one column named as written.
TEST(Columns, PrintItemsChooseTheColumns) {
    const struct {
        const char *what;
        AnalysisCard::Kind kind;
        std::vector<PrintItem> items;
        const char *table;
        const char *csv;
    } cases[] = {
        {"op, one node",
         AnalysisCard::Kind::Op,
         {{Form::V, in_node}},
         "Operating point (.op)\nnode  value\n----  -----\n  in      1\n\n",
         "node,value\nin,1\n"},
        {"op, reordered",
         AnalysisCard::Kind::Op,
         {{Form::V, in_node}, {Form::V, out_node}},
         "Operating point (.op)\nnode  value\n----  -----\n  in      1\n out      2\n\n",
         "node,value\nin,1\nout,2\n"},
        {"tran, one node",
         AnalysisCard::Kind::Tran,
         {{Form::V, in_node}},
         "Transient (.tran), 2 time points\n time  in\n-----  --\n    0   2\n0.001   4\n\n",
         "time,in\n0,2\n0.001,4\n"},
        {"ac, v of one node",
         AnalysisCard::Kind::Ac,
         {{Form::V, in_node}},
         "AC (.ac), 2 frequencies\nfrequency  in dB  in deg\n---------  -----  ------\n"
         "        1      0       0\n       10     60     -90\n\n",
         "frequency,in_re,in_im,in_db,in_deg\n1,1,0,0,0\n10,0,-1000,60,-90\n"},
        {"ac, every form",
         AnalysisCard::Kind::Ac,
         {{Form::Vm, out_node},
          {Form::Vp, out_node},
          {Form::Vdb, in_node},
          {Form::Vr, out_node},
          {Form::Vi, out_node},
          {Form::V, in_node}},
         "AC (.ac), 2 frequencies\n"
         "frequency  vm(out)  vp(out)  vdb(in)  vr(out)  vi(out)  in dB  in deg\n"
         "---------  -------  -------  -------  -------  -------  -----  ------\n"
         "        1       10       90        0        0       10      0       0\n"
         "       10      100      180       60     -100        0     60     -90\n\n",
         "frequency,vm(out),vp(out),vdb(in),vr(out),vi(out),in_re,in_im,in_db,in_deg\n"
         "1,10,90,0,0,10,1,0,0,0\n"
         "10,100,180,60,-100,0,0,-1000,60,-90\n"},
    };
    for (const auto &c : cases) {
        const Netlist netlist = with_items(c.kind, c.items);
        const Sheet sheet = c.kind == AnalysisCard::Kind::Op     ? op_sheet(netlist, op_values)
                            : c.kind == AnalysisCard::Kind::Tran ? tran_sheet(netlist, tran_values)
                                                                 : ac_sheet(netlist, ac_values);
        EXPECT_EQ(table_text(sheet), c.table) << c.what;
        EXPECT_EQ(csv_text(sheet), c.csv) << c.what;
    }
    // Another analysis's items leave this one printing every node.
    const Netlist ac_only = with_items(AnalysisCard::Kind::Ac, {{Form::Vm, out_node}});
    EXPECT_EQ(csv_text(op_sheet(ac_only, op_values)), "node,value\nout,2\nin,1\n");
    EXPECT_EQ(csv_text(tran_sheet(ac_only, tran_values)), "time,out,in\n0,1,2\n0.001,3,4\n");
}

// An item the result has no values for, or a form outside AC, is refused
// rather than printed from another node's values.
TEST(Columns, ItemsWithoutValuesAreRefused) {
    Netlist only_out = parse_netlist("two nodes\nV1 in 0 DC 1 AC 1\n"
                                     "X1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n.print out\n",
                                     "one.cir");
    const auto in_at = std::find_if(only_out.nodes.begin(), only_out.nodes.end(),
                                    [](const Node &node) { return node.name == "in"; });
    ASSERT_NE(in_at, only_out.nodes.end());
    const int in = static_cast<int>(in_at - only_out.nodes.begin());
    only_out.print_items[static_cast<int>(AnalysisCard::Kind::Op)] = {{Form::V, in}};
    EXPECT_THROW(op_sheet(only_out, OpResult{{2.0}, 1}), std::logic_error);
    for (const Form form : {Form::Vm, Form::Vp, Form::Vdb, Form::Vr, Form::Vi}) {
        EXPECT_THROW(op_sheet(with_items(AnalysisCard::Kind::Op, {{form, out_node}}), op_values),
                     std::logic_error);
        EXPECT_THROW(
            tran_sheet(with_items(AnalysisCard::Kind::Tran, {{form, out_node}}), tran_values),
            std::logic_error);
    }
}

// The AC plot has a panel per kind of value printed, each drawing the
// columns the table shows: decibels, degrees, then the linear forms.
TEST(Columns, AcPlotPanelsFollowThePrintItems) {
    const struct {
        const char *what;
        std::vector<PrintItem> items;
        // Per panel: its y label, then each curve as "CSV header=title".
        std::vector<std::vector<std::string>> panels;
    } cases[] = {
        {"v only",
         {{Form::V, out_node}},
         {{"magnitude (dB)", "out_db=out"}, {"phase (deg)", "out_deg=out"}}},
        {"decibels and v",
         {{Form::Vdb, out_node}, {Form::V, in_node}},
         {{"magnitude (dB)", "vdb(out)=vdb(out)", "in_db=in"}, {"phase (deg)", "in_deg=in"}}},
        {"linear forms only",
         {{Form::Vi, in_node}, {Form::Vm, out_node}, {Form::Vr, out_node}},
         {{"value", "vi(in)=vi(in)", "vm(out)=vm(out)", "vr(out)=vr(out)"}}},
        {"phase and magnitude",
         {{Form::Vp, out_node}, {Form::Vm, out_node}},
         {{"phase (deg)", "vp(out)=vp(out)"}, {"value", "vm(out)=vm(out)"}}},
    };
    for (const auto &c : cases) {
        const Netlist netlist = with_items(AnalysisCard::Kind::Ac, c.items);
        const Sheet sheet = ac_sheet(netlist, ac_values);
        const std::string csv = csv_text(sheet);
        const std::vector<std::string> header = split(csv.substr(0, csv.find('\n')));
        std::istringstream script(gnuplot_script("t", std::nullopt, Plot{&sheet, "ac.csv", "a"}));
        std::vector<std::vector<std::string>> panels;
        std::string layout;
        for (std::string line; std::getline(script, line);) {
            if (line.rfind("set multiplot layout ", 0) == 0) {
                layout = line.substr(21, line.find(' ', 21) - 21);
            } else if (line.rfind("set ylabel '", 0) == 0) {
                panels.push_back({line.substr(12, line.size() - 13)});
            } else if (line.rfind("plot", 0) == 0) {
                ASSERT_FALSE(panels.empty()) << line;
                for (std::size_t at = line.find(" using "); at != std::string::npos;
                     at = line.find(" using ", at + 1)) {
                    std::istringstream curve(line.substr(at));
                    std::string using_word, columns, with, style, title, quoted;
                    curve >> using_word >> columns >> with >> style >> title >> quoted;
                    const std::size_t colon = columns.find(':');
                    EXPECT_EQ(header.at(std::stoul(columns.substr(0, colon)) - 1), "frequency");
                    panels.back().push_back(header.at(std::stoul(columns.substr(colon + 1)) - 1) +
                                            "=" + quoted.substr(1, quoted.find('\'', 1) - 1));
                }
            }
        }
        EXPECT_EQ(panels, c.panels) << c.what;
        EXPECT_EQ(layout, std::to_string(c.panels.size()) + ",1") << c.what;
    }
}

class FileSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = scratch_path(std::string("file_set_") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Suffixes AAAAAA, then BBBBBB, ...
    FileSet::Suffixes fixed_suffixes() {
        return [n = 0]() mutable { return std::string(6, static_cast<char>('A' + n++)); };
    }

    fs::path folder;
};

// Whatever stands at a temporary's name is passed over: never written
// through, replaced or removed, whether the set commits or is abandoned.
TEST_F(FileSetTest, PlantedNamesArePassedOverAndLeftAlone) {
    const fs::path victim = folder / "victim", planted = folder / ".op.csv.AAAAAA";
    const struct {
        const char *what;
        void (*plant)(const fs::path &planted, const fs::path &victim);
    } cases[] = {
        {"link to a file", [](const fs::path &p, const fs::path &v) { fs::create_symlink(v, p); }},
        {"dangling link",
         [](const fs::path &p, const fs::path &v) { fs::create_symlink(v.string() + "_none", p); }},
        {"folder",
         [](const fs::path &p, const fs::path &) {
             fs::create_directory(p);
             std::ofstream(p / "kept") << "kept";
         }},
        {"file", [](const fs::path &p, const fs::path &) { std::ofstream(p) << "kept"; }},
    };
    for (const auto &c : cases) {
        for (const bool commit : {true, false}) {
            fs::remove_all(planted);
            fs::remove(folder / "op.csv");
            std::ofstream(victim) << "victim";
            c.plant(planted, victim);
            {
                FileSet files(fixed_suffixes());
                EXPECT_EQ(files.stage(folder.string(), "op.csv", "new", "--csv"),
                          (folder / ".op.csv.BBBBBB").string())
                    << c.what;
                if (commit) {
                    files.commit();
                }
            }
            EXPECT_EQ(slurp(victim), "victim") << c.what;
            EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << c.what;
            EXPECT_FALSE(fs::exists(folder / ".op.csv.BBBBBB")) << c.what;
            EXPECT_EQ(fs::exists(folder / "op.csv"), commit) << c.what;
            EXPECT_FALSE(fs::exists(folder / "victim_none")) << c.what;
        }
        fs::remove_all(planted);
    }
}

// One target that cannot be replaced (a folder stands there) fails the
// commit before any file changes, and the temporaries go.
TEST_F(FileSetTest, CommitIsAllOrNothing) {
    for (const char *blocked : {"a.csv", "b.csv", "c.csv"}) {
        fs::remove_all(folder);
        fs::create_directories(folder / blocked);
        for (const char *name : {"a.csv", "b.csv", "c.csv"}) {
            if (std::string(name) != blocked) {
                std::ofstream(folder / name) << "earlier";
            }
        }
        {
            FileSet files;
            for (const char *name : {"a.csv", "b.csv", "c.csv"}) {
                files.stage(folder.string(), name, "new", "--csv");
            }
            EXPECT_THROW(files.commit(), InputError) << blocked;
        }
        for (const char *name : {"a.csv", "b.csv", "c.csv"}) {
            if (std::string(name) != blocked) {
                EXPECT_EQ(slurp(folder / name), "earlier") << blocked;
            }
        }
        EXPECT_EQ(hidden_files(folder), std::vector<std::string>{}) << blocked;
    }
}

// A folder named twice (two spellings) holds one staged file per name.
TEST_F(FileSetTest, OneFolderSpelledTwoWaysStagesOnce) {
    FileSet files;
    const std::string first = files.stage(folder.string(), "op.csv", "1", "--csv");
    const std::string again = files.stage((folder / "." / "").string(), "op.csv", "1", "--plot");
    EXPECT_EQ(first, again);
    EXPECT_EQ(hidden_files(folder).size(), 1u);
}

// The commit waits while another process holds the folder's lock.
TEST_F(FileSetTest, CommitWaitsForTheFolderLock) {
    const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(held, -1);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread committer([&] {
        // Its own descriptor: a lock of another open file, as between processes.
        FileSet files;
        files.stage(folder.string(), "op.csv", "new", "--csv");
        files.commit();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(folder / "op.csv"));
    flock(held, LOCK_UN);
    close(held);
    committer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(slurp(folder / "op.csv"), "new");
}

// New files get 0666 less the umask, as any file the process creates.
TEST_F(FileSetTest, TemporariesHaveTheUsualPermissions) {
    for (const mode_t mask : {0022, 0077, 0002}) {
        const mode_t previous = umask(mask);
        const fs::path path = folder / "made";
        const std::error_code error = os::create_temporary(path.string(), "text");
        umask(previous);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0666 & ~mask));
        EXPECT_EQ(slurp(path), "text");
        os::remove_temporary(path.string());
        EXPECT_FALSE(fs::exists(path));
    }
}

// Output folders are checked before the analyses: existing and writable,
// or creatable below the nearest existing folder.
TEST_F(FileSetTest, OutputFolderCheck) {
    std::ofstream(folder / "file") << "a file";
    const struct {
        fs::path path;
        const char *error; // empty: accepted
    } cases[] = {
        {folder, ""},
        {folder / "new" / "deeper", ""},
        {folder / "file", ": cannot create the directory: Not a directory"},
        {folder / "file" / "below", ": cannot create the directory: Not a directory"},
    };
    for (const auto &c : cases) {
        if (*c.error == '\0') {
            EXPECT_NO_THROW(check_output_folder(c.path.string(), "--csv")) << c.path;
            EXPECT_FALSE(fs::exists(folder / "new")) << "the check creates nothing";
            continue;
        }
        EXPECT_TRUE(tolvan_test::throws_message<InputError>(
            [&] { check_output_folder(c.path.string(), "--csv"); },
            "tolvan: --csv " + c.path.string() + c.error))
            << c.path;
    }
}
