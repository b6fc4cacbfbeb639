// The tolvan executable as a user runs it: exit statuses, the one-line
// errors on stderr, the files it writes or leaves alone, --trace and
// --check-jacobian.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bits.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/wrdata.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

using tolvan_test::bits;
using tolvan_test::hidden_files;
using tolvan_test::slurp;
using tolvan_test::wrdata_rows;

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

void write_file(const fs::path &path, const std::string &text) {
    std::ofstream(path) << text;
}

// A gnuplot that fails or writes nothing: `script` is its shell body.
fs::path fake_gnuplot(const fs::path &scratch, const std::string &script) {
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    write_file(bin / "gnuplot", "#!/bin/sh\n" + script + "\n");
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
    return bin;
}

class Tolvan : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch = scratch_path(std::string("tolvan_") + info->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override { fs::remove_all(scratch); }

    // Runs tolvan from the netlist folder, so messages name files as given.
    Outcome run(const std::string &arguments, const std::string &environment = "") {
        return run_in(NETLIST_DIR, arguments, environment);
    }
    Outcome run_in(const fs::path &directory, const std::string &arguments,
                   const std::string &environment = "") {
        const fs::path out = scratch / "stdout", err = scratch / "stderr";
        const std::string command = "cd '" + directory.string() + "' && " + environment + " '" +
                                    TOLVAN_PATH + "' " + arguments + " >'" + out.string() +
                                    "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return {status, slurp(out), slurp(err)};
    }

    fs::path scratch;
};

} // namespace

// The netlist reader's messages are tested in process (test_netlist.cpp);
// here, that a bad netlist reaches the user as one line and exit status 2,
// with nothing written.
TEST_F(Tolvan, BadNetlistsGiveOneLineExitTwoAndNoFiles) {
    struct BadNetlist {
        const char *file;
        const char *text; // written to `file` first; null: as it is
        const char *message;
    };
    fs::create_directories(scratch / "folder.cir");
    const BadNetlist cases[] = {
        {"bad.cir", "bad element\nV1 in 0 DC 1\nQ1 in out 0 npn\n.op\n",
         "bad.cir:3: unknown element 'Q1' (this host knows V and I sources, R, E, G and B "
         "elements and X instances)"},
        {"no_such_netlist.cir", nullptr, "no_such_netlist.cir: cannot open the netlist"},
        {"folder.cir", nullptr, "folder.cir: is a directory, not a netlist"},
        {"/dev/zero", nullptr,
         "/dev/zero: the netlist is larger than 64 MiB, the most this host reads"},
    };
    for (const BadNetlist &c : cases) {
        if (c.text != nullptr) {
            std::ofstream(scratch / c.file) << c.text;
        }
        const fs::path csv = scratch / "csv", plot = scratch / "plot";
        const Outcome r = run_in(scratch, std::string(c.file) + " --csv '" + csv.string() +
                                              "' --plot '" + plot.string() + "'");
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_EQ(r.err, std::string(c.message) + "\n") << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_FALSE(fs::exists(csv)) << c.file;
        EXPECT_FALSE(fs::exists(plot)) << c.file;
    }
}

// The analyses that completed before one failed are written whole; the
// failed one (here an operating point, which has no partial result) is not.
TEST_F(Tolvan, FailedAnalysisWritesTheAnalysesCompletedBeforeIt) {
    const fs::path csv = scratch / "csv";
    fs::create_directories(csv);
    const Outcome r = run("pole_at_one.cir --csv '" + csv.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pole_at_one.cir:4: warning: .ac has no operating point (X1: H(z) has a "
                     "pole at z = 1); it runs from the zero state\n"
                     "CSV files written to " +
                         csv.string() +
                         "\n"
                         "pole_at_one.cir:3: X1: H(z) has a pole at z = 1 and no loop closes it, "
                         "so .op has no DC operating point (line 5); uic starts the transient "
                         "from rest\n");
    EXPECT_NE(r.out.find("AC (.ac), 3 frequencies"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(csv / "ac.csv")
                  .rfind("frequency,in_re,in_im,in_db,in_deg,out_re,out_im,out_db,out_deg\n", 0),
              0u);
    EXPECT_FALSE(fs::exists(csv / "op.csv"));
}

TEST_F(Tolvan, LibraryErrorsNameThePathAndTheReason) {
    const std::string missing = (scratch / "missing.so").string();
    Outcome r = run("one_stage.cir --library '" + missing + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvan: --library " + missing + ": no such file\n");

    const std::string text_file = std::string(NETLIST_DIR) + "/one_stage.cir";
    r = run("one_stage.cir --library '" + text_file + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tolvan: --library " + text_file + ": not a loadable library: ", 0), 0u)
        << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;

    r = run("one_stage.cir --library '" + scratch.string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvan: --library " + scratch.string() + ": is a directory, not a library\n");

    // Neither is opened: a FIFO without a writer would block the open. The
    // timeout turns a hang into a failure.
    const std::string fifo = (scratch / "fifo.so").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto &[path, kind] : {std::pair<std::string, std::string>{fifo, "a FIFO"},
                                     {"/dev/zero", "a character device"}}) {
        r = run("one_stage.cir --library '" + path + "'", "timeout 60");
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.err, "tolvan: --library " + path + ": is " + kind + ", not a library\n");
    }

    r = run("one_stage.cir --library '" + std::string(NO_BINDING_MODULE_PATH) + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvan: --library " + std::string(NO_BINDING_MODULE_PATH) +
                         ": the library has no elab_funcs\n");
    EXPECT_EQ(r.out, "");
}

// The reason comes from the option parser; the frame around it is the host's.
TEST_F(Tolvan, UnknownOptionIsNamed) {
    const Outcome r = run("one_stage.cir --bogus");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tolvan: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
    const std::string tail = " (see tolvan --help)\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

// An output folder where a file stands: one line naming the option and the
// path (the system's reason follows), exit status 2, and the file untouched.
TEST_F(Tolvan, OutputFolderThatCannotBeCreatedIsNamed) {
    const fs::path file = scratch / "in_the_way";
    for (const char *option : {"--csv", "--plot"}) {
        std::ofstream(file) << "a file\n";
        const Outcome r = run("one_stage.cir " + std::string(option) + " '" + file.string() + "'",
                              "PATH=/nonexistent");
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.err.rfind("tolvan: " + std::string(option) + " " + file.string() +
                                  ": cannot create the directory",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "") << option; // checked before any analysis
        EXPECT_EQ(slurp(file), "a file\n") << option;
    }
}

TEST_F(Tolvan, DefaultLibraryIsBesideTheExecutable) {
    const Outcome r = run("one_stage.cir");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" out      1\n"), std::string::npos) << r.out;
}

// A bare file name is a file in the working directory, as for the netlist,
// not a name for the system's library search.
TEST_F(Tolvan, LibraryGivenByABareFileNameIsTheOneInTheWorkingDirectory) {
    for (const char *file : {"KORVEL.so", "KORVEL.json"}) {
        fs::copy_file(fs::path(TOLVAN_PATH).parent_path() / file, scratch / file);
    }
    const Outcome r =
        run_in(scratch, "'" + std::string(NETLIST_DIR) + "/one_stage.cir' --library KORVEL.so");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" out      1\n"), std::string::npos) << r.out;
}

// One .op point of one instance: elaboration, the iteration that updates,
// the iteration that confirms, the hook; every host operation in order
// with its arguments.
TEST_F(Tolvan, TraceShowsEveryHostOperationInOrder) {
    const Outcome r = run("one_stage.cir --trace");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "call elab_desent(X1, -1)",
        "call elab_desent(X1, 0)",
        "  vams_calloc(1, 12)",
        "  add_endComputed(X1, hook, 3)",
        "call elaboration step 1(X1)",
        "  orva_ask_for_implicit_states(1)",
        "  initialize_ztf_quantities(X1)",
        "  bb_RF_der()",
        "  index_objet_courant() = 1",
        "  Set_Deriv(2)",
        "call elaboration step 2(X1)",
        "  orva_exchange_quantity_idx(1, X1.q1, 0)",
        "call elaboration step 3(X1)",
        "  fdr_reserve_mat_loc(1, \"S\", 1, \"S\", 1)",
        "  fdr_reserve_mat_loc(2, \"S\", 1, \"C\", 1)",
        "# one_stage.cir:4: .op: Newton iteration 1",
        "call iteration(X1, 1)",
        "  sim_update_qztf(X1.q2)",
        "  Solve_State(1, -1)",
        "  fas_add_mat_term_index(1, 1)",
        "  get_fnz_deriv(X1.ztf) = 0.5",
        "  fas_add_mat_term_index(2, -1)",
        "# one_stage.cir:4: .op: Newton iteration 2",
        "call iteration(X1, 1)",
        "  sim_update_qztf(X1.q2)",
        "  Solve_State(1, 0)",
        "  fas_add_mat_term_index(1, 1)",
        "  get_fnz_deriv(X1.ztf) = 0.5",
        "  fas_add_mat_term_index(2, -1)",
        "call end-of-computation hook(X1)",
        "  vhdl_update_fas_envir(1)",
        "  IS_AC_MODE() = 0",
        "  sim_update_qztf(X1.q2)",
    };
    std::vector<std::string> got = lines(r.out);
    // The title and a blank line come first.
    ASSERT_GE(got.size(), expected.size() + 2);
    got = std::vector<std::string>(got.begin() + 2, got.begin() + 2 + expected.size());
    EXPECT_EQ(got, expected);
}

TEST_F(Tolvan, CheckJacobianPassesTheModelAndFailsAWrongEntryWithExitThree) {
    Outcome r = run("cascade.cir --check-jacobian");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("jacobian check cascade.cir:5: .op: X2: largest relative mismatch "),
              std::string::npos)
        << r.out;

    const fs::path csv = scratch / "csv";
    r = run("cascade.cir --check-jacobian --csv '" + csv.string() + "' --library '" +
            BAD_JACOBIAN_MODULE_PATH + "'");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "cascade.cir:3: X1: Jacobian location 2 is -0.5 but its residual's finite "
                     "difference is -1 (relative mismatch 0.5 > 0.001)\n");
    EXPECT_NE(r.out.find("jacobian check cascade.cir:5: .op: X1: largest relative mismatch 0.5 "
                         "(location 2)"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(csv));
}

