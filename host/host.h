// The host's state for one run: the records of every instance, the implicit
// states and their unknowns, the reserved Jacobian locations, the residuals,
// and the calls into the model. The 21 host operations (host_operations.cpp)
// forward to the one active Host.
#pragma once

#include <complex>
#include <cstddef>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/netlist.h"
#include "host/ztf.h"
#include "model/host_interface.h"

namespace tolvan {

enum class Mode { None, Dc, Tran, Ac };

// The model's entries, read from its binding record.
struct ModelEntries {
    elab_entry_fn elab_desent = nullptr;
    std::vector<elab_step_fn> steps;
    each_iter_fn iterate = nullptr;    // DC and transient
    each_iter_fn iterate_ac = nullptr; // AC
};

// Reads and checks a binding record. Throws InputError naming `library`.
ModelEntries read_binding(const elab_funcs_record &record, const std::string &library);

// A reserved Jacobian location of one instance.
struct Location {
    int number = 0;
    int row_state = 0;            // the instance's state (from 1) whose residual row it is
    int column_kind = 0;          // KORVEL_KIND_STATE or KORVEL_KIND_CONNECTION
    int column_index = 0;         // state number or port connection number
    int row = -1;                 // global unknown of the row
    int column = -1;              // global unknown of the column; -1 when no unknown
    int slot = -1;                // position among the matrix's stored values
    std::complex<double> added{}; // sum of entries since the last capture reset
};

// One netlist instance and the host records it hands to the model. The
// model keeps pointers into these records, so an Instance never moves.
struct Instance {
    explicit Instance(const InstanceCard &card, int object_index);
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    std::string name;
    int line;
    int input_node;
    int output_node;
    int object_index;

    model_instance record{};
    generic_record gain{};
    generic_record *generic_table[1] = {};
    quantity_record quantity[3] = {};
    quantity_record *quantity_table[3] = {};

    ZTransfer transfer;
    bool transfer_ready = false; // initialize_ztf_quantities has run
    double z = 0.0;              // the z-domain quantity's real value
    ac_complex z_ac{};           // and its AC value
    double response_omega = -1.0;
    std::complex<double> response{}; // H(e^(j*omega*T)) at response_omega

    double unbound_value = 0.0; // output quantity before its state is bound
    ac_complex unbound_ac{};

    int first_unknown = -1; // global unknown of state 1
    int state_count = 0;
    std::vector<int> bound_quantity; // per state: the quantity bound to it, or -1
    std::vector<Location> locations;
    end_computed_fn hook = nullptr;
    bool sampling = false; // transient: the present time point is one of its instants

    double input() const { return *quantity[0].value; }
    ac_complex input_ac() const { return *quantity[0].ac_value; }
};

class Host {
  public:
    // Becomes the active host of the process; only one may exist at a time.
    Host(const Netlist &netlist, ModelEntries entries, std::ostream *trace);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The host the host operations act on, or null.
    static Host *active();

    // Elaborates every instance in netlist order, then connects the
    // instances' inputs and the Jacobian columns to the unknowns.
    void elaborate();

    const Netlist &netlist() const { return netlist_; }
    std::deque<Instance> &instances() { return instances_; }
    std::size_t unknown_count() const { return x_.size(); }
    // The instance whose state an unknown is.
    const Instance &owner(std::size_t unknown) const;

    // The solution: one entry per unknown, in place (the records point here).
    std::vector<double> &x() { return x_; }
    std::vector<ac_complex> &x_ac() { return x_ac_; }
    std::vector<double> &residual() { return residual_; }
    std::vector<std::complex<double>> &residual_ac() { return residual_ac_; }

    // Where fas_add_mat_term_index(_cmplx) adds: the matrix's stored values,
    // indexed by Location::slot; null to drop entries.
    void set_jacobian_target(double *real, std::complex<double> *complex);
    // Also sum every entry into its Location::added (for the Jacobian check).
    void set_capture(bool on) { capture_ = on; }

    // Analysis state that the host operations answer from.
    void set_mode(Mode mode) { mode_ = mode; }
    Mode mode() const { return mode_; }
    void set_omega(double omega) { omega_ = omega; }
    double omega() const { return omega_; }
    void set_source_values(const std::vector<double> &values);
    void set_source_ac_values();

    // Value of a node now (real and AC).
    double node_value(int node) const { return *node_value_[static_cast<std::size_t>(node)]; }
    ac_complex node_ac(int node) const { return *node_ac_[static_cast<std::size_t>(node)]; }

    // Calls into the model, each with the instance as the current one.
    void iterate(Instance &instance, int jacobian);
    void run_hooks();

    std::ostream *trace() const { return trace_; }

    // ---- The host operations -------------------------------------------
    void ask_for_implicit_states(int count);
    void initialize_ztf_quantities(model_instance *record);
    void bb_rf_der();
    int index_objet_courant();
    void set_deriv(int order);
    void exchange_quantity_idx(int state, quantity_record *quantity, double start_value);
    void reserve_mat_loc(int location, int kind1, int index1, int kind2, int index2);
    void *calloc(int count, int size);
    void add_end_computed(model_instance *record, end_computed_fn hook, int code);
    void update_qztf(quantity_record *quantity);
    void update_ac_qztf(quantity_record *quantity);
    void solve_state(int state, double residual);
    void solve_state_complex(int state, ac_complex residual);
    void add_mat_term(int location, double value);
    void add_mat_term_complex(int location, ac_complex value);
    double fnz_deriv(void *ztf);
    void fnz_ac_deriv(void *ztf, double *re, double *im);
    void update_fas_envir(int object_index);
    int is_ac_mode();
    void error_message(int zero, const char *message);
    void trace_cbrt(double x, double result);

  private:
    class Calling; // sets the current instance for one call into the model

    void elaborate_instance(Instance &instance);
    void link();
    // Records a host fault (the first one wins); the call that is running
    // returns and the host then stops with HostFault.
    void fault(const std::string &message);
    void check_fault();
    // The current instance, or null after reporting a fault.
    Instance *current(const char *operation);
    Instance *current_for_quantity(const char *operation, const quantity_record *quantity,
                                   int expected);
    Location *location(Instance &instance, int number, const char *operation);
    std::complex<double> response(Instance &instance);
    template <typename Arguments>
    void trace_call(const char *operation, Arguments &&arguments);
    std::string describe(const void *pointer) const;

    const Netlist &netlist_;
    ModelEntries entries_;
    std::ostream *trace_;
    std::deque<Instance> instances_;
    Instance *current_ = nullptr;
    std::string fault_;

    std::vector<double> source_value_;
    std::vector<ac_complex> source_ac_;
    double ground_ = 0.0;
    ac_complex ground_ac_{};
    std::vector<const double *> node_value_;
    std::vector<const ac_complex *> node_ac_;

    std::deque<double> staging_; // unknowns during elaboration, before x_ exists
    std::deque<ac_complex> staging_ac_;
    std::vector<int> unknown_owner_;
    std::vector<double> x_;
    std::vector<ac_complex> x_ac_;
    std::vector<double> residual_;
    std::vector<std::complex<double>> residual_ac_;
    double *jacobian_real_ = nullptr;
    std::complex<double> *jacobian_complex_ = nullptr;
    bool capture_ = false;

    Mode mode_ = Mode::None;
    double omega_ = 0.0;

    // vams_calloc's arena: zeroed chunks that live as long as the host.
    std::vector<std::unique_ptr<std::max_align_t[]>> arena_;
    std::size_t arena_used_ = 0; // bytes used in arena_.back()
    std::size_t arena_size_ = 0; // bytes in arena_.back()
};

} // namespace tolvan
