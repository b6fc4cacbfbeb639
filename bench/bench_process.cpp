// Whole-process benchmarks of tolvan beside ngspice: each iteration runs the
// program as a child on a netlist written here, and times it from spawn to
// reap. The child's peak resident size and CPU time come from wait4.
//
// Flags (after Google Benchmark's own):
//   --tolvan=PATH    tolvan to run (env TOLVAN; default: the one this build made)
//   --ngspice=PATH   ngspice to run (env NGSPICE; default: ngspice on PATH)
//   --sizes=A,B,...  cascade lengths of the one-core runs (1000,10000,100000)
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string tolvan = TOLVAN_DEFAULT_PATH;
    std::string ngspice; // empty: not found
    std::vector<long> sizes = {1000, 10000, 100000};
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

// ngspice's equivalent: a cascade of n unit-gain blocks, with .options acct
// so that it prints the time of each analysis.
fs::path ngspice_netlist(long n, long points) {
    const fs::path path =
        work().path() / ("ngspice_" + std::to_string(n) + "_" + std::to_string(points) + ".cir");
    if (fs::exists(path)) {
        return path;
    }
    std::ofstream f(path);
    f << "cascade of " << n << " gain stages\n";
    f << "V1 n0 0 DC 1 AC 1\n";
    for (long i = 1; i <= n; ++i) {
        f << 'A' << i << " n" << i - 1 << " n" << i << " stage\n";
    }
    f << ".model stage gain(gain=1)\n";
    f << ".options acct\n";
    f << ".op\n";
    f << ".ac lin " << points << " 1 400\n";
    f << ".print ac vm(n" << n << ")\n";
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
        }
    }
}

// The AC analysis time that ngspice's .options acct prints, in seconds.
std::optional<double> ngspice_ac_seconds(const fs::path &out) {
    std::ifstream f(out);
    const std::string key = "AC analysis time";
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
void bm_ngspice(benchmark::State &state, long n, long points) {
    const Options &o = options();
    if (o.ngspice.empty() || access(o.ngspice.c_str(), X_OK) != 0) {
        state.SkipWithError("ngspice not found (--ngspice=PATH, or install ngspice)");
        return;
    }
    const fs::path netlist = ngspice_netlist(n, points);
    Totals t;
    for (auto _ : state) {
        const RunResult r = run_child({o.ngspice, "-b", netlist.string()}, o.cpu);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const auto ac = ngspice_ac_seconds(r.stdout_path);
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
    // Three runs of every case (Totals keeps the fastest).
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

// tolvan before ngspice at each size, -j 1 before -j J, so that each ratio
// finds the figure it divides by.
void register_all() {
    const Options &o = options();
    for (const long n : o.sizes) {
        const std::string size = "/N:" + std::to_string(n) + "/points:100";
        add("tolvan" + size + "/jobs:1", [n](benchmark::State &s) { bm_tolvan(s, n, 100, 1, 1); });
        add("ngspice" + size, [n](benchmark::State &s) { bm_ngspice(s, n, 100); });
    }
    std::vector<long> job_counts = {1};
    if (o.jobs != 1) {
        job_counts.push_back(o.jobs);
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