TEST_F(Tolvan, CsvFilesHoldThePrintedNodes) {
    const fs::path csv = scratch / "csv";
    const Outcome r = run("cascade.cir --csv '" + csv.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "CSV files written to " + csv.string() + "\n");
    EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(csv / "op.csv"),
              "node,value\nout,2.0000000000000004\nmid,1.0000000000000002\n");
    const std::vector<std::string> tran = lines(slurp(csv / "tran.csv"));
    // The header, t = 0, 100u, ..., 2m, and from 1m on where the output
    // steps, the row just before each sample too.
    ASSERT_EQ(tran.size(), 33u);
    EXPECT_EQ(tran[0], "time,out,mid");
    EXPECT_EQ(tran[10], "0.00090000000000000008,0,0");
    EXPECT_EQ(tran[11], "0.001,0,0");     // just before the step reaches the first sample
    EXPECT_EQ(tran[12], "0.001,0.2,0.1"); // the step has reached it
    EXPECT_EQ(tran[13], "0.0011,0.2,0.1");
    EXPECT_EQ(tran[14], "0.0011,0.38,0.19");
    const std::vector<std::string> ac = lines(slurp(csv / "ac.csv"));
    ASSERT_EQ(ac.size(), 20u); // header and 1 Hz to 5 kHz at 5 per decade
    EXPECT_EQ(ac[0], "frequency,out_re,out_im,out_db,out_deg,mid_re,mid_im,mid_db,mid_deg");
    EXPECT_EQ(hidden_files(csv), std::vector<std::string>{});
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(csv / "op.csv").permissions() & fs::perms::all,
              fs::perms(0666 & ~mask)); // as any new file
}

TEST_F(Tolvan, PlotsWithoutGnuplotStillWriteTheCsvFilesAndExitOne) {
    const fs::path plot = scratch / "plot";
    const Outcome r = run("cascade.cir --plot '" + plot.string() + "'", "PATH=/nonexistent");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tolvan: --plot: gnuplot is not installed; wrote the CSV files to " +
                         plot.string() + " but no plots\n");
    EXPECT_TRUE(fs::exists(plot / "tran.csv"));
    EXPECT_TRUE(fs::exists(plot / "ac.csv"));
    EXPECT_FALSE(fs::exists(plot / "tran.png"));
}

// A gnuplot that quits without reading a long script: the host says that
// gnuplot failed and keeps its CSV files, instead of dying of SIGPIPE.
TEST_F(Tolvan, GnuplotThatStopsReadingIsReportedAsFailed) {
    const fs::path bin = fake_gnuplot(scratch, "exit 1"), plot = scratch / "plot";
    std::ofstream netlist(scratch / "long.cir");
    netlist << "many printed nodes\nV1 n0 0 DC 1 AC 1\n";
    for (int i = 1; i <= 2000; ++i) { // a plot script far beyond a pipe's buffer
        netlist << "X" << i << " n" << i - 1 << " n" << i << " KORVEL NUM=1 DEN=1 T=1m\n";
    }
    netlist << ".tran 1m 2m\n.ac lin 2 1 2\n";
    netlist.close();
    const Outcome r = run_in(scratch, "long.cir --plot '" + plot.string() + "'",
                             "PATH='" + bin.string() + ":/usr/bin:/bin'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "tolvan: --plot: gnuplot failed; the CSV files are in " + plot.string() + "\n");
    EXPECT_TRUE(fs::exists(plot / "tran.csv"));
    EXPECT_FALSE(fs::exists(plot / "tran.png"));
    EXPECT_EQ(hidden_files(plot), std::vector<std::string>{});
}

// A gnuplot that exits 0 but draws nothing has failed as well: no empty
// PNG files replace earlier plots.
TEST_F(Tolvan, GnuplotThatDrawsNothingIsReportedAsFailed) {
    const fs::path bin = fake_gnuplot(scratch, "cat >/dev/null"), plot = scratch / "plot";
    fs::create_directories(plot);
    write_file(plot / "tran.png", "earlier plot");
    const Outcome r = run("cascade.cir --plot '" + plot.string() + "'",
                          "PATH='" + bin.string() + ":/usr/bin:/bin'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "tolvan: --plot: gnuplot failed; the CSV files are in " + plot.string() + "\n");
    EXPECT_EQ(slurp(plot / "tran.png"), "earlier plot");
    EXPECT_FALSE(fs::exists(plot / "ac.png"));
    EXPECT_TRUE(fs::exists(plot / "ac.csv"));
    EXPECT_EQ(hidden_files(plot), std::vector<std::string>{});
}

TEST_F(Tolvan, BuiltInExampleRunsWhenAskedFor) {
    const fs::path plot = scratch / "plot";
    const Outcome r = run("--example --plot '" + plot.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out)[0], "Low-pass stage and gain stage in cascade");
    for (const char *table : {"Operating point (.op)", "Transient (.tran)", "AC (.ac)"}) {
        EXPECT_NE(r.out.find(table), std::string::npos) << table;
    }
    if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
        // PNG files start with their signature.
        for (const char *png : {"tran.png", "ac.png"}) {
            EXPECT_EQ(slurp(plot / png).substr(1, 3), "PNG") << png;
        }
    }
}

// An empty value, or an option where the folder or file was left out, is
// an error naming the option; nothing is run and nothing is created.
TEST_F(Tolvan, EmptyOrMissingOptionValuesAreErrors) {
    const struct {
        const char *arguments;
        const char *option;
    } cases[] = {
        {"--csv ''", "--csv"},
        {"--plot ''", "--plot"},
        {"--library ''", "--library"},
        {"--csv --trace", "--csv"},
        {"--plot --check-jacobian", "--plot"},
        {"--library --trace", "--library"},
    };
    const std::string netlist = std::string(NETLIST_DIR) + "/one_stage.cir";
    for (const auto &c : cases) {
        const Outcome r = run_in(scratch, std::string(c.arguments) + " '" + netlist + "'");
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err.rfind("tolvan: " + std::string(c.option), 0), 0u) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
        for (const char *name : {"--trace", "--check-jacobian"}) {
            EXPECT_FALSE(fs::exists(scratch / name)) << c.arguments;
        }
    }
}

// A folder where one target file should go: the run fails naming it, and
// the folder's earlier files stay as they were, with no new one beside them.
TEST_F(Tolvan, OneTargetThatCannotBeReplacedLeavesEveryFileAsItWas) {
    for (const char *blocked : {"op.csv", "tran.csv", "ac.csv"}) {
        const fs::path csv = scratch / "csv";
        fs::remove_all(csv);
        fs::create_directories(csv / blocked);
        for (const char *name : {"op.csv", "tran.csv", "ac.csv"}) {
            if (std::string(name) != blocked) {
                write_file(csv / name, std::string("earlier ") + name);
            }
        }
        const Outcome r = run("cascade.cir --csv '" + csv.string() + "'");
        EXPECT_EQ(r.status, 2) << blocked;
        EXPECT_EQ(r.err,
                  "tolvan: --csv: cannot write " + (csv / blocked).string() + ": Is a directory\n");
        for (const char *name : {"op.csv", "tran.csv", "ac.csv"}) {
            if (std::string(name) != blocked) {
                EXPECT_EQ(slurp(csv / name), std::string("earlier ") + name) << blocked;
            }
        }
        EXPECT_TRUE(fs::is_directory(csv / blocked));
        EXPECT_EQ(hidden_files(csv), std::vector<std::string>{}) << blocked;
    }
}

// Whatever stands at the names temporaries used to have is left alone: a
// link is not followed, a folder not removed.
TEST_F(Tolvan, PlantedTemporaryNamesAreNeverFollowedOrRemoved) {
    const fs::path csv = scratch / "csv", victim = scratch / "victim";
    fs::create_directories(csv / "ac.csv.tmp");
    write_file(csv / "ac.csv.tmp" / "kept", "kept");
    write_file(victim, "victim");
    fs::create_symlink(victim, csv / "op.csv.tmp");
    fs::create_symlink(victim, csv / "tran.csv.tmp");
    const Outcome r = run("cascade.cir --csv '" + csv.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(victim), "victim");
    EXPECT_EQ(slurp(csv / "ac.csv.tmp" / "kept"), "kept");
    EXPECT_TRUE(fs::is_symlink(csv / "op.csv.tmp"));
    EXPECT_EQ(lines(slurp(csv / "op.csv"))[0], "node,value");
}

// Two runs into one folder at once both succeed, and the folder holds one
// run's files, never a mix: each file names its run through the title-free
// values (the gain differs).
TEST_F(Tolvan, ConcurrentRunsIntoOneFolderLeaveOneCompleteSet) {
    const fs::path csv = scratch / "csv";
    for (const char *gain : {"2", "3"}) {
        write_file(scratch / (std::string("gain") + gain + ".cir"),
                   std::string("gain\nV1 in 0 DC 1 AC 1\nX1 in out KORVEL K=") + gain +
                       " NUM=1 DEN=1 T=1m\n.op\n.tran 1m 50m\n.ac dec 50 1 100\n.print out\n");
    }
    const std::string tolvan = "'" + std::string(TOLVAN_PATH) + "' ";
    const std::string command = "cd '" + scratch.string() + "' && { " + tolvan +
                                "gain2.cir --csv csv >/dev/null 2>&1 & " + tolvan +
                                "gain3.cir --csv csv >/dev/null 2>&1; a=$?; wait $!; b=$?; "
                                "exit $((a + b)); }";
    for (int round = 0; round < 10; ++round) {
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
        const std::string op = slurp(csv / "op.csv");
        const std::string gain = op == "node,value\nout,2\n" ? "2" : "3";
        ASSERT_EQ(op, "node,value\nout," + gain + "\n");
        EXPECT_EQ(lines(slurp(csv / "tran.csv"))[1], "0," + gain) << round;
        EXPECT_EQ(lines(slurp(csv / "ac.csv"))[1].substr(0, 4), "1," + gain + ",") << round;
        EXPECT_EQ(hidden_files(csv), std::vector<std::string>{});
    }
}

