// Whole-process benchmarks of tolvan beside ngspice: each iteration runs the
// program as a child on a netlist written here, and times it from spawn to
// reap. The child's peak resident size and CPU time come from wait4.
//
// Flags (after Google Benchmark's own):
//   --tolvan=PATH    tolvan to run (env TOLVAN; default: the one this build made)
//   --ngspice=PATH   ngspice to run (env NGSPICE; default: ngspice on PATH)
//   --sizes=A,B,...  cascade lengths of the one-core AC runs
//                    (1000,10000,100000,1000000)
//   --tran_sizes=A,B cascade lengths of the one-core transients (10000,100000)
//   --runs=R         runs of every case, the fastest kept (3)
//   --threads_size=N cascade length of the 1,000-point AC run (100000)
//   --sweep_size=N   cascade length of the 64-step sweep (10000)
//   --jobs=J         the many-thread -j (15)
//   --cpu=C          the CPU that one-core runs are pinned to (the first one
//                    this process may run on)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string tolvan = TOLVAN_DEFAULT_PATH;
    std::string ngspice; // empty: not found
    std::vector<long> sizes = {1000, 10000, 100000, 1000000};
    std::vector<long> tran_sizes = {10000, 100000};
    long runs = 3;
    long threads_size = 100000;
    long sweep_size = 10000;
    long jobs = 15;
    int cpu = -1;
};

Options &options() {
    static Options o;
    return o;
}

