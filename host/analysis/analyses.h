// The analyses: operating point, DC sweep, transient and AC, each a
// sequence of points solved by Newton iteration, with the end-of-computation
// hooks after every converged point. One unit each (op.cpp, dc.cpp,
// tran.cpp, ac.cpp). Results hold the printed nodes' values, and the names of what
// they print, so that output reads them without the netlist.
#pragma once

#include <complex>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/circuit/model_calls.h"
#include "host/netlist/netlist.h"
#include "host/os/spill_vector.h"
#include "host/os/work_split.h"
#include "host/solve/solver.h"
#include "host/text/errors.h"

namespace tolvan {

// What a result prints: the printed nodes' names, in the order of its
// values' columns, and the analysis's print items in order, each a form of
// one of those columns (v of each, when the netlist gives none). A sweep's
// rows hold after the printed nodes the `measured` ones, which only
// measures read.
struct PrintedColumns {
    static constexpr std::size_t ground = static_cast<std::size_t>(-1);
    struct Item {
        PrintItem::Form form = PrintItem::Form::V;
        std::size_t column = 0;         // into `nodes`
        std::size_t reference = ground; // v(node, reference): into `nodes`, or ground
    };
    std::vector<std::string> nodes;
    std::vector<Item> items;
    std::vector<std::string> measured = {};
    // The values in one row of a sweep's results.
    std::size_t width() const { return nodes.size() + measured.size(); }
};

// The nodes whose values a sweep keeps, in the order of a row: print_nodes,
// then measured_nodes.
std::vector<int> kept_nodes(const Netlist &netlist);

// The printed columns of `kind`'s results in `netlist` (print_nodes and
// print_items). An item whose node is not among print_nodes, or a form
// outside AC, is a std::logic_error: the netlist reader makes neither.
PrintedColumns printed_columns(const Netlist &netlist, AnalysisCard::Kind kind);

// The name of a print item's form as written: "v", "vm", ...
const char *form_name(PrintItem::Form form);

struct OpResult {
    std::vector<double> values; // per printed node
    int iterations = 0;
    PrintedColumns columns = {};
};

// A sweep's results take bounded memory: past a size they live in a
// temporary file (SpillVector).
struct TranResult {
    SpillVector<double> times;
    SpillVector<double> values;  // times.size() rows of kept nodes (kept_nodes)
    std::vector<int> iterations; // per time point
    PrintedColumns columns = {};
};

struct AcResult {
    SpillVector<double> frequencies;
    SpillVector<std::complex<double>> values; // frequencies.size() rows of kept nodes
    std::vector<int> iterations;
    PrintedColumns columns = {}; // empty in a chunk of a sweep
};

// A DC sweep: per point (the first swept source or parameter fastest) the
// swept values and the printed nodes' values.
struct DcResult {
    std::vector<std::string> sources; // the swept sources' and parameters' names, first fastest
    std::vector<bool> parameters;     // per name: a parameter's, not a source's
    SpillVector<double> sweep;        // per point: the first swept value
    SpillVector<double> outer;        // per point: the second (empty: one swept)
    SpillVector<double> values;       // sweep.size() rows of kept nodes (kept_nodes)
    std::vector<int> iterations;      // per point
    PrintedColumns columns = {};
};

// A transient that failed part way: its message, the points it had
// accepted before the failure and the time it stopped at, so that the run
// can write them as a partial result.
class PartialTran : public AnalysisError {
  public:
    PartialTran(const std::string &message, std::shared_ptr<const TranResult> result,
                double stopped_at)
        : AnalysisError(message), result(std::move(result)), stopped_at(stopped_at) {}
    std::shared_ptr<const TranResult> result;
    double stopped_at;
};

class AcSchedule;
class AcSweep;

struct AnalysisOptions {
    SolverSettings solver;
    bool check_jacobian = false;
    double jacobian_tolerance = 1e-3;  // largest relative mismatch accepted
    std::ostream *check_out = nullptr; // where the check's lines go
    std::ostream *progress = nullptr;  // where progress lines go, or null for none
    // An AC sweep's points run on up to `jobs` threads, the caller's with
    // the analyses' host, each other one with a host of its own: a copy of
    // the caller's (Circuit::Copy), or, for a circuit that cannot be
    // copied, one that `make_host` gives (of the same netlist, elaborated,
    // its runtime reports to the stream passed). Each point starts from
    // x = 0, so the results are the same bits for every number of threads.
    // Without make_host, one thread.
    unsigned jobs = 1;
    // AC points that one host solves together (NewtonSolver::
    // solve_complex_together); 1 solves them one at a time. Either way the
    // results are the same bits.
    unsigned lanes = 1;
    // Every AC point's residual after a substitution evaluated by the model
    // (NewtonSolver::solve_complex), not only at each host's first point of
    // a sweep; --check-jacobian sets it too.
    bool confirm_every_point = false;
    std::function<std::unique_ptr<Host>(std::ostream &diagnostics)> make_host;
    // Where an AC sweep's chunks are solved (ac_sweep.h): the ranks of a
    // cluster, each on its `jobs` threads, are the run layer's; null: this
    // process's threads alone (LocalAcSchedule).
    AcSchedule *ac_schedule = nullptr;
};

// Time points of a transient: the multiples of tstep (and of tmax when it
// is smaller), every transfer's sampling instants k*T and the waveforms'
// corners up to tstop, merged where they coincide.
std::vector<double> time_points(double tstep, double tstop, const std::vector<double> &periods,
                                const std::vector<double> &corners = {}, double tmax = 0.0);

// Frequencies of an AC sweep.
std::vector<double> frequencies(const AnalysisCard &card);

class Analyses {
  public:
    Analyses(Host &host, AnalysisOptions options);
    // The same, for a host of a copy of `like`'s host's circuit.
    Analyses(Host &host, AnalysisOptions options, const Analyses &like);