// SIGINT and SIGTERM while the files are staged (here: while gnuplot runs)
// remove every temporary and exit 128 + the signal's number.
TEST_F(Tolvan, SignalsRemoveTheTemporariesAndExitWithTheSignalsStatus) {
    const fs::path started = scratch / "started";
    const fs::path bin =
        fake_gnuplot(scratch, "touch '" + started.string() + "'; cat >/dev/null; exec sleep 30");
    const std::string path = bin.string() + ":/usr/bin:/bin";
    for (const auto &[signal_number, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}}) {
        const fs::path csv = scratch / "csv", plot = scratch / "plot";
        fs::remove_all(csv);
        fs::remove_all(plot);
        fs::remove(started);
        const std::string netlist = std::string(NETLIST_DIR) + "/cascade.cir";
        const std::string csv_s = csv.string(), plot_s = plot.string(), env = "PATH=" + path;
        std::vector<char *> argv = {const_cast<char *>(TOLVAN_PATH),
                                    const_cast<char *>(netlist.c_str()),
                                    const_cast<char *>("--csv"),
                                    const_cast<char *>(csv_s.c_str()),
                                    const_cast<char *>("--plot"),
                                    const_cast<char *>(plot_s.c_str()),
                                    nullptr};
        std::vector<char *> envp = {const_cast<char *>(env.c_str()), nullptr};
        // Its own process group, which gets the signal as from a terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, TOLVAN_PATH, &actions, &attributes, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
        }
        ASSERT_TRUE(fs::exists(started));
        EXPECT_FALSE(hidden_files(csv).empty()); // the staged files are there
        kill(-pid, signal_number);
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(WIFEXITED(raw)) << signal_number;
        EXPECT_EQ(WEXITSTATUS(raw), status) << signal_number;
        EXPECT_EQ(hidden_files(csv), std::vector<std::string>{}) << signal_number;
        EXPECT_EQ(hidden_files(plot), std::vector<std::string>{}) << signal_number;
        EXPECT_FALSE(fs::exists(csv / "op.csv")) << signal_number;
    }
}

TEST_F(Tolvan, VersionIsTheBuildsVersion) {
    const Outcome r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tolvan " TOLVAN_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

// What was written where goes to stderr, so that stdout holds the results
// alone; a plot run that draws nothing says nothing of plots.
TEST_F(Tolvan, StatusLinesGoToStandardError) {
    // A gnuplot that writes a stand-in to every file the script sets as output.
    const fs::path bin = fake_gnuplot(
        scratch,
        "sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" | while read -r f; do echo png >\"$f\"; "
        "done");
    const std::string csv = (scratch / "csv").string(), plot = (scratch / "plot").string();
    const struct {
        std::string arguments;
        std::string err;
    } cases[] = {
        {"cascade.cir --csv '" + csv + "'", "CSV files written to " + csv + "\n"},
        {"cascade.cir --plot '" + plot + "'", "Plots written to " + plot + ": tran.png ac.png\n"},
        {"cascade.cir --csv '" + csv + "' --plot '" + plot + "'",
         "CSV files written to " + csv + "\nPlots written to " + plot + ": tran.png ac.png\n"},
        {"one_stage.cir --plot '" + plot + "'", ""},
    };
    const std::string tables = run("cascade.cir").out;
    for (const auto &c : cases) {
        const Outcome r = run(c.arguments, "PATH='" + bin.string() + ":/usr/bin:/bin'");
        EXPECT_EQ(r.status, 0) << c.arguments;
        EXPECT_EQ(r.err, c.err) << c.arguments;
        if (c.arguments.rfind("cascade.cir", 0) == 0) {
            EXPECT_EQ(r.out, tables) << c.arguments;
        }
    }
    EXPECT_EQ(slurp(scratch / "plot" / "ac.png"), "png\n");
}

// Each .fft card's spectrum is drawn beside its CSV file, but for one of a
// constant, which has no decibels off DC to draw on a log axis.
TEST_F(Tolvan, DrawsEachSpectrumThatHasSomethingToDraw) {
    const fs::path bin = fake_gnuplot(
        scratch,
        "sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" | while read -r f; do echo png >\"$f\"; "
        "done");
    const fs::path plot = scratch / "plot";
    const Outcome r = run("fft_tones.cir --plot '" + plot.string() + "'",
                          "PATH='" + bin.string() + ":/usr/bin:/bin'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Plots written to " + plot.string() + ": tran.png fft1.png\n");
    EXPECT_EQ(slurp(plot / "fft1.png"), "png\n");
    EXPECT_FALSE(fs::exists(plot / "fft2.png"));
    EXPECT_NE(slurp(plot / "fft2.csv").find("\n62.5,0,-inf,0\n"), std::string::npos);
}

// `-` is standard input, named <stdin> in messages, and runs as the file
// would: the same tables and the same files.
TEST_F(Tolvan, DashReadsTheNetlistFromStandardInput) {
    write_file(scratch / "bad.cir", "bad element\nV1 in 0 DC 1\nQ1 in out 0 npn\n.op\n");
    const std::string cascade = std::string(NETLIST_DIR) + "/cascade.cir";
    const struct {
        std::string input;
        int status;
        std::string err; // the start of stderr
    } cases[] = {
        {"<'" + cascade + "'", 0, "CSV files written to csv\n"},
        {"<bad.cir", 2,
         "<stdin>:3: unknown element 'Q1' (this host knows V and I sources, R, E, G and B "
         "elements and X instances)\n"},
        {"</dev/zero", 2, "<stdin>: the netlist is larger than 64 MiB, the most this host reads\n"},
        {"</", 2, "<stdin>: cannot read the netlist: Is a directory\n"},
        {"<&-", 2, "<stdin>:1: "}, // closed: an empty netlist
    };
    const fs::path csv = scratch / "csv", from_file = scratch / "from_file";
    const Outcome expected = run_in(scratch, "'" + cascade + "' --csv from_file");
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const auto &c : cases) {
        fs::remove_all(csv);
        const Outcome r = run_in(scratch, "- --csv csv " + c.input);
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.input << ": " << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << c.input << ": " << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << c.input;
            EXPECT_FALSE(fs::exists(csv)) << c.input;
            continue;
        }
        EXPECT_EQ(r.out, expected.out);
        for (const char *name : {"op.csv", "tran.csv", "ac.csv"}) {
            EXPECT_EQ(slurp(csv / name), slurp(from_file / name)) << name;
        }
    }
}

namespace {

// The loud run's stdout without the title and the tables: what -q keeps.
std::string without_tables(const std::string &text) {
    std::string kept;
    bool in_table = false;
    const std::vector<std::string> all = lines(text);
    for (std::size_t i = 2; i < all.size(); ++i) { // past the title and its blank line
        const std::string &line = all[i];
        if (!in_table) {
            in_table = line.rfind("Operating point (.op)", 0) == 0 ||
                       line.rfind("Transient (.tran), ", 0) == 0 ||
                       line.rfind("AC (.ac), ", 0) == 0;
        }
        if (!in_table) {
            kept += line + "\n";
        }
        in_table = in_table && !line.empty();
    }
    return kept;
}

} // namespace

// -q drops the title and the tables only: the files, the trace and the
// Jacobian check's lines are those of the run without it.
TEST_F(Tolvan, QuietPrintsNoTablesAndWritesTheSameFiles) {
    for (const char *quiet : {"-q", "--quiet"}) {
        for (const char *extra : {"", " --trace --check-jacobian"}) {
            const std::string arguments = std::string("cascade.cir") + extra;
            const fs::path loud_csv = scratch / "loud", quiet_csv = scratch / "quiet";
            const Outcome loud = run(arguments + " --csv '" + loud_csv.string() + "'");
            const Outcome r =
                run(std::string(quiet) + " " + arguments + " --csv '" + quiet_csv.string() + "'");
            ASSERT_EQ(loud.status, 0) << loud.err;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, without_tables(loud.out)) << quiet << extra;
            if (*extra != '\0') {
                EXPECT_NE(r.out.find("jacobian check cascade.cir:5: .op: X2: "), std::string::npos);
                EXPECT_NE(r.out.find("call elab_desent(X1, -1)\n"), std::string::npos);
            }
            EXPECT_EQ(r.err, "CSV files written to " + quiet_csv.string() + "\n");
            for (const char *name : {"op.csv", "tran.csv", "ac.csv"}) {
                EXPECT_EQ(slurp(quiet_csv / name), slurp(loud_csv / name)) << name;
            }
        }
    }
}

// Standard output that cannot be written: a full disk or a closed
// descriptor is exit 1 with the reason, and no file is written; a reader
// that has gone (a pipe into head) ends the run quietly with 141.
TEST_F(Tolvan, StandardOutputThatCannotBeWritten) {
    // Enough output to fill a pipe's buffer before head has gone.
    write_file(scratch / "long.cir", [] {
        std::string text = "long\nV1 n0 0 DC 1\n";
        for (int i = 1; i <= 300; ++i) {
            text += "X" + std::to_string(i) + " n" + std::to_string(i - 1) + " n" +
                    std::to_string(i) + " KORVEL NUM=1 DEN=1 T=1m\n";
        }
        return text + ".tran 1m 10m\n";
    }());
    const struct {
        const char *redirect;
        int status;
        const char *message;
    } cases[] = {
        {">/dev/full", 1, "tolvan: cannot write the standard output: No space left on device\n"},
        {">&-", 1, "tolvan: cannot write the standard output: Bad file descriptor\n"},
        {"| head -1 >/dev/null", 141, ""},
    };
    for (const auto &c : cases) {
        const fs::path csv = scratch / "csv", err = scratch / "stderr", status = scratch / "status";
        const std::string command = "cd '" + scratch.string() + "' && { '" + TOLVAN_PATH +
                                    "' long.cir --trace --csv csv 2>'" + err.string() +
                                    "'; echo $? >'" + status.string() + "'; } " + c.redirect;
        std::system(command.c_str());
        EXPECT_EQ(std::stoi(slurp(status)), c.status) << c.redirect;
        EXPECT_EQ(slurp(err), c.message) << c.redirect;
        EXPECT_FALSE(fs::exists(csv / "tran.csv")) << c.redirect;
    }
}

// A disk that fills while the files are written: no new file appears, the
// folder's earlier files stay, no temporary is left. A small tmpfs is the
// full disk; where this user may not mount one, the test is skipped.
TEST_F(Tolvan, FullDiskLeavesTheFolderAsItWas) {
    const fs::path disk = scratch / "disk";
    fs::create_directories(disk);
    const std::string mount =
        "mount -t tmpfs -o size=64k tmpfs '" + disk.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    write_file(disk / "op.csv", "earlier op.csv");
    // About 2 MB of tran.csv: far more than the disk holds.
    write_file(scratch / "long.cir", "long\nV1 a 0 DC 1 STEP 0 1 0\n"
                                     "X1 a b KORVEL NUM=0.1 DEN=1,-0.9 T=1u\n.op\n.tran 1u 50m\n");
    const Outcome r =
        run("'" + (scratch / "long.cir").string() + "' --csv '" + disk.string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvan: --csv: cannot write " + (disk / "tran.csv").string() +
                         ": No space left on device\n");
    EXPECT_EQ(slurp(disk / "op.csv"), "earlier op.csv");
    EXPECT_FALSE(fs::exists(disk / "tran.csv"));
    EXPECT_EQ(hidden_files(disk), std::vector<std::string>{});
    std::system(("umount '" + disk.string() + "'").c_str());
}

