// The host that drives the model: the calls into the model (elaboration,
// iteration, end-of-computation hooks), each with its instance as the
// current one, the rows of the host's own elements beside them, the
// analysis point that the host operations answer for, and the contract
// faults that the operations detect. The 21 host operations
// (operations.cpp) act on this thread's active host.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/circuit/arena.h"
#include "host/circuit/circuit.h"
#include "host/circuit/elements.h"
#include "host/circuit/jacobian_sink.h"
#include "host/circuit/mode.h"
#include "host/netlist/netlist.h"
#include "model/host_interface.h"

namespace tolvan {

// The model's entries, read from its binding record.
struct ModelEntries {
    elab_entry_fn elab_desent = nullptr;
    std::vector<elab_step_fn> steps;
    each_iter_fn iterate = nullptr;    // DC and transient
    each_iter_fn iterate_ac = nullptr; // AC
};

// Reads and checks a binding record. Throws InputError naming `library`.
ModelEntries read_binding(const elab_funcs_record &record, const std::string &library);

class Host {
  public:
    // Becomes this thread's active host; one thread has at most one.
    // `entries` holds each of the netlist's models' entries, in the order
    // of Netlist::models; each instance calls into its own model's.
    // `trace` (or null) receives the calls and operations; `diagnostics`
    // the model's runtime reports.
    Host(const Netlist &netlist, std::vector<ModelEntries> entries, std::ostream *trace,
         std::ostream &diagnostics);
    // A host of one model (a netlist of KORVEL instances).
    Host(const Netlist &netlist, ModelEntries entries, std::ostream *trace,
         std::ostream &diagnostics);
    // Another host of `elaborated`'s circuit, linked, with its present
    // values (Circuit::Copy), its models' entries and no trace; the model
    // reports to `diagnostics`. The model is not called: it elaborated the
    // circuit once. Becomes this thread's active host.
    Host(const Host &elaborated, std::ostream &diagnostics);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // This thread's active host, or null. Inline: every host operation asks.
    static Host *active() { return active_; }

    // Elaborates every instance in netlist order, then links the circuit.
    // The calls into the model run one host at a time in the process (the
    // model writes its own global state then); linking runs alongside.
    void elaborate();

    Circuit &circuit() { return circuit_; }
    const Circuit &circuit() const { return circuit_; }
    const Netlist &netlist() const { return circuit_.netlist(); }

    // The analysis under way; the circuit keeps the residuals it needs.
    void set_mode(Mode mode) {
        mode_ = mode;
        circuit_.set_dc_view(mode == Mode::Dc);
        if (circuit_.linked()) {
            circuit_.keep_residuals(mode == Mode::Ac);
        }
    }
    Mode mode() const { return mode_; }
    void set_omega(double omega) { omega_ = omega; }
    double omega() const { return omega_; }
    void set_time(double time) { time_ = time; }
    double time() const { return time_; } // of a transient's point; 0 otherwise

    // Calls into the model, each with the instance as the current one.
    // Throws HostFault when the model misused a host operation. Inline:
    // every point calls every instance.
    void iterate(Instance &instance, int jacobian) {
        if (trace_ != nullptr) [[unlikely]] {
            iterate_traced(instance, jacobian);
            return;
        }
        const Calling calling(*this, instance);
        const ModelEntries &model = entries(instance);
        (mode_ == Mode::Ac ? model.iterate_ac : model.iterate)(&instance.record, jacobian);
        check_fault();
    }
    // An element's row, as iterate gives an instance's: its residual (AC
    // in AC, else at the present time), and with `jacobian` set its entries
    // to the sink.
    void load(const Element &element, int jacobian) {
        JacobianSink *sink = jacobian != 0 ? sink_ : nullptr;
        if (mode_ == Mode::Ac) {
            element_rows_.load_ac(circuit_, element, sink);
        } else {
            element_rows_.load(circuit_, element, time_, sink);
        }
    }
    // The DC row of an instance whose z is an unknown of its own
    // (Circuit::set_dc_view): the residual N(1) x, as D(1) = 0, and with
    // `jacobian` set N(1) at the input's column to the sink (its only
    // entry: z is in no term).
    void load_transfer(const Instance &instance, int jacobian) {
        const double n = instance.transfer.shape().num_at_one();
        circuit_.set_residual(static_cast<std::size_t>(instance.z_unknown),
                              n * circuit_.node_value(circuit_.card(instance).input_node));
        if (jacobian != 0 && sink_ != nullptr) {
            sink_->add_transfer(instance, n);
        }
    }
    void run_hooks();
    // A runtime report of the current instance. During its elaboration it
    // means that its parameters are wrong: the elaboration fails, naming
    // it. Otherwise it does not stop the run: the model goes on as its
    // runtime specifies, and the report goes to diagnostics().
    void report(const char *message);
    // How many runtime reports the model has made so far.
    std::size_t report_count() const { return report_count_; }
    void run_hook(Instance &instance) {
        const end_computed_fn hook = circuit_.hook(instance);
        if (hook == nullptr) {
            return;
        }
        if (trace_ != nullptr) [[unlikely]] {
            run_hook_traced(instance, hook);
            return;
        }
        const Calling calling(*this, instance);
        hook(&instance.record);
        check_fault();
    }

