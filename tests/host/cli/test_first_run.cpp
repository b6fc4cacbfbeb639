// The command line as a new user meets it: what a run without a netlist
// says, the options ngspice users type (-b, -o FILE) and the messages of
// values that cannot be used.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using tolvan_test::slurp;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class FirstRun : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch = scratch_path(std::string("first_run_") + info->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        std::ofstream(scratch / "one.cir") << one_stage;
    }
    void TearDown() override { fs::remove_all(scratch); }

    // Runs tolvan in the scratch folder.
    Outcome run(const std::string &arguments) {
        const fs::path out = scratch / "stdout", err = scratch / "stderr";
        const std::string command = "cd '" + scratch.string() + "' && '" + TOLVAN_PATH + "' " +
                                    arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }

    static constexpr const char *one_stage = "one stage\nV1 in 0 DC 1\n"
                                             "X1 in out KORVEL K=2 NUM=0.5 DEN=1 T=1m\n.op\n";
    fs::path scratch;
};

} // namespace

// A run needs a netlist or --example; the refusals name what to type.
TEST_F(FirstRun, ARunWithoutANetlistSaysHowToRunOne) {
    const struct {
        std::string arguments, err;
    } cases[] = {
        {"", "tolvan: no netlist given: name a netlist file (- reads standard input), or run the "
             "built-in example with tolvan --example\n"},
        {"-q --csv out", "tolvan: no netlist given: name a netlist file (- reads standard "
                         "input), or run the built-in example with tolvan --example\n"},
        {"one.cir --example", "tolvan: give a netlist or --example, not both\n"},
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err, c.err) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
    EXPECT_FALSE(fs::exists(scratch / "out"));
    const Outcome example = run("--example -q --csv out");
    EXPECT_EQ(example.status, 0) << example.err;
    EXPECT_TRUE(fs::exists(scratch / "out" / "ac.csv"));
}

// -j takes a thread count: the message says which values it takes.
TEST_F(FirstRun, AThreadCountOutsideItsValuesIsNamed) {
    const std::string at_least = "tolvan: --jobs: must be a whole number of at least 1, not ";
    const std::string at_most =
        "tolvan: --jobs: must be a whole number of at least 1 and at most 4294967295, not ";
    const struct {
        std::string value, err;
    } cases[] = {
        {"0", at_least + "0"},
        {"00", at_least + "00"},
        {"-3", at_least + "-3"},
        {"1.5", at_least + "1.5"},
        {"2x", at_least + "2x"},
        {"4294967296", at_most + "4294967296"},
        {"1" + std::string(300, '0'), at_most + "1" + std::string(300, '0')},
    };
    for (const auto &c : cases) {
        const Outcome r = run("one.cir -j " + c.value);
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_EQ(r.err, c.err + " (see tolvan --help)\n") << c.value;
    }
    EXPECT_EQ(run("one.cir -j 007").status, 0);
}

// -b changes nothing; -o FILE takes what stdout would print, written whole,
// even when the run fails, and never over a file the run reads.
TEST_F(FirstRun, BatchAndOutputFileAsNgspiceTakesThem) {
    const Outcome plain = run("one.cir");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Outcome batch = run("-b one.cir");
    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(batch.out, plain.out);
    EXPECT_EQ(batch.err, plain.err);

    const Outcome logged = run("-b one.cir -o logs/run.log");
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.out, "");
    EXPECT_EQ(slurp(scratch / "logs" / "run.log"), plain.out);

    // The run fails at the second analysis: the log holds the first one.
    std::ofstream(scratch / "unstable.cir")
        << "unstable\nV1 in 0 DC 1\nX1 in out KORVEL K=1 NUM=1 DEN=1,-2 T=1m\n.op\n"
           ".tran 1m 2 uic\n";
    const Outcome failed = run("unstable.cir -o failed.log");
    const Outcome failed_plain = run("unstable.cir");
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.status, failed_plain.status);
    EXPECT_EQ(failed.err, failed_plain.err);
    EXPECT_EQ(slurp(scratch / "failed.log"), failed_plain.out);

    const struct {
        std::string arguments, err;
    } refused[] = {
        {"one.cir -o one.cir", "tolvan: -o one.cir: the run reads that file\n"},
        {"one.cir -o x.raw -r x.raw", "tolvan: -o x.raw: --raw writes that file\n"},
        {"one.cir -o op.csv --csv .", "tolvan: -o op.csv: --csv writes op.csv there\n"},
        // Files the run reads that only the netlist names: its includes.
        {"with_include.cir -o sub.inc", "tolvan: -o sub.inc: the run reads that file\n"},
        {"one.cir -o", "tolvan: --output: 1 required FILE missing (see tolvan --help)\n"},
    };
    std::ofstream(scratch / "sub.inc") << "X1 in out KORVEL K=2 NUM=1 DEN=1 T=1m\n";
    std::ofstream(scratch / "with_include.cir") << "t\nV1 in 0 DC 1\n.include sub.inc\n.op\n";
    for (const auto &c : refused) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err, c.err) << c.arguments;
    }
    EXPECT_EQ(slurp(scratch / "one.cir"), one_stage);
    EXPECT_EQ(slurp(scratch / "sub.inc"), "X1 in out KORVEL K=2 NUM=1 DEN=1 T=1m\n");
    EXPECT_FALSE(fs::exists(scratch / "x.raw"));
    EXPECT_FALSE(fs::exists(scratch / "op.csv"));
    // Nor when another output is refused before the run.
    std::ofstream(scratch / "file") << "a file";
    const Outcome other = run("one.cir -o other.log --csv file/sub");
    EXPECT_EQ(other.status, 2);
    EXPECT_FALSE(fs::exists(scratch / "other.log"));
}