    OpResult op(const AnalysisCard &card);
    // The DC sweep of `card` on this host. `fixed` holds, per swept source
    // or parameter, the one value this call takes for it, or none to sweep
    // its values here; a parameter's is always given (the value this host's
    // netlist was bound with: sweeping it takes a bind per value). Without
    // `fixed`, every sweep is a source's, swept here.
    DcResult dc(const AnalysisCard &card, const std::vector<std::optional<double>> &fixed = {});
    TranResult tran(const AnalysisCard &card);
    AcResult ac(const AnalysisCard &card);

  private:
    // An AC sweep's chunks and the hosts of its threads (ac_sweep.h).
    friend class AcSweep;

    // Linearises the elements and sets AC mode; the sweep's frequencies
    // (warning of those above an instance's Nyquist frequency).
    std::vector<double> ac_start(const AnalysisCard &card);
    // The AC sweep's points `range` on this host, `lanes` at a time,
    // appended to `result`; `done` after each point. Stops early when its
    // work is abandoned.
    void ac_points(const AnalysisCard &card, const std::vector<double> &sweep, ItemRange range,
                   unsigned lanes, AcResult &result, const std::function<void(double f)> &done);
    // Whether a host's AC points confirm their solutions after a
    // substitution with the model (NewtonSolver::solve_complex): every one
    // when asked, else until one shows that the model agrees with its
    // matrix, and all again once one shows that it does not.
    struct AcConfirmation {
        bool every = false;
        bool agreed = false, disagreed = false;
        bool by_model() const { return every || disagreed || !agreed; }
        void saw(NewtonSolver::Agreement agreement) {
            agreed = agreed || agreement == NewtonSolver::Agreement::Agreed;
            disagreed = disagreed || agreement == NewtonSolver::Agreement::Disagreed;
        }
    };
    // Points [begin, end) of the sweep solved together; returns the first
    // one not solved (end, or the first failed one after it threw).
    void ac_points_together(const AnalysisCard &card, const std::vector<double> &sweep,
                            std::size_t begin, std::size_t end, AcConfirmation &confirmation,
                            AcResult &result, const std::function<void(double f)> &done);
    // The pole check of point f: throws naming the first instance in
    // netlist order whose H(z) has a pole there.
    void require_no_pole(const PointName &at, double omega);
    // The first instance in netlist order whose H(z) has a pole at z = 1
    // and that no loop closes (no loop holds both its input and its
    // output node), or null: nothing fixes its z in DC.
    const Instance *open_integrator() const;
    // Throws naming the open integrator, if any, that leaves `card` without
    // a DC operating point.
    void require_dc_operating_point(const AnalysisCard &card, const char *name) const;
    void start_at_rest();
    void hold_initial_conditions(bool hold);
    // Before an operating point: each .nodeset node with an unknown starts
    // the iteration at its value.
    void start_from_nodesets();
    // The operating point that AC linearises at, solved; or, where there
    // is none, the zero state, with a warning that says `why`. Then the
    // elements' AC gains: exact for E; B's at the operating point.
    void linearize_elements(const AnalysisCard &card);
    void solve_operating_point(const AnalysisCard &card);
    void from_zero_state(const AnalysisCard &card, const std::string &why);
    // Solves the present point, checking the Jacobian first when asked.
    int solve_real(const PointName &at, bool check);
    int solve_complex(const PointName &at, bool check, AcConfirmation &confirmation);
    std::string where(const AnalysisCard &card, const std::string &point) const;
    // A value that is not finite is no result: the analysis fails at `at`,
    // naming the node.
    void require_finite(const PointName &at, int node, std::complex<double> value) const;

    Host &host_;
    Circuit &circuit_;
    AnalysisOptions options_;
    NewtonSolver solver_;
};

} // namespace tolvan