// The examples run as README says, and their results are their closed
// forms: read back from the CSV files they write.
TEST_F(Tolvan, ExamplesRunAndMatchTheirClosedForms) {
    // The column `column` of a CSV file, below its header.
    // A column at each time (where a value jumps, the row at the time, not
    // the one just before it).
    auto column = [](const std::string &csv, std::size_t column) {
        std::vector<double> values;
        const std::vector<std::string> rows = lines(csv);
        const auto time = [&](std::size_t r) { return rows[r].substr(0, rows[r].find(',')); };
        for (std::size_t r = 1; r < rows.size(); ++r) {
            if (r + 1 < rows.size() && time(r + 1) == time(r)) {
                continue;
            }
            std::istringstream cells(rows[r]);
            std::string cell;
            for (std::size_t c = 0; c <= column && std::getline(cells, cell, ','); ++c) {
            }
            values.push_back(std::stod(cell));
        }
        return values;
    };
    struct Case {
        const char *netlist;
        std::function<void(const fs::path &csv)> check;
    };
    const Case cases[] = {
        {"sigma_delta.cir",
         [&](const fs::path &csv) {
             // .print tran in q int: the bitstream's mean over N samples is
             // within 2/N of the input.
             const std::vector<double> q = column(slurp(csv / "tran.csv"), 2);
             ASSERT_GT(q.size(), 10u);
             double sum = 0.0;
             for (std::size_t k = 1; k < q.size(); ++k) {
                 sum += q[k];
             }
             const double n = static_cast<double>(q.size() - 1);
             EXPECT_NEAR(sum / n, 0.3, 2.0 / n);
         }},
        {"sigma_delta_snr.cir",
         [&](const fs::path &csv) {
             // The bitstream's spectrum holds the -6 dBFS sine at bin 11
             // (one-sided, unnormalised: its amplitude); in band, SNDR is
             // near 47 dB and ENOB follows it.
             const std::vector<double> mag = column(slurp(csv / "fft.csv"), 1);
             ASSERT_EQ(mag.size(), 4097u);
             EXPECT_NEAR(mag[11], 0.5, 0.01);
             const std::vector<double> sndr = column(slurp(csv / "meas.csv"), 1);
             const std::vector<double> enob = column(slurp(csv / "meas.csv"), 3);
             ASSERT_EQ(sndr.size(), 1u);
             EXPECT_NEAR(sndr[0], 46.5, 1.0);
             EXPECT_NEAR(enob[0], (sndr[0] - 1.76) / 6.02, 1e-9);
         }},
        {"pi_loop.cir",
         [&](const fs::path &csv) {
             const std::vector<double> y = column(slurp(csv / "tran.csv"), 3);
             ASSERT_EQ(y.size(), 13u);
             for (std::size_t k = 0; k < y.size(); ++k) {
                 EXPECT_NEAR(y[k], 1.0 - std::pow(0.5, static_cast<double>(k)), 1e-12) << k;
             }
             // The loop's operating point: y = r and u = (1 - a)/b * r, all 1.
             const std::vector<double> op = column(slurp(csv / "op.csv"), 1);
             ASSERT_EQ(op.size(), 3u);
             for (double v : op) {
                 EXPECT_NEAR(v, 1.0, 1e-12);
             }
             // y/r = 0.5 z^-1 / (1 - 0.5 z^-1), T = 1 ms.
             const std::string ac = slurp(csv / "ac.csv");
             const std::vector<double> f = column(ac, 0), re = column(ac, 9), im = column(ac, 10);
             ASSERT_EQ(f.size(), 10u);
             for (std::size_t i = 0; i < f.size(); ++i) {
                 const std::complex<double> w =
                     std::polar(1.0, -2.0 * 3.14159265358979323846 * f[i] * 1e-3);
                 const std::complex<double> expected = 0.5 * w / (1.0 - 0.5 * w);
                 EXPECT_LE(std::abs(std::complex<double>(re[i], im[i]) - expected), 1e-12) << f[i];
             }
         }},
        {"filter_chain.cir",
         [&](const fs::path &csv) {
             // Unity DC gain through the chain; the last point of the step
             // response near it.
             EXPECT_EQ(column(slurp(csv / "op.csv"), 1), (std::vector<double>{1, 1, 1, 1}));
             const std::vector<double> out = column(slurp(csv / "tran.csv"), 4);
             EXPECT_NEAR(out.back(), 1.0, 1e-3);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        const fs::path csv = scratch / c.netlist;
        const Outcome r =
            run_in(EXAMPLE_DIR, std::string(c.netlist) + " --csv '" + csv.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "CSV files written to " + csv.string() + "\n");
        c.check(csv);
    }
}

namespace {

// A CSV file as rows of cells; an empty cell stays one ("2,1,," is four).
std::vector<std::vector<std::string>> csv_rows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : lines(text)) {
        std::vector<std::string> cells(1);
        for (char c : line) {
            if (c == ',') {
                cells.emplace_back();
            } else {
                cells.back() += c;
            }
        }
        rows.push_back(cells);
    }
    return rows;
}

// The cells of `name`'s column below the header, row by row.
std::vector<std::string> csv_column(const std::vector<std::vector<std::string>> &rows,
                                    const std::string &name) {
    std::vector<std::string> column;
    if (rows.empty()) {
        return column;
    }
    const auto found = std::find(rows[0].begin(), rows[0].end(), name);
    if (found == rows[0].end()) {
        ADD_FAILURE() << "no column " << name;
        return column;
    }
    const auto c = static_cast<std::size_t>(found - rows[0].begin());
    for (std::size_t r = 1; r < rows.size(); ++r) {
        column.push_back(c < rows[r].size() ? rows[r][c] : std::string("(missing)"));
    }
    return column;
}

// The low-pass H(z) = (1-a) / (1 - a z^-1) sampled every T = 1 ms, fed a
// step that reaches its first sample at t = T, so y(jT) = 1 - a^j.
const double lowpass_period = 1e-3;
const double pi = std::acos(-1.0);

// 20 log10 |H(e^(j 2 pi f T))|.
double lowpass_db(double a, double f) {
    const double w = 2.0 * pi * f * lowpass_period;
    return 20.0 * std::log10(1.0 - a) - 10.0 * std::log10(1.0 + a * a - 2.0 * a * std::cos(w));
}

// Where y crosses `level`: y holds each sample, so at the instant of the
// first sample at or above it.
double lowpass_crossing(double a, double level) {
    int j = 1;
    while (1.0 - std::pow(a, j) < level) {
        ++j;
    }
    return lowpass_period * j;
}

} // namespace