// A module not found and a card that changes nothing: each message says
// what to do, once per run however many steps read the card.
TEST_F(FirstRun, MessagesSayWhatToDo) {
    const fs::path lone = scratch / "lone";
    fs::create_directories(lone);
    fs::copy_file(TOLVAN_PATH, lone / "tolvan");
    fs::permissions(lone / "tolvan", fs::perms::owner_all);
    const fs::path out = scratch / "stdout", err = scratch / "stderr";
    const std::string command = "cd '" + scratch.string() + "' && env -u KORVEL_LIBRARY_PATH '" +
                                (lone / "tolvan").string() + "' one.cir >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_EQ(slurp(err), "tolvan: library KORVEL.so: not found beside tolvan nor on the search "
                          "path (" +
                              lone.string() + ", " + lone.string() +
                              "/../lib/korvel); give its path with --library PATH, or add its "
                              "folder to KORVEL_LIBRARY_PATH\n");

    std::ofstream(scratch / "stepped.cir")
        << "stepped\n.param k=1\nV1 in 0 DC 1\nX1 in out KORVEL K={k} NUM=1 DEN=1 T=1m\n"
           ".temp 27\n.step k list 1 2 3\n.op\n.temp 85\n";
    for (const char *jobs : {"-j 1", "-j 3"}) {
        const Outcome r = run(std::string("stepped.cir -q ") + jobs);
        EXPECT_EQ(r.status, 0) << jobs;
        EXPECT_EQ(r.err, "stepped.cir:5: note: .temp has no effect: z-domain blocks do not "
                         "depend on temperature\n")
            << jobs;
    }
}

// A transient that diverges part way is written as what it computed, under
// names marked partial; an earlier run's complete files stay as they were,
// the analyses that completed are written whole, and the exit status is 1.
TEST_F(FirstRun, ADivergingTransientIsWrittenAsPartial) {
    std::ofstream(scratch / "unstable.cir")
        << "unstable\nV1 in 0 DC 1\nX1 in out KORVEL K=1 NUM=1 DEN=1,-2 T=1m\n.op\n"
           ".tran 1m 2 uic\n";
    fs::create_directories(scratch / "out");
    std::ofstream(scratch / "out" / "tran.csv") << "earlier\n";
    const Outcome r = run("unstable.cir -q --csv out -r out/run.raw --raw-format ascii");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Rawfile written to out/run.partial.raw\nCSV files written to out\n"
                     "unstable.cir:5: .tran at t = 1.0230000000000001: the Newton update is not "
                     "finite at X1 (node out; a value overflows, or the matrix is singular)\n");
    EXPECT_EQ(slurp(scratch / "out" / "tran.csv"), "earlier\n");
    EXPECT_FALSE(fs::exists(scratch / "out" / "run.raw"));
    EXPECT_EQ(slurp(scratch / "out" / "op.csv"), "node,value\nin,1\nout,-1\n");
    // Every point up to the one that failed: t = 0 to 1.022 s, 1023 time
    // points, each after the first with its row just before the sample.
    const std::string partial = slurp(scratch / "out" / "tran.partial.csv");
    std::size_t rows = 0;
    for (char c : partial) {
        rows += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(rows, 1u + 1023u + 1022u);
    EXPECT_EQ(partial.rfind("time,in,out\n0,1,1\n0.001,1,1\n0.001,1,3\n", 0), 0u)
        << partial.substr(0, 80);
    const std::string raw = slurp(scratch / "out" / "run.partial.raw");
    EXPECT_NE(raw.find("Plotname: Operating Point\n"), std::string::npos);
    EXPECT_NE(raw.find("Plotname: Transient Analysis (stopped at t = 1.0230000000000001)\n"),
              std::string::npos);
    EXPECT_NE(raw.find("No. Points: 2045\n"), std::string::npos);
}