    // Entries that instances add go to `sink` (or are dropped when null)
    // while an Attach lives.
    class Attach {
      public:
        Attach(Host &host, JacobianSink *sink);
        ~Attach();
        Attach(const Attach &) = delete;
        Attach &operator=(const Attach &) = delete;

      private:
        Host &host_;
        JacobianSink *previous_;
    };

    std::ostream *trace() const { return trace_; }
    std::ostream &diagnostics() const { return reports_ != nullptr ? *reports_ : diagnostics_; }
    // Where the model's reports go instead of `diagnostics` (null: there):
    // an analysis that solves several points together keeps each point's
    // reports apart, to pass them on in point order.
    void set_reports(std::ostream *reports) { reports_ = reports; }
    std::ostream *reports_target() const { return reports_; }
    // Where the host's own warnings go, whatever set_reports says.
    std::ostream &messages() const { return diagnostics_; }

    // The model's reports while one lives (an analysis): each distinct
    // report once, in the order first made, and how often when more than
    // once ("(N times)"), written to diagnostics() when it ends, whether the
    // analysis succeeded or not.
    class ReportTally {
      public:
        explicit ReportTally(Host &host);
        ~ReportTally();
        ReportTally(const ReportTally &) = delete;
        ReportTally &operator=(const ReportTally &) = delete;

      private:
        Host &host_;
        std::ostream *previous_;
        std::ostringstream lines_;
    };

    // ---- For the host operations.
    Instance *current() const { return current_; }
    // The current instance while nothing is traced, else null: an
    // operation that finds it may take its untraced path at once.
    Instance *untraced_current() const { return untraced_current_; }
    JacobianSink *sink() const { return sink_; }
    Arena &arena() { return arena_; }
    // Records a contract fault (the first one wins); the call into the
    // model that is running returns and the host then stops with HostFault,
    // the message naming the current instance.
    void fault(const std::string &message);
    // Forgets the recorded fault once its HostFault has been caught, so
    // that calls for other points can go on.
    void clear_fault() { fault_.clear(); }
    // How the trace names a pointer: the current instance's records by
    // name, anything else by address.
    std::string describe(const void *pointer) const;

  private:
    // Makes an instance the current one for the duration of one call into
    // the model; the caller then turns a fault recorded during the call
    // into HostFault (check_fault).
    class Calling {
      public:
        Calling(Host &host, Instance &instance) : host_(host) {
            host_.current_ = &instance;
            host_.untraced_current_ = host_.trace_ == nullptr ? &instance : nullptr;
        }
        ~Calling() {
            host_.current_ = nullptr;
            host_.untraced_current_ = nullptr;
        }
        Calling(const Calling &) = delete;
        Calling &operator=(const Calling &) = delete;

      private:
        Host &host_;
    };

    // Read at the start of every host operation. The host's code is linked
    // into executables, never into a library loaded later, so the pointer
    // has a fixed place from the thread's base, without the call that
    // position-independent code would make to find it (and the registers
    // that every operation would save around that call).
#if defined(__ELF__)
    [[gnu::tls_model("initial-exec")]]
#endif
    static inline thread_local Host *active_ = nullptr;

    // Makes this host the thread's active one; throws if it has one.
    void become_active();
    void elaborate_instance(Instance &instance);
    void check_fault() {
        if (!fault_.empty()) [[unlikely]] {
            throw_fault();
        }
    }
    [[noreturn, gnu::cold, gnu::noinline]] void throw_fault();
    [[gnu::noinline]] void iterate_traced(Instance &instance, int jacobian);
    [[gnu::noinline]] void run_hook_traced(Instance &instance, end_computed_fn hook);
    const ModelEntries &entries(const Instance &instance) const {
        return entries_[static_cast<std::size_t>(instance.model)];
    }

    Circuit circuit_;
    std::vector<ModelEntries> entries_;
    std::ostream *trace_;
    std::ostream &diagnostics_;
    std::ostream *reports_ = nullptr;
    Instance *current_ = nullptr;
    Instance *untraced_current_ = nullptr;
    std::string fault_;
    bool elaborating_ = false;
    std::string elaboration_report_; // the first, with its instance's line
    std::size_t report_count_ = 0;
    JacobianSink *sink_ = nullptr;
    Mode mode_ = Mode::None;
    double omega_ = 0.0;
    double time_ = 0.0;
    Arena arena_;
    ElementRows element_rows_;
};

} // namespace tolvan