// A held output reads as the staircase it is: a step at 1.5 ms reaches the
// sample at 2 ms, so y is 0 before 2 ms and 1 from it. The measures give the
// staircase's closed forms (a ramp between the samples would give 1.5 ms,
// 3.5e-3 and 0.7), and the CSV file keeps both values at 2 ms; a source's
// vertical PWL segment at 2.5 ms, between samples, keeps both too.
TEST_F(Tolvan, HeldOutputsReadAsStaircases) {
    write_file(scratch / "held.cir", "held staircase\n"
                                     "V1 in 0 STEP 0 1 1.5m\n"
                                     "X1 in y KORVEL NUM=1 DEN=1 T=1m\n"
                                     "V2 s 0 PWL(0 0 2.5m 0 2.5m 1)\n"
                                     ".tran 1m 5m\n"
                                     ".print y s\n"
                                     ".meas tran w WHEN v(y)=0.5\n"
                                     ".meas tran i INTEG v(y)\n"
                                     ".meas tran a AVG v(y)\n"
                                     ".meas tran part INTEG v(y) FROM=1.5m TO=2.5m\n"
                                     ".meas tran before MAX v(y) TO=1.999m\n"
                                     ".meas tran at FIND v(y) AT=2m\n");
    const Outcome r = run_in(scratch, "held.cir -q --csv csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(slurp(scratch / "csv" / "meas.csv"));
    ASSERT_EQ(rows.size(), 2u);
    const struct {
        const char *name;
        double expected;
    } measures[] = {{"w", 2e-3},      {"i", 3e-3},     {"a", 0.6},
                    {"part", 0.5e-3}, {"before", 0.0}, {"at", 1.0}};
    for (const auto &m : measures) {
        const std::vector<std::string> value = csv_column(rows, m.name);
        ASSERT_EQ(value.size(), 1u) << m.name;
        EXPECT_NEAR(std::stod(value[0]), m.expected, 1e-15) << m.name;
    }
    EXPECT_EQ(slurp(scratch / "csv" / "tran.csv"),
              "time,y,s\n0,0,0\n0.001,0,0\n0.0015,0,0\n0.002,0,0\n0.002,1,0\n0.0025,1,0\n"
              "0.0025,1,1\n0.003,1,1\n0.004,1,1\n0.005,1,1\n");
}

// tstop is a time point although no multiple of tstep lands on it, so a
// point between the last multiple and tstop can be read.
TEST_F(Tolvan, TstopIsTheLastTimePoint) {
    write_file(scratch / "tstop.cir", "tstop\n"
                                      "V1 in 0 PWL(0 0 1m 1)\n"
                                      ".tran 0.3m 1m\n"
                                      ".print in\n"
                                      ".meas tran late FIND v(in) AT=0.95m\n");
    const Outcome r = run_in(scratch, "tstop.cir -q --csv csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> tran = lines(slurp(scratch / "csv" / "tran.csv"));
    ASSERT_FALSE(tran.empty());
    EXPECT_EQ(tran.back(), "0.001,1");
    const auto late = csv_column(csv_rows(slurp(scratch / "csv" / "meas.csv")), "late");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_NEAR(std::stod(late[0]), 0.95, 1e-12);
}

// Each step's measures are those of its own circuit: the -3 dB frequency,
// the settled value and the 10-90 % rise time of the low-pass above, read
// from meas.csv beside their closed forms.
TEST_F(Tolvan, SweptMeasuresMatchTheirClosedForms) {
    write_file(scratch / "sweep.cir", "low-pass swept over its pole\n"
                                      ".param a=0.9\n"
                                      "V1 in 0 DC 1 AC 1 STEP 0 1 1m\n"
                                      "X1 in out KORVEL NUM={1-a} DEN=1,{-a} T=1m\n"
                                      ".step a list 0.5 0.7 0.8 0.9 0.95\n"
                                      ".tran 1m 60m\n"
                                      ".ac lin 500 1 500\n" // every 1 Hz
                                      ".print tran out\n"
                                      ".print ac vdb(out)\n"
                                      ".meas ac f3db WHEN vdb(out)=-3\n"
                                      ".meas tran settled FIND v(out) AT=60m\n"
                                      ".meas tran rise TRIG v(out) VAL=0.1 RISE=1 "
                                      "TARG v(out) VAL=0.9 RISE=1\n");
    const Outcome r = run_in(scratch, "sweep.cir -q --csv csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(slurp(scratch / "csv" / "meas.csv"));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"step", "a", "f3db", "settled", "rise"}));

    struct Measure {
        const char *name;
        std::function<void(double a, double got)> check;
    };
    const Measure measures[] = {
        {"f3db",
         [](double a, double got) {
             // cos(wT) = (1 + a^2 - (1-a)^2 10^(3/10)) / (2a).
             const double exact =
                 std::acos((1.0 + a * a - (1.0 - a) * (1.0 - a) * std::pow(10.0, 0.3)) /
                           (2.0 * a)) /
                 (2.0 * pi * lowpass_period);
             // The crossing of the straight line between the two 1 Hz points
             // around it, which is what the measure interpolates.
             const double f0 = std::floor(exact), g0 = lowpass_db(a, f0),
                          g1 = lowpass_db(a, f0 + 1.0);
             EXPECT_NEAR(got, f0 + (-3.0 - g0) / (g1 - g0), 1e-9) << "a=" << a;
             // Apart from the closed form by at most the interpolation error
             // h^2/8 max|g''| / |g'| (h = 1 Hz, g'' from second differences).
             const double d = 1e-2;
             double curvature = 0.0;
             for (double f : {f0, exact, f0 + 1.0}) {
                 curvature =
                     std::max(curvature, std::abs(lowpass_db(a, f + d) - 2.0 * lowpass_db(a, f) +
                                                  lowpass_db(a, f - d)) /
                                             (d * d));
             }
             const double slope = std::abs(g1 - g0);
             EXPECT_NEAR(got, exact, curvature / 8.0 / slope + 1e-9) << "a=" << a;
         }},
        {"settled",
         [](double a, double got) { EXPECT_NEAR(got, 1.0 - std::pow(a, 60), 1e-13) << a; }},
        {"rise",
         [](double a, double got) {
             const double want = lowpass_crossing(a, 0.9) - lowpass_crossing(a, 0.1);
             EXPECT_NEAR(got, want, 1e-12 * want) << "a=" << a;
         }},
    };
    const std::vector<std::string> poles = csv_column(rows, "a");
    EXPECT_EQ(poles, (std::vector<std::string>{"0.5", "0.7", "0.8", "0.9", "0.95"}));
    for (const Measure &m : measures) {
        const std::vector<std::string> values = csv_column(rows, m.name);
        ASSERT_EQ(values.size(), poles.size()) << m.name;
        for (std::size_t s = 0; s < poles.size(); ++s) {
            ASSERT_FALSE(values[s].empty()) << m.name << " step " << s + 1;
            m.check(std::stod(poles[s]), std::stod(values[s]));
        }
    }
}

// Two .step cards run every combination, the first varying fastest: the
// tables' headings and the step and parameter columns of op.csv say so,
// and each step's circuit has its own values (the output is K).
TEST_F(Tolvan, NestedStepsVaryTheFirstCardFastest) {
    write_file(scratch / "nested.cir", "two sweeps\n"
                                       ".param a=0.5 k=1\n"
                                       "V1 in 0 DC 1\n"
                                       "X1 in out KORVEL K={k} NUM={1-a} DEN=1,{-a} T=1m\n"
                                       ".step a list 0.5 0.75\n"
                                       ".step k 1 3 1\n"
                                       ".op\n"
                                       ".print op out\n");
    const Outcome r = run_in(scratch, "nested.cir --csv csv");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> headings;
    for (const std::string &line : lines(r.out)) {
        if (line.rfind("Step ", 0) == 0) {
            headings.push_back(line);
        }
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Step 1: a=0.5, k=1", "Step 2: a=0.75, k=1",
                                                  "Step 3: a=0.5, k=2", "Step 4: a=0.75, k=2",
                                                  "Step 5: a=0.5, k=3", "Step 6: a=0.75, k=3"}));
    EXPECT_EQ(slurp(scratch / "csv" / "op.csv"), "step,a,k,node,value\n"
                                                 "1,0.5,1,out,1\n"
                                                 "2,0.75,1,out,1\n"
                                                 "3,0.5,2,out,2\n"
                                                 "4,0.75,2,out,2\n"
                                                 "5,0.5,3,out,3\n"
                                                 "6,0.75,3,out,3\n");
}

// A .data table runs once per row, in the table's order, setting every
// parameter of the row: a .param and a .model card's K. The first sample
// of the step response is K (1 - a).
TEST_F(Tolvan, DataTableSweepRunsOneStepPerRow) {
    write_file(scratch / "corners.cir", "corners\n"
                                        ".param a=0.5\n"
                                        ".model lpf KORVEL (K=1 NUM=1 DEN=1 T=1m)\n"
                                        "V1 in 0 DC 1 STEP 0 1 1m\n"
                                        "X1 in out lpf NUM={1-a} DEN=1,{-a}\n"
                                        ".data corners a lpf:k\n"
                                        "+ 0.5 2\n"
                                        "+ 0.875 4\n"
                                        "0.75 0.5\n"
                                        ".enddata\n"
                                        ".step data=corners\n"
                                        ".op\n"
                                        ".tran 1m 2m\n"
                                        ".print out\n"
                                        ".meas tran first FIND v(out) AT=1m\n");
    const Outcome r = run_in(scratch, "corners.cir -q --csv csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(scratch / "csv" / "op.csv"), "step,a,lpf:k,node,value\n"
                                                 "1,0.5,2,out,2\n"
                                                 "2,0.875,4,out,4\n"
                                                 "3,0.75,0.5,out,0.5\n");
    // 1 - a is exact for these poles.
    EXPECT_EQ(slurp(scratch / "csv" / "meas.csv"), "step,a,lpf:k,first\n"
                                                   "1,0.5,2,1\n"
                                                   "2,0.875,4,0.5\n"
                                                   "3,0.75,0.5,0.125\n");
}

// A step whose circuit has no operating point (a pole at z = 1) is named on
// stderr and left out of the analyses' files; the other steps run and are
// written, the failed step's measures are empty cells, and the exit status
// is 1. A measure that cannot be taken (a level never reached) is empty in
// every row without failing its step.
TEST_F(Tolvan, FailedStepIsNamedAndTheOthersAreKept) {
    write_file(scratch / "failing.cir", "a pole on the unit circle in one step\n"
                                        ".param a=0.5\n"
                                        "V1 in 0 DC 1 STEP 0 1 1m\n"
                                        "X1 in out KORVEL NUM=0.25 DEN=1,{-a} T=1m\n"
                                        ".step a list 0.5 1 0.75\n"
                                        ".op\n"
                                        ".tran 1m 3m\n"
                                        ".print out\n"
                                        ".meas tran first FIND v(out) AT=1m\n"
                                        ".meas tran never WHEN v(out)=5\n");
    const Outcome r = run_in(scratch, "failing.cir --csv csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvan: step 1 (a=0.5): .meas never failed: v(out) never crosses 5 (from 0 "
                     "to 0.003)\n"
                     "tolvan: step 2 (a=1) failed: failing.cir:4: X1: H(z) has a pole at z = 1 "
                     "and no loop closes it, so .op has no DC operating point (line 6); uic starts "
                     "the transient from rest\n"
                     "tolvan: step 3 (a=0.75): .meas never failed: v(out) never crosses 5 (from 0 "
                     "to 0.003)\n"
                     "CSV files written to csv\n");
    EXPECT_NE(r.out.find("Step 3: a=0.75\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("never = failed (v(out) never crosses 5 (from 0 to 0.003))\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(slurp(scratch / "csv" / "op.csv"), "step,a,node,value\n"
                                                 "1,0.5,out,0.5\n"
                                                 "3,0.75,out,1\n");
    EXPECT_EQ(csv_column(csv_rows(slurp(scratch / "csv" / "tran.csv")), "step"),
              // t = 0, 1m, 2m, 3m, with a row just before each step of the output
              (std::vector<std::string>{"1", "1", "1", "1", "1", "1", "1", "3", "3", "3", "3", "3",
                                        "3", "3"}));
    EXPECT_EQ(slurp(scratch / "csv" / "meas.csv"), "step,a,first,never\n"
                                                   "1,0.5,0.25,\n"
                                                   "2,1,,\n"
                                                   "3,0.75,0.25,\n");
}

// The same seed gives the same runs, byte for byte; another seed other
// runs; run 0 is the nominal circuit in both. Runs are numbered from 0.
TEST_F(Tolvan, SeededMonteCarloIsReproducibleAndRunZeroIsNominal) {
    const std::string circuit = "tolerances\n"
                                ".param a={gauss(0.8, 0.05, 1)} k={unif(2, 0.1)}\n"
                                "V1 in 0 DC 1 AC 1 STEP 0 1 1m\n"
                                "X1 in out KORVEL K={k} NUM={1-a} DEN=1,{-a} T=1m\n"
                                ".op\n"
                                ".tran 1m 5m\n"
                                ".ac lin 3 10 100\n"
                                ".print out\n"
                                ".meas tran first FIND v(out) AT=1m\n";
    write_file(scratch / "nominal.cir", circuit);
    for (const char *seed : {"3", "4"}) {
        write_file(scratch / (std::string("seed") + seed + ".cir"),
                   circuit + ".mc 8 seed=" + seed + "\n");
    }
    const struct {
        const char *netlist;
        const char *folder;
    } runs[] = {{"seed3.cir", "a"}, {"seed3.cir", "b"}, {"seed4.cir", "c"}, {"nominal.cir", "n"}};
    for (const auto &run : runs) {
        const Outcome r = run_in(scratch, std::string(run.netlist) + " -q --csv " + run.folder);
        ASSERT_EQ(r.status, 0) << run.netlist << ": " << r.err;
    }
    const fs::path a = scratch / "a", b = scratch / "b", c = scratch / "c", n = scratch / "n";
    for (const char *name : {"op.csv", "tran.csv", "ac.csv", "meas.csv"}) {
        EXPECT_EQ(slurp(a / name), slurp(b / name)) << name;
        EXPECT_NE(slurp(a / name), slurp(c / name)) << name;
    }

    const auto seed3 = csv_rows(slurp(a / "meas.csv")), seed4 = csv_rows(slurp(c / "meas.csv"));
    EXPECT_EQ(csv_column(seed3, "step"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(csv_column(seed3, "run"),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    // Run 0 of either seed reads as the circuit without .mc: K (1 - a) with
    // the nominal values, and the operating point K.
    const std::string nominal_first = csv_column(csv_rows(slurp(n / "meas.csv")), "first")[0];
    EXPECT_EQ(nominal_first, "0.39999999999999991"); // 2 * (1 - 0.8)
    const std::vector<std::string> first3 = csv_column(seed3, "first"),
                                   first4 = csv_column(seed4, "first");
    EXPECT_EQ(first3[0], nominal_first);
    EXPECT_EQ(first4[0], nominal_first);
    EXPECT_EQ(slurp(n / "op.csv"), "node,value\nout,2\n");
    EXPECT_EQ(lines(slurp(a / "op.csv"))[1], "1,0,out,2");
    // The other runs draw their own values: no two alike, and none equal
    // between the seeds; the gain stays within unif's 2 (1 +- 0.1).
    const std::vector<std::string> op3 = csv_column(csv_rows(slurp(a / "op.csv")), "value");
    ASSERT_EQ(op3.size(), 8u);
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_NE(first3[i], first4[i]) << "run " << i;
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(first3[i], first3[j]) << "runs " << j << " and " << i;
        }
        EXPECT_GE(std::stod(op3[i]), 1.8) << "run " << i;
        EXPECT_LE(std::stod(op3[i]), 2.2) << "run " << i;
    }
}

// The rawfile of a sweep holds one plot per analysis and step, which
// ngspice loads (op1, tran1, ac1, op2, ...) and gives back as the CSV files
// have them: bit for bit from the binary form, within 1e-15 from the ASCII.
TEST_F(Tolvan, RawfileOfASweepReadsBackInNgspice) {
    if (std::system("command -v ngspice >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ngspice is not installed";
    }
    write_file(scratch / "sweep.cir", "low-pass in two steps\n"
                                      ".param a=0.9\n"
                                      "V1 in 0 DC 1 AC 1 PULSE(0 1 0.5m 0 0 3m)\n"
                                      "X1 in out KORVEL K=3 NUM={1-a} DEN=1,{-a} T=1m\n"
                                      ".step a list 0.3 0.9\n"
                                      ".op\n"
                                      ".tran 0.25m 5m\n"
                                      ".ac dec 3 1 400\n"
                                      ".print in out\n");
    const struct {
        const char *form;
        const char *options;
        const char *data_marker;
    } forms[] = {{"binary", "--raw sweep.raw --raw-format binary", "\nBinary:\n"},
                 {"ascii", "-r sweep.raw --raw-format ascii", "\nValues:\n"}};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.form);
        fs::remove_all(scratch / "csv");
        const Outcome r = run_in(scratch, std::string("sweep.cir -q --csv csv ") + form.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string raw = slurp(scratch / "sweep.raw");
        EXPECT_EQ(raw.rfind("Title: low-pass in two steps\n", 0), 0u);
        EXPECT_NE(raw.find(form.data_marker), std::string::npos);

        std::string control = "read back\n.control\nset numdgt=17\nset wr_vecnames\n"
                              "load sweep.raw\n";
        for (const char *step : {"1", "2"}) {
            for (const char *plot : {"op", "tran", "ac"}) {
                control += std::string("setplot ") + plot + step + "\nwrdata " + plot + step +
                           ".txt v(in) v(out)\n";
            }
        }
        write_file(scratch / "read_back.cir", control + "quit 0\n.endc\n.end\n");
        ASSERT_EQ(std::system(("cd '" + scratch.string() +
                               "' && ngspice -b read_back.cir >ngspice.log 2>&1")
                                  .c_str()),
                  0)
            << slurp(scratch / "ngspice.log");

        const bool binary = std::string(form.form) == "binary";
        const auto same = [binary](double got, double want) {
            return binary ? bits(got) == bits(want)
                          : std::abs(got - want) <= 1e-15 * std::abs(want);
        };
        // What wrdata writes of v(in) and v(out), from the CSV file's rows
        // of one step: the scale before each vector ((x, y) pairs; (x, re,
        // im) in AC; in .op, which has no scale, the first vector).
        const auto expected = [](const std::vector<std::vector<std::string>> &rows,
                                 const std::string &step, const std::vector<const char *> &columns,
                                 const std::vector<std::vector<const char *>> &groups) {
            std::vector<std::vector<double>> want;
            std::vector<std::vector<std::string>> cells;
            cells.push_back(csv_column(rows, "step"));
            for (const char *name : columns) {
                cells.push_back(csv_column(rows, name));
            }
            for (std::size_t r = 0; r < cells[0].size(); ++r) {
                if (cells[0][r] != step) {
                    continue;
                }
                std::vector<double> row;
                for (const auto &group : groups) {
                    for (const char *name : group) {
                        const auto c = static_cast<std::size_t>(
                            std::find(columns.begin(), columns.end(), std::string(name)) -
                            columns.begin());
                        row.push_back(std::stod(cells[c + 1][r]));
                    }
                }
                want.push_back(row);
            }
            return want;
        };
        const auto tran = csv_rows(slurp(scratch / "csv" / "tran.csv"));
        const auto ac = csv_rows(slurp(scratch / "csv" / "ac.csv"));
        const auto op_values = csv_column(csv_rows(slurp(scratch / "csv" / "op.csv")), "value");
        ASSERT_EQ(op_values.size(), 4u); // in and out, two steps
        for (const std::string step : {"1", "2"}) {
            const std::size_t s = step == "1" ? 0 : 2;
            const double in = std::stod(op_values[s]), out = std::stod(op_values[s + 1]);
            const std::vector<std::pair<std::string, std::vector<std::vector<double>>>> plots = {
                {"op", {{in, in, in, out}}},
                {"tran",
                 expected(tran, step, {"time", "in", "out"}, {{"time", "in"}, {"time", "out"}})},
                {"ac",
                 expected(ac, step, {"frequency", "in_re", "in_im", "out_re", "out_im"},
                          {{"frequency", "in_re", "in_im"}, {"frequency", "out_re", "out_im"}})},
            };
            for (const auto &[plot, want] : plots) {
                const auto got = wrdata_rows(scratch / (plot + step + ".txt"));
                ASSERT_GT(want.size(), 0u) << plot << step;
                ASSERT_EQ(got.size(), want.size()) << plot << step;
                for (std::size_t r = 0; r < want.size(); ++r) {
                    ASSERT_EQ(got[r].size(), want[r].size()) << plot << step << " row " << r;
                    for (std::size_t c = 0; c < want[r].size(); ++c) {
                        EXPECT_TRUE(same(got[r][c], want[r][c]))
                            << plot << step << " row " << r << " column " << c << ": " << got[r][c]
                            << " for " << want[r][c];
                    }
                }
            }
        }
    }
}

// The sweep examples give the values their comments quote: pole_sweep.cir
// its rise times (to the printed digits) and f3db within 1e-5 Hz of the
// closed form; monte_carlo.cir 50 runs, run 0 the nominal circuit, and
// seed 1's draws within three sigma of the pole and unif's range of the
// gain.
TEST_F(Tolvan, SweepExamplesGiveTheValuesTheirCommentsQuote) {
    Outcome r =
        run_in(EXAMPLE_DIR, "pole_sweep.cir -q --csv '" + (scratch / "sweep").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sweep = csv_rows(slurp(scratch / "sweep" / "meas.csv"));
    const struct {
        double a, f3db, rise;
    } quoted[] = {{0.5, 114.7414430, 3e-3},
                  {0.7, 57.2406230, 6e-3},
                  {0.8, 35.5777553, 10e-3},
                  {0.9, 16.7443375, 20e-3}};
    const auto f3db = csv_column(sweep, "f3db"), rise = csv_column(sweep, "rise");
    ASSERT_EQ(f3db.size(), 4u);
    ASSERT_EQ(rise.size(), 4u);
    for (std::size_t s = 0; s < 4; ++s) {
        EXPECT_NEAR(std::stod(f3db[s]), quoted[s].f3db, 1e-5) << quoted[s].a;
        EXPECT_NEAR(std::stod(rise[s]), quoted[s].rise, 0.5e-8) << quoted[s].a;
    }

    r = run_in(EXAMPLE_DIR, "monte_carlo.cir -q --csv '" + (scratch / "mc").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto mc = csv_rows(slurp(scratch / "mc" / "meas.csv"));
    ASSERT_EQ(mc.size(), 51u);
    EXPECT_EQ(mc[1][1], "0"); // run 0
    EXPECT_NEAR(std::stod(mc[1][2]), 16.7443375, 1e-5);
    EXPECT_NEAR(std::stod(mc[1][3]), 2.0, 1e-8);
    for (std::size_t i = 1; i < mc.size(); ++i) {
        EXPECT_GT(std::stod(mc[i][2]), 15.16) << "run " << mc[i][1];
        EXPECT_LT(std::stod(mc[i][2]), 18.35) << "run " << mc[i][1];
        EXPECT_GE(std::stod(mc[i][3]), 1.9 - 1e-8) << "run " << mc[i][1];
        EXPECT_LE(std::stod(mc[i][3]), 2.1) << "run " << mc[i][1];
    }
}

// The steps of a sweep, its Monte Carlo runs and the points of an AC sweep
// on one thread or several give the same bytes: tables, messages, measures
// and every file. Seven threads split the points unevenly; a B element
// makes each thread's host start from the operating point's gains. Of
// several failing points, the first in frequency order is the one named.
TEST_F(Tolvan, JobsGiveTheSameOutputForEveryThreadCount) {
    const std::string chain = "V1 in 0 DC 0.5 AC 1\n"
                              "X1 in a KORVEL K={g} NUM=0.5,1 DEN=1,0.5 T=1m\n"
                              "B1 b 0 V={v(a)^2 + v(a)}\n"
                              "X2 b c KORVEL K=0.8 NUM=0.2 DEN=1,-0.8 T=1m\n"
                              "E1 d 0 c a 2\n"
                              ".op\n.ac lin 500 1 450\n"
                              ".meas ac f3db WHEN vdb(c)=-3\n.meas ac peak MAX vm(d)\n";
    // With c = 1, poles on the unit circle at 250 Hz and 750 Hz (X2) and
    // 500 Hz (X1); with c = 2 none.
    const std::string poles = "V1 in 0 DC 1 AC 1\n"
                              "X1 in a KORVEL NUM=1 DEN=1,{c} T=1m\n"
                              "X2 in b KORVEL NUM=1 DEN=1,0,{c} T=1m\n"
                              ".ac lin 1000 1 1000\n";
    struct Case {
        const char *what;
        std::string netlist;
        int status;
        std::string shows; // in stdout or stderr: the case ran as meant
    };
    const Case cases[] = {
        {"steps and Monte Carlo runs",
         "mc\n.param p={gauss(0.8, 0.05, 1)} k={unif(1, 0.1)} q=1\n"
         "V1 in 0 DC 1 AC 1 STEP 0 1 1m\n"
         "X1 in out KORVEL K={k*q} NUM={1-p} DEN=1,{-p} T=1m\n"
         ".step q list 1 2 3\n.mc 6 seed=3\n.op\n.tran 1m 10m\n"
         ".ac dec 10 1 400\n.meas ac f3db WHEN vdb(out)=-3\n",
         0, "Step 18: q=3, run 5"},
        {"one AC sweep of many points", "many\n.param g=1\n" + chain, 0,
         "AC (.ac), 500 frequencies"},
        {"a stepped AC sweep", "stepped\n.param g=1\n.step g list 1 0.5\n" + chain, 0,
         "Step 2: g=0.5"},
        {"a model that reports at every AC call",
         "reports\n.hdl \"" SECOND_MODULE_PATH "\"\nV1 in 0 DC 1 AC 1\n"
         "X1 in a GAINZ OFS=-1 NUM=0.5 DEN=1,-0.5 T=1m\n"
         "X2 a b KORVEL K=2 NUM=1 DEN=1,0.5 T=1m\nX3 b c GAINZ OFS=-2 K=1 NUM=1 DEN=1 T=1m\n"
         ".ac lin 200 1 400\n",
         0,
         "tolvan: X1 reports: negative offset, no AC part (assembly) (200 times)\n"
         "tolvan: X3 reports: negative offset, no AC part (assembly) (200 times)\n"
         "tolvan: X1 reports: negative offset, no AC part (residual) (200 times)\n"
         "tolvan: X3 reports: negative offset, no AC part (residual) (200 times)\n"},
        {"AC points that fail", "failing\n.param c=1\n" + poles, 1,
         "../failing.cir:6: .ac at f = 250 Hz: X2: H(z) has a pole on the unit circle at this "
         "frequency\n"},
        {"AC points that fail in one step",
         "failing in a step\n.param c=1\n.step c list 2 1\n" + poles, 1,
         "tolvan: step 2 (c=1) failed: ../failing.cir:7: .ac at f = 250 Hz: X2"},
    };
    // The rawfile but for its plots' dates.
    const auto raw = [](const fs::path &path) {
        std::string bytes = slurp(path);
        for (std::size_t date; (date = bytes.find("\nDate: ")) != std::string::npos;) {
            bytes.erase(date, bytes.find('\n', date + 1) - date);
        }
        return bytes;
    };
    for (const Case &c : cases) {
        const std::string netlist = c.status == 0 ? "netlist.cir" : "failing.cir";
        write_file(scratch / netlist, c.netlist);
        std::vector<Outcome> outcomes;
        for (const char *jobs : {"1", "4", "7"}) {
            const fs::path dir = scratch / (std::string("j") + jobs);
            fs::remove_all(dir);
            fs::create_directories(dir);
            outcomes.push_back(
                run_in(dir, "../" + netlist + " -j " + jobs + " --csv csv -r out.raw"));
            EXPECT_EQ(outcomes.back().status, c.status)
                << c.what << ", -j " << jobs << ": " << outcomes.back().err;
        }
        EXPECT_NE((outcomes[0].out + outcomes[0].err).find(c.shows), std::string::npos)
            << c.what << ": " << outcomes[0].out << outcomes[0].err;
        for (std::size_t j = 1; j < outcomes.size(); ++j) {
            EXPECT_EQ(outcomes[0].out, outcomes[j].out) << c.what;
            EXPECT_EQ(outcomes[0].err, outcomes[j].err) << c.what;
        }
        if (c.status != 0 && !fs::exists(scratch / "j1" / "csv")) {
            continue; // a run that failed as a whole writes nothing
        }
        std::vector<std::string> files;
        for (const auto &entry : fs::directory_iterator(scratch / "j1" / "csv")) {
            files.push_back(entry.path().filename().string());
        }
        EXPECT_FALSE(files.empty()) << c.what;
        for (const char *jobs : {"4", "7"}) {
            const fs::path dir = scratch / (std::string("j") + jobs);
            for (const std::string &file : files) {
                EXPECT_EQ(slurp(scratch / "j1" / "csv" / file), slurp(dir / "csv" / file))
                    << c.what << ", " << file << ", -j " << jobs;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(dir / "csv"), fs::directory_iterator()),
                      static_cast<std::ptrdiff_t>(files.size()))
                << c.what << ", -j " << jobs;
            EXPECT_EQ(raw(scratch / "j1" / "out.raw"), raw(dir / "out.raw"))
                << c.what << ", -j " << jobs;
        }
    }
}

// Several model modules in one run: KORVEL and GAINZ (output = K * z + OFS,
// its defaults K = 2 and OFS = 0.5, its records shaped unlike KORVEL's),
// each loaded by --library, by a .hdl card or from the search path. With
// H(1) = 1 and the input at 1, a GAINZ stage gives K + OFS and the KORVEL
// stage after it K times that.
TEST_F(Tolvan, ModulesLoadedTogetherGiveTheClosedForm) {
    const fs::path gainz(SECOND_MODULE_PATH);
    const fs::path sub = scratch / "sub";
    fs::create_directories(sub);
    for (const char *file : {"GAINZ.so", "GAINZ.json"}) {
        fs::copy_file(gainz.parent_path() / file, sub / file);
    }
    const std::string stages = "V1 in 0 DC 1\n"
                               "X1 in a GAINZ NUM=0.5 DEN=1,-0.5 T=1m\n"
                               "X2 a b KORVEL K=3 NUM=1 DEN=1 T=1m\n"
                               "X3 in c g\n"
                               ".model g gainz (OFS=-1 K=4 NUM=1 DEN=1 T=1m)\n"
                               ".op\n";
    const std::string beside = (fs::path(TOLVAN_PATH).parent_path() / "KORVEL.so").string();
    struct Case {
        const char *how;
        std::string card;        // before the stages
        std::string arguments;   // after the netlist
        std::string environment; // before the command
    };
    const Case cases[] = {
        {"--library twice", "", "--library '" + beside + "' --library '" + gainz.string() + "'",
         ""},
        {".hdl from the netlist's folder", ".hdl \"sub/GAINZ.so\"\n", "", ""},
        {"KORVEL_LIBRARY_PATH", "", "", "KORVEL_LIBRARY_PATH=/nonexistent:'" + sub.string() + "'"},
    };
    for (const Case &c : cases) {
        const fs::path netlist = scratch / "two_models.cir";
        write_file(netlist, "two models\n" + c.card + stages);
        const fs::path csv = scratch / "csv";
        const Outcome r =
            run_in(fs::temp_directory_path(),
                   "'" + netlist.string() + "' --csv '" + csv.string() + "' " + c.arguments,
                   c.environment);
        ASSERT_EQ(r.status, 0) << c.how << ": " << r.err;
        EXPECT_EQ(slurp(csv / "op.csv"), "node,value\nin,1\na,2.5\nb,7.5\nc,3\n") << c.how;
    }
}

TEST_F(Tolvan, ModuleErrorsNameWhatIsWrong) {
    const fs::path gainz(SECOND_MODULE_PATH);
    const fs::path bare = scratch / "bare";
    fs::create_directories(bare);
    fs::copy_file(gainz, bare / "GAINZ.so");
    const std::string beside = (fs::path(TOLVAN_PATH).parent_path() / "KORVEL.so").string();
    const std::string with_gainz = " --library '" + beside + "' --library '" + gainz.string() + "'";
    struct Case {
        const char *what;
        std::string x_line;
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"no descriptor", "X1 in a KORVEL NUM=1 DEN=1 T=1m",
         " --library '" + (bare / "GAINZ.so").string() + "'",
         "tolvan: --library " + (bare / "GAINZ.so").string() + ": no model descriptor " +
             (bare / "GAINZ.json").string() +
             " (the module's parameters and records are described there)"},
        {"one name twice", "X1 in a KORVEL NUM=1 DEN=1 T=1m",
         " --library '" + beside + "' --library '" + BAD_JACOBIAN_MODULE_PATH + "'",
         "tolvan: two modules named KORVEL: " + beside + " and " + BAD_JACOBIAN_MODULE_PATH},
        {"unknown module", "X1 in a GAINX NUM=1 DEN=1 T=1m", with_gainz,
         "m.cir:3: X1: unknown model or subcircuit 'GAINX' (the loaded models: KORVEL, GAINZ; load "
         "a model with "
         "--library PATH or a .hdl card, or put GAINX.so in a folder of KORVEL_LIBRARY_PATH)"},
        {"unknown parameter", "X1 in a GAINZ K=1 GAIN=2 NUM=1 DEN=1 T=1m", with_gainz,
         "m.cir:3: X1: unknown parameter 'GAIN'"},
        {"OFS is GAINZ's, not KORVEL's", "X1 in a KORVEL OFS=1 NUM=1 DEN=1 T=1m", with_gainz,
         "m.cir:3: X1: unknown parameter 'OFS'"},
        {"missing T", "X1 in a GAINZ NUM=1 DEN=1", with_gainz, "m.cir:3: X1: missing parameter T"},
    };
    for (const Case &c : cases) {
        write_file(scratch / "m.cir", "modules\nV1 in 0 DC 1\n" + c.x_line + "\n.op\n");
        const Outcome r = run_in(scratch, "m.cir" + c.arguments);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.err, c.message + "\n") << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// An output never replaces the netlist, another output of the run or a
// device node: each is refused before any analysis runs (nothing printed,
// exit 2), or, for a character device, written into in place. The device
// nodes are private ones in the scratch folder.
TEST_F(Tolvan, OutputsNeverReplaceInputsDevicesOrEachOther) {
    const std::string netlist =
        "one stage\nV1 in 0 DC 1\nX1 in out KORVEL K=2 NUM=0.5 DEN=1 T=1m\n.op\n";
    write_file(scratch / "y.cir", netlist);
    write_file(scratch / "file", "a file");
    write_file(scratch / "z.cir", "includes\n.include inc.cir\n.op\n");
    write_file(scratch / "inc.cir", "V1 in 0 DC 1\n");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mknod((scratch / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(mknod((scratch / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    const std::string full = (scratch / "full").string();
    const struct {
        const char *arguments;
        int status;
        std::string err;
        bool needs_root;
    } cases[] = {
        {"y.cir -r y.cir", 2, "tolvan: --raw y.cir: the run reads that file\n", false},
        {"y.cir -r ./y.cir --csv out", 2, "tolvan: --raw ./y.cir: the run reads that file\n",
         false},
        {"y.cir --csv out -r out/tran.csv", 2,
         "tolvan: --raw out/tran.csv: --csv writes tran.csv there\n", false},
        {"y.cir -r file/x.raw", 2,
         "tolvan: --raw file: cannot create the directory: Not a directory\n", false},
        {"z.cir -q -r inc.cir", 2,
         "tolvan: --raw: cannot write ./inc.cir: the run reads that file\n", false},
        {"y.cir -q -r null", 0, "Rawfile written to null\n", true},
        {"y.cir -q -r full", 2, "tolvan: --raw: cannot write ./full: No space left on device\n",
         true},
    };
    for (const auto &c : cases) {
        if (c.needs_root && !root) {
            continue;
        }
        const Outcome r = run_in(scratch, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.err, c.err) << c.arguments;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << c.arguments;
        }
        EXPECT_EQ(slurp(scratch / "y.cir"), netlist) << c.arguments;
        EXPECT_EQ(slurp(scratch / "inc.cir"), "V1 in 0 DC 1\n") << c.arguments;
        EXPECT_FALSE(fs::exists(scratch / "out")) << c.arguments;
    }
    if (root) {
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(scratch / "null")));
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(scratch / "full")));
    }
}

// Under an address-space limit far below what the refused input would take:
// the transient's corners of 100 fast PULSE sources are counted and refused
// (exit 2, its line) before they are gathered; an AC sweep asked for 100000
// threads gets the ones the limit leaves room for (each thread's stack is
// address space) and writes what one thread writes. Sanitizers reserve far
// more address space than the limit leaves.
TEST_F(Tolvan, LimitsHoldUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#endif
    const std::string limit = "ulimit -v 600000 &&";
    std::string pulses = "pulses\n";
    for (int i = 0; i < 100; ++i) {
        pulses +=
            "V" + std::to_string(i) + " n" + std::to_string(i) + " 0 PULSE(0 1 0 1p 1p 1p 4p)\n";
    }
    pulses += "X1 n0 out KORVEL K=2 NUM=1 DEN=1 T=1m\n.tran 1m 1\n";
    write_file(scratch / "pulses.cir", pulses);
    const Outcome refused = run_in(scratch, "pulses.cir -q", limit);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "pulses.cir:103: .tran: more than 20000000 time points (the waveforms' corners)\n");

    write_file(scratch / "ac.cir", "ac\nV1 in 0 DC 1 AC 1\nX1 in out KORVEL K=2 NUM=0.5 DEN=1 "
                                   "T=1m\n.ac lin 2000 1 400\n");
    const Outcome one = run_in(scratch, "ac.cir -j 1");
    ASSERT_EQ(one.status, 0) << one.err;
    const Outcome many = run_in(scratch, "ac.cir -j 100000", limit);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
}

// A model's report while it elaborates means its parameters are wrong: the
// run fails with the instance named, exit status 1 and no file, alone or in
// one step of a sweep (the other steps run).
TEST_F(Tolvan, ReportAtElaborationFailsTheRun) {
    const std::string beside = (fs::path(TOLVAN_PATH).parent_path() / "KORVEL.so").string();
    const std::string libraries =
        " --library '" + beside + "' --library '" + std::string(SECOND_MODULE_PATH) + "'";
    struct Case {
        const char *what;
        std::string netlist;
        int status;
        std::string err;
        bool files;
    };
    const std::string stage = "V1 in 0 DC 1 AC 1\nX1 in a GAINZ K={k} NUM=1 DEN=1 T=1m\n.op\n";
    const Case cases[] = {
        {"unstepped", "r\n.param k=0\n" + stage, 1,
         "r.cir:4: X1 reports at elaboration: zero gain (elaboration)\n", false},
        {"one step of two", "r\n.param k=1\n.step k list 0 2\n" + stage, 1,
         "tolvan: step 1 (k=0) failed: r.cir:5: X1 reports at elaboration: zero gain "
         "(elaboration)\n",
         true},
    };
    for (const Case &c : cases) {
        write_file(scratch / "r.cir", c.netlist);
        const fs::path csv = scratch / "csv";
        fs::remove_all(csv);
        const Outcome r = run_in(scratch, "r.cir -q --csv csv" + libraries);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err.substr(0, r.err.find("CSV files written")), c.err) << c.what;
        EXPECT_EQ(fs::exists(csv / "op.csv"), c.files) << c.what;
    }
}

// Measures read nodes no .print names and differences of nodes; their
// numeric fields name .param values (a stepped one as each step has it)
// and the measures before them. AC's v() is the real part, as in ngspice.
TEST_F(Tolvan, MeasuresReadAnySignalAndTheirFieldsAnyValue) {
    write_file(scratch / "any.cir", "low-pass measured where nothing is printed\n"
                                    ".param a=0.9 k=3 stop=60m\n"
                                    "V1 in 0 DC 1 AC 1 STEP 0 1 1m\n"
                                    "X1 in out KORVEL NUM={1-a} DEN=1,{-a} T=1m\n"
                                    ".step a list 0.5 0.9\n"
                                    ".tran 1m 60m\n"
                                    ".ac lin 2 100 200\n"
                                    ".print tran in\n"
                                    ".print ac vm(in)\n"
                                    ".meas tran settled FIND v(out) AT={stop}\n"
                                    ".meas tran gap FIND v(in,out) AT={stop}\n"
                                    ".meas tran m1 FIND v(out) AT={10m}\n"
                                    ".meas tran w WHEN v(out)={m1} FROM={a*1m}\n"
                                    ".meas tran p PARAM={m1*k}\n"
                                    ".meas tran late FIND v(out) AT={stop*a*10}\n"
                                    ".meas ac re FIND v(out) AT=100\n"
                                    ".meas ac mag FIND vm(out) AT=100\n");
    const Outcome r = run_in(scratch, "any.cir --csv csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tolvan: step 1 (a=0.5): .meas late failed: AT=0.3 is beyond .tran's end "
                     "0.06\n"
                     "tolvan: step 2 (a=0.9): .meas late failed: AT=0.54 is beyond .tran's end "
                     "0.06\n"
                     "CSV files written to csv\n");
    EXPECT_NE(r.out.find("late = failed (AT=0.3 is beyond .tran's end 0.06)\n"), std::string::npos)
        << r.out;
    // Only the printed node is in the files.
    EXPECT_EQ(csv_rows(slurp(scratch / "csv" / "tran.csv"))[0],
              (std::vector<std::string>{"step", "a", "time", "in"}));
    const auto rows = csv_rows(slurp(scratch / "csv" / "meas.csv"));
    ASSERT_EQ(rows.size(), 3u);
    const double pole[] = {0.5, 0.9};
    for (std::size_t step = 0; step < 2; ++step) {
        const double a = pole[step];
        auto value = [&](const std::string &name) {
            const std::string cell = csv_column(rows, name).at(step);
            return cell.empty() ? std::nan("") : std::stod(cell);
        };
        EXPECT_NEAR(value("settled"), 1.0 - std::pow(a, 60), 1e-13) << a;
        EXPECT_NEAR(value("gap"), std::pow(a, 60), 1e-13) << a;
        EXPECT_NEAR(value("m1"), 1.0 - std::pow(a, 10), 1e-13) << a;
        EXPECT_NEAR(value("w"), 10e-3, 1e-12) << a;
        EXPECT_NEAR(value("p"), 3.0 * (1.0 - std::pow(a, 10)), 1e-12) << a;
        EXPECT_EQ(csv_column(rows, "late").at(step), "") << a;
        const std::complex<double> z = std::polar(1.0, -2.0 * pi * 100.0 * lowpass_period);
        const std::complex<double> h = (1.0 - a) / (1.0 - a * z);
        EXPECT_NEAR(value("re"), h.real(), 1e-12) << a;
        EXPECT_NEAR(value("mag"), std::abs(h), 1e-12) << a;
    }
}

// A measure whose value is an infinity or a NaN fails, saying why, and its
// meas.csv cell is empty like any failed measure's; one that reads it fails
// too.
TEST_F(Tolvan, MeasuresThatAreNotFiniteFail) {
    write_file(scratch / "n.cir", "not finite\nV1 in 0 DC 1\nX1 in out KORVEL K=2 NUM=0.5 DEN=1 "
                                  "T=1m\n.tran 1m 5m\n.print tran v(out)\n"
                                  ".meas tran m MAX v(out)\n.meas tran r PARAM={m/0}\n"
                                  ".meas tran s PARAM={sqrt(0-m)}\n.meas tran t PARAM={r+1}\n"
                                  ".meas tran u PARAM={m*2}\n");
    const Outcome r = run_in(scratch, "n.cir --csv out");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string expected = "m = 1\nr = failed (not a finite number)\n"
                                 "s = failed (not a finite number)\nt = failed (r failed)\nu = 2\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(slurp(scratch / "out" / "meas.csv"), "step,m,r,s,t,u\n1,1,,,,2\n");
}
