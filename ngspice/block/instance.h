// One elaborated instance of a model module, as the code model serves it:
// the records the module reads and writes, the host operations' effects on
// them, and the local solve of its implicit states.
#pragma once

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "model/host_interface.h"
#include "module.h"
#include "transfer.h"

namespace korvel_ngspice {

enum class Mode { Dc, Tran, Ac };

// A fault of the module or of its use: the call that found it fails.
struct Fault {
    std::string message;
};

class Instance {
  public:
    Instance(Module module, const std::vector<double> &generics, Transfer transfer);
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    const Transfer &transfer() const { return transfer_; }
    const Descriptor &descriptor() const { return module_.descriptor(); }
    double generic(std::size_t i) const { return generics_[i].value; }

    // The output and its derivative for input x, in DC or transient mode;
    // a transient point samples (after `previous`) or holds.
    struct Real {
        double y;
        double dydx;
    };
    Real solve_dc(double x);
    Real solve_tran(const double *previous, bool sampling, double x);
    // The gain from the input to the output at omega.
    std::complex<double> solve_ac(double omega);

    // ---- The host operations' effects; each throws Fault.
    void ask_for_states(int count);
    void initialize_transfer(const model_instance *record);
    int object_index() const { return record_.object_index; }
    void bind_output(int state, const quantity_record *quantity, double start);
    void reserve(int number, int kind1, int index1, int kind2, int index2);
    void *allocate(int count, int size);
    void set_hook(const model_instance *record, end_computed_fn hook);
    void update_z(const quantity_record *quantity);
    void update_z_ac(const quantity_record *quantity);
    void set_residual(int state, double value);
    void set_residual(int state, std::complex<double> value);
    void add(int number, double value);
    void add(int number, std::complex<double> value);
    double z_derivative(const void *ztf) const;
    std::complex<double> z_ac_derivative(const void *ztf);
    void check_object(int index) const;
    bool ac_mode() const { return mode_ == Mode::Ac; }
    // A fault found by a host operation, which cannot throw through the
    // module: the first one fails the call once the module returns.
    void record_fault(std::string message) {
        if (fault_.empty()) {
            fault_ = std::move(message);
        }
    }

  private:
    struct Location {
        int number;
        int row;    // a state, from 1
        int column; // a state from 1, or 0: the input
    };

    void elaborate();
    Real solve_real();
    void call_model(int entry);
    void call_hook();
    void throw_fault();
    const Location &location(int number) const;
    void require_z(const quantity_record *quantity) const;
    void require_state(int state) const;

    Module module_;
    std::vector<generic_record> generics_;
    std::vector<generic_record *> generic_table_;
    std::vector<quantity_record> quantities_;
    std::vector<quantity_record *> quantity_table_;
    model_instance record_{};
    Transfer transfer_;

    // The quantities' storage: the input, the z-domain value, and one slot
    // for each quantity of no role; the output is a state once bound.
    double x_ = 0.0;
    ac_complex x_ac_{0.0, 0.0};
    double z_ = 0.0;
    ac_complex z_ac_{0.0, 0.0};
    std::vector<double> spare_;
    std::vector<ac_complex> spare_ac_;

    int state_count_ = 0;
    int output_state_ = 0;
    std::vector<double> states_;
    std::vector<ac_complex> ac_states_;
    std::vector<Location> locations_;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    end_computed_fn hook_ = nullptr;
    bool transfer_ready_ = false;
    bool elaborated_ = false;

    std::string fault_;

    // The call under way.
    Mode mode_ = Mode::Dc;
    double omega_ = 0.0;
    const double *previous_ = nullptr;
    bool sampling_ = false;
    // What the module gives in one iteration: residuals, the states'
    // Jacobian (row-major) and the input's column.
    std::vector<double> residual_, jacobian_, input_column_;
    std::vector<std::complex<double>> residual_ac_, jacobian_ac_, input_column_ac_;
    // The Jacobian's copy that the solve factors in place, kept between
    // calls so that no call allocates.
    std::vector<double> factors_;
    std::vector<std::complex<double>> factors_ac_;
};

// The instance that the module is being called for on this thread; the
// host operations act on it.
Instance *current_instance();

} // namespace korvel_ngspice