// A folder of its own under the system's temporary folder, removed with
// everything in it at exit.
class WorkDir {
  public:
    WorkDir() {
        std::string pattern = (fs::temp_directory_path() / "bench_process.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("bench_process: mkdtemp");
            std::exit(1);
        }
        path_ = pattern;
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

WorkDir &work() {
    static WorkDir w;
    return w;
}

// tolvan's cascade of n all-pass stages (|H| = 1 at every frequency, so no
// length underflows). points == 0 leaves out the .ac card. steps > 1 puts the
// stages on a .model card and sweeps its T over steps values up to 1 ms,
// every one with its Nyquist frequency above the sweep's 400 Hz.
fs::path tolvan_netlist(long n, long points, long steps) {
    std::ostringstream name;
    name << "tolvan_" << n << "_" << points << "_" << steps << ".cir";
    const fs::path path = work().path() / name.str();
    if (fs::exists(path)) {
        return path;
    }
    std::ofstream f(path);
    f << "cascade of " << n << " all-pass stages\n";
    f << "V1 n0 0 DC 1 AC 1\n";
    if (steps > 1) {
        f << ".model stage KORVEL (K=1 NUM=0.5,1 DEN=1,0.5 T=1m)\n";
        for (long i = 1; i <= n; ++i) {
            f << 'X' << i << " n" << i - 1 << " n" << i << " stage\n";
        }
        const double incr = 1e-3 / static_cast<double>(steps);
        f << ".step stage:T " << incr << ' ' << 1e-3 << ' ' << incr << '\n';
    } else {
        for (long i = 1; i <= n; ++i) {
            f << 'X' << i << " n" << i - 1 << " n" << i << " KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m\n";
        }
    }
    f << ".op\n";
    if (points > 0) {
        f << ".ac lin " << points << " 1 400\n";
    }
    f << ".print n" << n << '\n';
    if (!f) {
        std::fprintf(stderr, "bench_process: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// tolvan's cascade for a transient: the input a 10 Hz sine, 100 ms in steps
// of the stages' period (101 time points); without_tran: .op alone.
fs::path tolvan_tran_netlist(long n, bool without_tran) {
    const fs::path path =
        work().path() / ("tolvan_tran_" + std::to_string(n) + (without_tran ? "_op" : "") + ".cir");
    if (fs::exists(path)) {
        return path;
    }
    std::ofstream f(path);
    f << "cascade of " << n << " all-pass stages\n";
    f << "V1 n0 0 DC 0 SIN(0 1 10)\n";
    for (long i = 1; i <= n; ++i) {
        f << 'X' << i << " n" << i - 1 << " n" << i << " KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m\n";
    }
    f << ".op\n";
    if (!without_tran) {
        f << ".tran 1m 100m\n";
    }
    f << ".print n" << n << '\n';
    if (!f) {
        std::fprintf(stderr, "bench_process: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// ngspice's equivalents, with .options acct so that it prints the time of
// each analysis: a cascade of n XSPICE unit-gain blocks (form "gain"), or of
// n unit-gain voltage-controlled voltage sources (form "E"), its cheapest
// form; tran: the transient of tolvan_tran_netlist instead of the AC.
fs::path ngspice_netlist(long n, long points, const std::string &form, bool tran = false) {
    const fs::path path = work().path() / ("ngspice_" + form + "_" + std::to_string(n) + "_" +
                                           std::to_string(points) + (tran ? "_tran" : "") + ".cir");
    if (fs::exists(path)) {
        return path;
    }
    std::ofstream f(path);
    f << "cascade of " << n << " gain stages\n";
    f << (tran ? "V1 n0 0 DC 0 SIN(0 1 10)\n" : "V1 n0 0 DC 1 AC 1\n");
    for (long i = 1; i <= n; ++i) {
        if (form == "E") {
            f << 'E' << i << " n" << i << " 0 n" << i - 1 << " 0 1\n";
        } else {
            f << 'A' << i << " n" << i - 1 << " n" << i << " stage\n";
        }
    }
    if (form != "E") {
        f << ".model stage gain(gain=1)\n";
    }
    f << ".options acct\n";
    if (tran) {
        f << ".tran 1m 100m\n";
        f << ".print tran v(n" << n << ")\n";
    } else {
        f << ".op\n";
        f << ".ac lin " << points << " 1 400\n";
        f << ".print ac vm(n" << n << ")\n";
    }
    f << ".end\n";
    if (!f) {
        std::fprintf(stderr, "bench_process: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// Restricts this process to one CPU for as long as it lives, so that a child
// spawned meanwhile inherits the restriction; then restores the old mask.
class PinGuard {
  public:
    explicit PinGuard(int cpu) {
        if (cpu < 0 || sched_getaffinity(0, sizeof old_, &old_) != 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        active_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinGuard() {
        if (active_) {
            sched_setaffinity(0, sizeof old_, &old_);
        }
    }
    PinGuard(const PinGuard &) = delete;
    PinGuard &operator=(const PinGuard &) = delete;

  private:
    cpu_set_t old_{};
    bool active_ = false;
};

struct RunResult {
    double wall_s = 0;
    double cpu_s = 0;    // user + system
    long peak_bytes = 0; // peak resident set
    std::string error;   // empty when the child exited with status 0
    fs::path stdout_path;
};

double seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

std::string file_head(const fs::path &p, std::size_t max) {
    std::ifstream f(p);
    std::string s(max, '\0');
    f.read(s.data(), static_cast<std::streamsize>(max));
    s.resize(static_cast<std::size_t>(f.gcount()));
    return s;
}

// Runs argv[0] with its output into files of the work folder, without a
// shell, pinned to `cpu` when it is not negative.
RunResult run_child(const std::vector<std::string> &argv, int cpu) {
    RunResult r;
    r.stdout_path = work().path() / "child.out";
    const fs::path err_path = work().path() / "child.err";
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, r.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int status = 0;
    rusage ru{};
    const auto start = std::chrono::steady_clock::now();
    int spawned;
    {
        PinGuard pin(cpu);
        spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return r;
    }
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            r.error = std::string("wait4: ") + std::strerror(errno);
            return r;
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    r.wall_s = std::chrono::duration<double>(stop - start).count();
    r.cpu_s = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    r.peak_bytes = ru.ru_maxrss * 1024L; // kilobytes on Linux
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ostringstream e;
        e << argv[0] << " failed (";
        if (WIFEXITED(status)) {
            e << "status " << WEXITSTATUS(status);
        } else {
            e << "signal " << WTERMSIG(status);
        }
        e << "): " << file_head(err_path, 300);
        r.error = e.str();
    }
    return r;
}

// Figures kept from earlier benchmarks of this run, for the ratios of later
// ones: tolvan's AC ns per instance-point by (n, points), and tolvan's wall
// seconds by (n, points, steps, jobs).
std::map<std::pair<long, long>, double> &tolvan_ac_ns() {
    static std::map<std::pair<long, long>, double> m;
    return m;
}
std::map<std::tuple<long, long, long, long>, double> &tolvan_wall() {
    static std::map<std::tuple<long, long, long, long>, double> m;
    return m;
}
// tolvan's transient ns per instance and time point by n.
std::map<long, double> &tolvan_tran_ns() {
    static std::map<long, double> m;
    return m;
}
// The machine's capacity for J copies of a compute-bound loop, by J.
std::map<long, double> &capacity() {
    static std::map<long, double> m;
    return m;
}

// The fastest of a case's runs stands for it: other load on the machine only
// ever adds time. Its wall and CPU time are that run's; the AC times (the
// run without .ac, ngspice's own figure) the fastest of theirs; the peak the
// largest.
struct Totals {
    long runs = 0;
    double wall = 0, cpu = 0, op_wall = 0, ac_s = 0;
    long peak = 0;
    void add(const RunResult &r) {
        if (runs == 0 || r.wall_s < wall) {
            wall = r.wall_s;
            cpu = r.cpu_s;
        }
        ++runs;
        peak = std::max(peak, r.peak_bytes);
    }
    void add_op(double s) { op_wall = runs == 1 ? s : std::min(op_wall, s); }
    void add_ac(double s) { ac_s = runs == 1 ? s : std::min(ac_s, s); }
};

void set_common_counters(benchmark::State &state, const Totals &t, long n, double inst_points) {
    const double wall = t.wall;
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = t.cpu;
    state.counters["inst_points_per_s"] = inst_points / wall;
    state.counters["peak_B_per_inst"] = static_cast<double>(t.peak) / static_cast<double>(n);
}

// One tolvan run per iteration on a cascade of n stages: .op and a
// `points`-point .ac, `steps` times over, with -j jobs. Without a sweep each
// iteration also runs the netlist without its .ac, untimed, and the AC cost
// is the difference of the two wall times.
void bm_tolvan(benchmark::State &state, long n, long points, long steps, long jobs) {
    const Options &o = options();
    if (access(o.tolvan.c_str(), X_OK) != 0) {
        state.SkipWithError(("tolvan not found at " + o.tolvan + " (--tolvan=PATH)").c_str());
        return;
    }
    const fs::path netlist = tolvan_netlist(n, points, steps);
    const fs::path op_only = tolvan_netlist(n, 0, steps);
    const int cpu = jobs == 1 ? o.cpu : -1;
    const std::string j = std::to_string(jobs);
    Totals t;
    for (auto _ : state) {
        const RunResult r = run_child({o.tolvan, "-j", j, netlist.string()}, cpu);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        state.SetIterationTime(r.wall_s);
        t.add(r);
        if (steps == 1) {
            const RunResult op = run_child({o.tolvan, "-j", j, op_only.string()}, cpu);
            if (!op.error.empty()) {
                state.SkipWithError(op.error.c_str());
                return;
            }
            t.add_op(op.wall_s);
        }
    }
    // The operating point counts as one point, as in the AC sweep's rows.
    set_common_counters(state, t, n,
                        static_cast<double>(n) * static_cast<double>(points + 1) *
                            static_cast<double>(steps));
    const double wall = t.wall;
    if (steps == 1) {
        const double ac_ns =
            (t.wall - t.op_wall) * 1e9 / (static_cast<double>(n) * static_cast<double>(points));
        state.counters["ac_ns_per_inst_point"] = ac_ns;
        if (jobs == 1) {
            tolvan_ac_ns()[{n, points}] = ac_ns;
        }
    }
    tolvan_wall()[{n, points, steps, jobs}] = wall;
    if (jobs != 1) {
        const auto one = tolvan_wall().find({n, points, steps, 1});
        if (one != tolvan_wall().end()) {
            state.counters["speedup_vs_j1"] = one->second / wall;
            const auto c = capacity().find(jobs);
            if (c != capacity().end()) {
                state.counters["capacity"] = c->second;
                state.counters["speedup_over_capacity"] = one->second / wall / c->second;
            }
        }
    }
}

// The count in tolvan's "Transient (.tran), K time points" heading.
std::optional<double> tolvan_time_points(const fs::path &out) {
    std::ifstream f(out);
    const std::string key = "Transient (.tran), ";
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::strtod(line.c_str() + key.size(), nullptr);
        }
    }
    return std::nullopt;
}

// tolvan's transient on one core: its cost the difference between the run
// and the run of the same netlist without its .tran, divided by n and the
// time points.
void bm_tolvan_tran(benchmark::State &state, long n) {
    const Options &o = options();
    const fs::path netlist = tolvan_tran_netlist(n, false);
    const fs::path op_only = tolvan_tran_netlist(n, true);
    Totals t;
    double points = 0;
    for (auto _ : state) {
        const RunResult r = run_child({o.tolvan, "-j", "1", netlist.string()}, o.cpu);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const auto p = tolvan_time_points(r.stdout_path);
        if (!p) {
            state.SkipWithError("tolvan printed no transient heading");
            return;
        }
        points = *p;
        state.SetIterationTime(r.wall_s);
        t.add(r);
        const RunResult op = run_child({o.tolvan, "-j", "1", op_only.string()}, o.cpu);
        if (!op.error.empty()) {
            state.SkipWithError(op.error.c_str());
            return;
        }
        t.add_op(op.wall_s);
    }
    set_common_counters(state, t, n, static_cast<double>(n) * points);
    const double ns = (t.wall - t.op_wall) * 1e9 / (static_cast<double>(n) * points);
    state.counters["time_points"] = points;
    state.counters["tran_ns_per_inst_point"] = ns;
    tolvan_tran_ns()[n] = ns;
}

// J copies of a loop of independent floating-point operations on 64 KB,
// started together, against one copy alone: how many fastest-core
// equivalents the machine gives J threads now.
double spin(long rounds) {
    std::vector<double> a(8192, 1.0);
    double sum = 0;
    for (long r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = a[i] * 0.999999 + 1e-6;
        }
        sum += a[static_cast<std::size_t>(r) % a.size()];
    }
    return sum;
}

double spin_seconds(long jobs, long rounds) {
    std::vector<double> sums(static_cast<std::size_t>(jobs));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (long j = 0; j < jobs; ++j) {
        threads.emplace_back(
            [&sums, j, rounds] { sums[static_cast<std::size_t>(j)] = spin(rounds); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sums.data());
    return s;
}

void bm_capacity(benchmark::State &state, long jobs) {
    const long rounds = 100000;
    double one = 0, many = 0;
    for (auto _ : state) {
        const double s1 = spin_seconds(1, rounds);
        const double sj = spin_seconds(jobs, rounds);
        one = one == 0 ? s1 : std::min(one, s1);
        many = many == 0 ? sj : std::min(many, sj);
        state.SetIterationTime(sj);
    }
    state.counters["one_s"] = one;
    state.counters["many_s"] = many;
    state.counters["capacity"] = static_cast<double>(jobs) * one / many;
    capacity()[jobs] = static_cast<double>(jobs) * one / many;
}

// Floors of the AC cost per instance-point, in this process on one core,
// over a cascade of n stages held as arrays: one complex multiply per stage
// (x_i = h x_(i-1)); and a bidiagonal matrix assembled (diagonal 1, the
// stage's -h below it), solved by substitution and added to x with the
// finiteness and tolerance tests of Newton's update.
void bm_floor(benchmark::State &state, long n, bool newton) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<std::complex<double>> x(size + 1), diag(size), off(size), residual(size), d(size);
    const long points = 100;
    double best = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (long p = 0; p < points; ++p) {
            const double w = 6.283185307179586 * (1.0 + static_cast<double>(p) * 4.0) * 1e-3;
            const std::complex<double> z(std::cos(w), -std::sin(w));
            const std::complex<double> h = (0.5 + z) / (1.0 + 0.5 * z);
            x[0] = 1.0;
            if (!newton) {
                for (std::size_t i = 1; i <= size; ++i) {
                    x[i] = h * x[i - 1];
                }
                continue;
            }
            for (std::size_t i = 0; i < size; ++i) { // assemble at x = 0
                diag[i] = 1.0;
                off[i] = -h;
                residual[i] = i == 0 ? -h * x[0] : std::complex<double>(0.0);
            }
            bool small = true;
            for (std::size_t i = 0; i < size; ++i) { // substitute, update, test
                std::complex<double> sum = -residual[i];
                if (i > 0) {
                    sum -= off[i] * d[i - 1];
                }
                d[i] = sum / diag[i];
                if (!std::isfinite(d[i].real()) || !std::isfinite(d[i].imag())) {
                    state.SkipWithError("the update is not finite");
                    return;
                }
                x[i + 1] = d[i];
                small = small && std::abs(d[i]) <= 1e-12 + 1e-9 * std::abs(x[i + 1]);
            }
            benchmark::DoNotOptimize(small);
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        best = best == 0 ? s : std::min(best, s);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["ns_per_inst_point"] = best * 1e9 / (static_cast<double>(n) * points);
}

// A figure that ngspice's .options acct prints ("KEY = value").
std::optional<double> ngspice_figure(const fs::path &out, const std::string &key) {
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        const auto at = line.find(key);
        const auto eq = line.find('=', at);
        if (at == 0 && eq != std::string::npos) {
            return std::strtod(line.c_str() + eq + 1, nullptr);
        }
    }
    return std::nullopt;
}

// One ngspice batch run per iteration on the cascade of n gain blocks,
// pinned to one CPU as tolvan's -j 1 runs are.
void bm_ngspice(benchmark::State &state, long n, long points, const std::string &form) {
    const Options &o = options();
    if (o.ngspice.empty() || access(o.ngspice.c_str(), X_OK) != 0) {
        state.SkipWithError("ngspice not found (--ngspice=PATH, or install ngspice)");
        return;
    }
    const fs::path netlist = ngspice_netlist(n, points, form);
    Totals t;
    for (auto _ : state) {
        const RunResult r = run_child({o.ngspice, "-b", netlist.string()}, o.cpu);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const auto ac = ngspice_figure(r.stdout_path, "AC analysis time");
        if (!ac) {
            state.SkipWithError("ngspice printed no \"AC analysis time\"");
            return;
        }
        state.SetIterationTime(r.wall_s);
        t.add(r);
        t.add_ac(*ac);
    }
    set_common_counters(state, t, n, static_cast<double>(n) * static_cast<double>(points + 1));
    const double ac_ns = t.ac_s * 1e9 / (static_cast<double>(n) * static_cast<double>(points));
    state.counters["ac_ns_per_inst_point"] = ac_ns;
    const auto ours = tolvan_ac_ns().find({n, points});
    if (ours != tolvan_ac_ns().end() && ours->second > 0) {
        state.counters["ac_ratio_ngspice_over_tolvan"] = ac_ns / ours->second;
    }
}

// ngspice's transient of the E cascade, per instance and time point of its
// own, from its Transient analysis time and Transient timepoints.
void bm_ngspice_tran(benchmark::State &state, long n) {
    const Options &o = options();
    if (o.ngspice.empty() || access(o.ngspice.c_str(), X_OK) != 0) {
        state.SkipWithError("ngspice not found (--ngspice=PATH, or install ngspice)");
        return;
    }
    const fs::path netlist = ngspice_netlist(n, 0, "E", true);
    Totals t;
    double points = 0, tran_s = 0;
    for (auto _ : state) {
        const RunResult r = run_child({o.ngspice, "-b", netlist.string()}, o.cpu);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const auto s = ngspice_figure(r.stdout_path, "Transient analysis time");
        const auto p = ngspice_figure(r.stdout_path, "Transient timepoints");
        if (!s || !p) {
            state.SkipWithError("ngspice printed no transient figures");
            return;
        }
        state.SetIterationTime(r.wall_s);
        t.add(r);
        tran_s = t.runs == 1 ? *s : std::min(tran_s, *s);
        points = *p;
    }
    set_common_counters(state, t, n, static_cast<double>(n) * points);
    const double ns = tran_s * 1e9 / (static_cast<double>(n) * points);
    state.counters["time_points"] = points;
    state.counters["tran_ns_per_inst_point"] = ns;
    const auto ours = tolvan_tran_ns().find(n);
    if (ours != tolvan_tran_ns().end() && ours->second > 0) {
        state.counters["tran_ratio_ngspice_over_tolvan"] = ns / ours->second;
    }
}

std::string find_on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return "";
}

// A whole number of at least `min`, and nothing after it.
bool parse_long(const char *text, long &out, long min = 1) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min) {
        return false;
    }
    out = v;
    return true;
}

bool parse_sizes(const char *text, std::vector<long> &out) {
    std::vector<long> sizes;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        long v = 0;
        if (!parse_long(item.c_str(), v)) {
            return false;
        }
        sizes.push_back(v);
    }
    if (sizes.empty()) {
        return false;
    }
    out = sizes;
    return true;
}

// Takes this program's own flags out of argv; false on a bad value.
bool parse_flags(int &argc, char **argv) {
    Options &o = options();
    if (const char *t = std::getenv("TOLVAN"); t != nullptr && *t != '\0') {
        o.tolvan = t;
    }
    if (const char *n = std::getenv("NGSPICE"); n != nullptr && *n != '\0') {
        o.ngspice = n;
    } else {
        o.ngspice = find_on_path("ngspice");
    }
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char *flag) -> const char * {
            const std::size_t len = std::strlen(flag);
            return a.compare(0, len, flag) == 0 ? argv[i] + len : nullptr;
        };
        long v = 0;
        bool ok = true;
        if (const char *p = value("--tolvan=")) {
            o.tolvan = p;
        } else if (const char *p = value("--ngspice=")) {
            o.ngspice = p;
        } else if (const char *p = value("--sizes=")) {
            ok = parse_sizes(p, o.sizes);
        } else if (const char *p = value("--tran_sizes=")) {
            ok = parse_sizes(p, o.tran_sizes);
        } else if (const char *p = value("--runs=")) {
            ok = parse_long(p, o.runs);
        } else if (const char *p = value("--threads_size=")) {
            ok = parse_long(p, o.threads_size);
        } else if (const char *p = value("--sweep_size=")) {
            ok = parse_long(p, o.sweep_size);
        } else if (const char *p = value("--jobs=")) {
            ok = parse_long(p, o.jobs);
        } else if (const char *p = value("--cpu=")) {
            ok = parse_long(p, v, 0) && v < CPU_SETSIZE;
            o.cpu = static_cast<int>(v);
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (!ok) {
            std::fprintf(stderr, "bench_process: bad value in %s\n", argv[i]);
            return false;
        }
    }
    argc = kept;
    if (o.cpu < 0) {
        cpu_set_t mask;
        if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (CPU_ISSET(c, &mask)) {
                    o.cpu = c;
                    break;
                }
            }
        }
    }
    return true;
}

void add(const std::string &name, auto fn) {
    // --runs runs of every case (Totals keeps the fastest).
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(options().runs);
}

// tolvan before ngspice at each size, -j 1 before -j J, so that each ratio
// finds the figure it divides by.
void register_all() {
    const Options &o = options();
    for (const long n : o.sizes) {
        const std::string size = "/N:" + std::to_string(n) + "/points:100";
        add("tolvan" + size + "/jobs:1", [n](benchmark::State &s) { bm_tolvan(s, n, 100, 1, 1); });
        add("ngspice-gain" + size, [n](benchmark::State &s) { bm_ngspice(s, n, 100, "gain"); });
        add("ngspice-E" + size, [n](benchmark::State &s) { bm_ngspice(s, n, 100, "E"); });
    }
    for (const long n : o.tran_sizes) {
        const std::string size = "/N:" + std::to_string(n);
        add("tolvan-tran" + size, [n](benchmark::State &s) { bm_tolvan_tran(s, n); });
        add("ngspice-E-tran" + size, [n](benchmark::State &s) { bm_ngspice_tran(s, n); });
    }
    std::vector<long> job_counts = {1};
    if (o.jobs != 1) {
        job_counts.push_back(o.jobs);
        const long jobs = o.jobs;
        add("capacity/threads:" + std::to_string(jobs),
            [jobs](benchmark::State &s) { bm_capacity(s, jobs); });
    }
    for (const long jobs : job_counts) {
        const long n = o.threads_size;
        add("tolvan/N:" + std::to_string(n) + "/points:1000/jobs:" + std::to_string(jobs),
            [n, jobs](benchmark::State &s) { bm_tolvan(s, n, 1000, 1, jobs); });
    }
    for (const long jobs : job_counts) {
        const long n = o.sweep_size;
        add("tolvan/N:" + std::to_string(n) + "/points:100/steps:64/jobs:" + std::to_string(jobs),
            [n, jobs](benchmark::State &s) { bm_tolvan(s, n, 100, 64, jobs); });
    }
    // The floors last: a child's peak resident size counts this process's
    // own at the spawn (the child starts in its memory), which their arrays
    // would grow.
    for (const long n : o.sizes) {
        const std::string size = "/N:" + std::to_string(n) + "/points:100";
        add("floor-multiply" + size, [n](benchmark::State &s) { bm_floor(s, n, false); });
        add("floor-newton" + size, [n](benchmark::State &s) { bm_floor(s, n, true); });
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!parse_flags(argc, argv) || benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("tolvan", options().tolvan);
    benchmark::AddCustomContext("ngspice",
                                options().ngspice.empty() ? "not found" : options().ngspice);
    benchmark::AddCustomContext("pinned_cpu", std::to_string(options().cpu));
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
