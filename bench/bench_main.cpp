// The benchmark driver: registers every group, runs them, and with
// --table=FILE also writes the markdown table of times and ratios.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/bench_main.h"

namespace bench {

namespace {

// Collects registered operations as rows, times them through Google Benchmark and joins the
// columns by operation name. add_entry creates or extends a row and registers a benchmark named
// after column and operation; Collector stores times under that same name, and write_table looks
// them up to form ratios and verdicts. Registration must therefore finish before the run, and the
// run before the table. The has flags are indexed by Column: 0 ours, 1 standard, 2 floor.
struct Row {
    std::string op, counterpart;
    bool has[3] = {false, false, false};
};

std::vector<Row> &rows() {
    static std::vector<Row> r;
    return r;
}

const char *column_name(Column c) {
    switch (c) {
    case Column::ours:
        return "ours";
    case Column::standard:
        return "std";
    case Column::floor:
        return "floor";
    }
    return "";
}

// Appends a row when the name is new, so the table keeps the order of registration. The reference
// is valid until the next row is added, since the vector may then move its elements.
Row &row_for(const std::string &op) {
    for (auto &r : rows()) {
        if (r.op == op) {
            return r;
        }
    }
    rows().push_back(Row{op, "", {false, false, false}});
    return rows().back();
}

// Collects the nanoseconds per operation of every repetition, keyed by
// benchmark name, while the console reporter prints as usual.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs) {
            // Skips aggregates such as a mean over repetitions, which would otherwise count as one
            // more measurement.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && it->second.value > 0) {
                // Turns the rate into nanoseconds per operation: 5e8 items per second gives 2 ns.
                times[run.run_name.function_name].push_back(1e9 / it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The fastest repetition: other load on the machine only ever adds time.
    double fastest(const std::string &name) const {
        // Zero stands for no measurement, for example when a filter left the benchmark out;
        // write_table tests for it before dividing.
        const auto it = times.find(name);
        if (it == times.end() || it->second.empty()) {
            return 0.0;
        }
        return *std::min_element(it->second.begin(), it->second.end());
    }
    std::map<std::string, std::vector<double>> times;
};

std::string fmt(const char *format, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

// Standard counterparts set the target for every operation that has one:
// at most 1.0 times its time where our formula makes no more mathematics-
// library calls, otherwise at most 1.1 times the floor of our own calls.
void write_table(const Collector &c, std::ostream &os) {
    os << "| operation | counterpart | ours ns | std ns | ours / std | floor ns | ours / floor "
          "| target | met |\n";
    os << "|---|---|---:|---:|---:|---:|---:|---|---|\n";
    for (const auto &r : rows()) {
        const double ours = c.fastest("ours/" + r.op);
        const double std_t = r.has[1] ? c.fastest("std/" + r.op) : 0.0;
        const double fl = r.has[2] ? c.fastest("floor/" + r.op) : 0.0;
        std::string target = "-", met = "-";
        // A measured floor takes precedence over the standard time. With ours at 10.5 ns and the
        // floor at 10 ns, the limit is 11 ns and the target is met, even if the standard function
        // took 9 ns.
        if (r.has[2] && fl > 0) {
            target = "ours <= 1.1 floor";
            met = ours <= 1.1 * fl ? "yes" : "**no**";
        } else if (r.has[1] && std_t > 0) {
            target = "ours <= 1.0 std";
            met = ours <= std_t ? "yes" : "**no**";
        }
        os << "| `" << r.op << "` | " << (r.counterpart.empty() ? "-" : r.counterpart) << " | "
           << fmt("%.2f", ours) << " | " << (r.has[1] ? fmt("%.2f", std_t) : "-") << " | "
           << (r.has[1] && std_t > 0 ? fmt("%.2f", ours / std_t) : "-") << " | "
           << (r.has[2] ? fmt("%.2f", fl) : "-") << " | "
           << (r.has[2] && fl > 0 ? fmt("%.2f", ours / fl) : "-") << " | " << target << " | " << met
           << " |\n";
    }
}

} // namespace

OperandSet make_operands(Region first, Region second, unsigned seed) {
    std::mt19937_64 rng(seed);
    auto draw = [&rng](const Region &r) {
        std::uniform_real_distribution<double> re(r.re_lo, r.re_hi), im(r.im_lo, r.im_hi);
        // The real part is drawn first, in its own statement, which fixes the order of the
        // generator's draws. Equal bounds, as in a real operand's imaginary range, give that one
        // value.
        const double x = re(rng);
        return ac_complex{x, im(rng)};
    };
    OperandSet set;
    for (std::size_t i = 0; i < kOperands; ++i) {
        set.first.push_back(draw(first));
        set.second.push_back(draw(second));
    }
    return set;
}

void add_entry(const Entry &entry, void (*fn)(benchmark::State &, const void *), const void *ctx) {
    Row &row = row_for(entry.op);
    row.has[static_cast<int>(entry.column)] = true;
    // Floor entries carry an empty counterpart, so this test keeps them from erasing the text set
    // by an earlier column.
    if (!entry.counterpart.empty()) {
        row.counterpart = entry.counterpart;
    }
    const std::string name = std::string(column_name(entry.column)) + "/" + entry.op;
    benchmark::RegisterBenchmark(name.c_str(), fn, ctx)->Unit(benchmark::kNanosecond);
}

void add_floor(const std::string &op, FloorFn f, PrepareFn prepare, const OperandSet &ops) {
    struct Ctx {
        FloorFn f;
        std::vector<FloorArgs> a;
    };
    // The context outlives this function because the registered benchmark reads it later, when the
    // suite runs.
    auto *ctx = new Ctx{f, {}};
    for (std::size_t i = 0; i < ops.first.size(); ++i) {
        ctx->a.push_back(prepare(ops.first[i], ops.second[i]));
    }
    add_entry(
        Entry{op, "", Column::floor},
        [](benchmark::State &state, const void *p) {
            // This lambda captures nothing, so it converts to the plain function pointer that
            // add_entry takes; its data arrives through p.
            const auto *c = static_cast<const Ctx *>(p);
            run_unary(state, c->f, c->a);
        },
        ctx);
}

} // namespace bench

int main(int argc, char **argv) {
    std::string table_path;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // Removes the program's own flag before the library sees the arguments, as it would be
        // reported as unrecognized below. The 8 is the length of the prefix, and a repeated flag
        // replaces the earlier path.
        if (std::strncmp(argv[i], "--table=", 8) == 0) {
            table_path = argv[i] + 8;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
        return 1;
    }
    bench::register_arith();
    bench::register_functions();
    bench::register_real_ops();
    bench::register_model();
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (!table_path.empty()) {
        std::ofstream out(table_path);
        bench::write_table(collector, out);
        // A file that could not be opened also ends up here, because its stream is already in a
        // failed state.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", table_path.c_str());
            return 1;
        }
    }
    benchmark::Shutdown();
    return 0;
}
