/*
 * Elaborates one instance of a model module and solves its implicit states for a given input, in
 * DC, transient and AC. The constructor builds the records the module sees and runs its
 * elaboration, during which the module asks for states, binds its output and reserves Jacobian
 * locations. Each solve then sets the mode and input and calls the module's iteration function;
 * the module's host operations take effect through the methods in the second half, which fill the
 * residual, the Jacobian and the input column. A dense elimination turns these into new states and
 * the output's derivative or gain. A fault noted while the module runs is kept in fault_ and
 * thrown once it has returned.
 */
#include "instance.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvel_ngspice {

namespace {

// Many host operations, such as Solve_State, carry no instance argument, so the one being served
// has to be known from here. Each thread has its own.
thread_local Instance *current = nullptr;

// Makes `instance` the current one for the length of one call into its
// module.
class Scope {
  public:
    // Remembers the outer instance rather than resetting to null, so calls may nest, and the
    // destructor restores it when an exception unwinds as well.
    explicit Scope(Instance &instance) : outer_(current) { current = &instance; }
    ~Scope() { current = outer_; }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    Instance *outer_;
};

// 1024 states already mean a dense Jacobian of 1,048,576 entries; one block from the module's
// allocator may take 1 GiB.
const int max_states = 1024;
const int max_iterations = 100;
const std::size_t max_block_bytes = std::size_t{1} << 30;

double magnitude(double v) {
    return std::abs(v);
}
double magnitude(std::complex<double> v) {
    return std::abs(v);
}

// Solves a·u = b1 and a·v = b2 in place (n by n, row-major) by Gaussian
// elimination with partial pivoting; false when a is singular.
template <typename Value>
bool solve(std::size_t n, std::vector<Value> &a, std::vector<Value> &b1, std::vector<Value> &b2) {
    // Destroys a and leaves u in b1 and v in b2. For a = [0 2; 4 0] and b1 = [6, 8], the zero at
    // the top forces a row swap to [4 0; 0 2] and [8, 6], and back substitution gives u = [2, 3].
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        for (std::size_t i = k + 1; i < n; ++i) {
            if (magnitude(a[i * n + k]) > magnitude(a[pivot * n + k])) {
                pivot = i;
            }
        }
        // The negated comparison treats a NaN pivot as singular, too.
        if (!(magnitude(a[pivot * n + k]) > 0.0)) {
            return false;
        }
        if (pivot != k) {
            for (std::size_t j = 0; j < n; ++j) {
                std::swap(a[k * n + j], a[pivot * n + j]);
            }
            std::swap(b1[k], b1[pivot]);
            std::swap(b2[k], b2[pivot]);
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const Value f = a[i * n + k] / a[k * n + k];
            if (f == Value(0.0)) {
                continue;
            }
            // Starts right of the pivot: the entries below the diagonal are not cleared, because
            // back substitution never reads them.
            for (std::size_t j = k + 1; j < n; ++j) {
                a[i * n + j] -= f * a[k * n + j];
            }
            b1[i] -= f * b1[k];
            b2[i] -= f * b2[k];
        }
    }
    // The test decrements after comparing, so the unsigned k runs from n - 1 down to 0 without
    // wrapping.
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t j = k + 1; j < n; ++j) {
            b1[k] -= a[k * n + j] * b1[j];
            b2[k] -= a[k * n + j] * b2[j];
        }
        b1[k] /= a[k * n + k];
        b2[k] /= a[k * n + k];
    }
    return true;
}

} // namespace

Instance *current_instance() {
    return current;
}

Instance::Instance(Module module, const std::vector<double> &generics, Transfer transfer)
    : module_(std::move(module)), transfer_(std::move(transfer)) {
    const Descriptor &d = module_.descriptor();
    if (generics.size() != d.generics.size()) {
        std::string names;
        for (const std::string &name : d.generics) {
            names += (names.empty() ? "" : " ") + name;
        }
        throw Fault{d.name + " has " + std::to_string(d.generics.size()) + " generics (" + names +
                    "), generics= gives " + std::to_string(generics.size())};
    }
    for (double g : generics) {
        generics_.push_back(generic_record{g});
    }
    // The addresses are taken in a second loop, since push_back may move the earlier elements
    // while the vector still grows.
    for (generic_record &g : generics_) {
        generic_table_.push_back(&g);
    }
    const std::size_t count = static_cast<std::size_t>(d.quantity_count);
    quantities_.assign(count, quantity_record{});
    spare_.assign(count, 0.0);
    spare_ac_.assign(count, ac_complex{0.0, 0.0});
    for (std::size_t i = 0; i < count; ++i) {
        quantity_record &q = quantities_[i];
        const int role = static_cast<int>(i);
        // The output quantity also begins on a spare value; bind_output later points it at its
        // state. The records hold addresses of members such as x_ and z_, so the instance must not
        // be moved once built.
        q.value = role == d.input ? &x_ : role == d.z ? &z_ : &spare_[i];
        q.ac_value = role == d.input ? &x_ac_ : role == d.z ? &z_ac_ : &spare_ac_[i];
        quantity_table_.push_back(&q);
    }
    record_.generics = generic_table_.data();
    record_.quantities = quantity_table_.data();
    elaborate();
}

void Instance::elaborate() {
    const elab_funcs_record &binding = module_.binding();
    if (binding.elab_desent == nullptr || binding.elab_steps == nullptr ||
        binding.each_iter_table == nullptr || binding.each_iter_table[0] == nullptr ||
        binding.each_iter_table[1] == nullptr) {
        throw Fault{module_.path() + ": the binding record lacks its elaboration entry, its "
                                     "step table or an iteration function"};
    }
    {
        Scope scope(*this);
        // The order matters: phase -1 sets the implicit state count that the first step passes to
        // the host, and the steps run in table order up to the null entry.
        binding.elab_desent(&record_, -1);
        binding.elab_desent(&record_, 0);
        for (const elab_step_fn *step = binding.elab_steps; *step != nullptr; ++step) {
            (*step)(&record_);
        }
    }
    // Comes before the checks below, so that a fault noted during elaboration is reported rather
    // than a missing state or binding that may just follow from it.
    throw_fault();
    if (state_count_ == 0) {
        throw Fault{"the module asked for no implicit states"};
    }
    if (output_state_ == 0) {
        throw Fault{"the module bound no state to its output"};
    }
    if (!transfer_ready_) {
        throw Fault{"the module never initialised its transfer (initialize_ztf_quantities)"};
    }
    // From here on ask_for_states, bind_output and reserve refuse to act, so the sizes and
    // addresses the module has been given stay fixed.
    elaborated_ = true;
}

void Instance::call_model(int entry) {
    {
        // Entry 0 is the DC and transient function, entry 1 the AC one; the argument 1 requests
        // the Jacobian along with the residual.
        Scope scope(*this);
        module_.binding().each_iter_table[entry](&record_, 1);
    }
    throw_fault();
}

void Instance::call_hook() {
    if (hook_ != nullptr) {
        {
            Scope scope(*this);
            hook_(&record_);
        }
        throw_fault();
    }
}

void Instance::throw_fault() {
    if (!fault_.empty()) {
        Fault fault{std::move(fault_)};
        // A moved-from string has unspecified contents; without the clear, an old fault could be
        // thrown again after the next call.
        fault_.clear();
        throw fault;
    }
}

Instance::Real Instance::solve_dc(double x) {
    // The DC gain is H(1). With den = 1 - z^-1 the denominator at z = 1 is 1 - 1 = 0, so no finite
    // gain exists.
    if (transfer_.pole_at_one()) {
        throw Fault{"H(z) has a pole at z = 1, so there is no DC operating point (a transient "
                    "without one needs uic)"};
    }
    mode_ = Mode::Dc;
    previous_ = nullptr;
    sampling_ = false;
    x_ = x;
    return solve_real();
}

Instance::Real Instance::solve_tran(const double *previous, bool sampling, double x) {
    mode_ = Mode::Tran;
    // The history is borrowed, not copied: update_z reads it through this pointer while the solve
    // runs.
    previous_ = previous;
    sampling_ = sampling;
    x_ = x;
    return solve_real();
}

// Newton on the module's states with the input held: the output is the
// bound state, its derivative -(J_ss^-1 J_sx) at the output.
Instance::Real Instance::solve_real() {
    // The states are not reset, so the iteration starts from where the last real solve left them.
    const std::size_t n = static_cast<std::size_t>(state_count_);
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        // add accumulates, so the Jacobian and input column must start from zero each time; a
        // state whose residual the module does not set counts as already solved.
        std::fill(residual_.begin(), residual_.end(), 0.0);
        std::fill(jacobian_.begin(), jacobian_.end(), 0.0);
        std::fill(input_column_.begin(), input_column_.end(), 0.0);
        call_model(0);
        factors_ = jacobian_;
        // Afterwards residual_ holds J^-1 r, the Newton step with its sign reversed, and
        // input_column_ holds J_ss^-1 J_sx.
        if (!solve(n, factors_, residual_, input_column_)) {
            throw Fault{"the Jacobian of the module's states is singular"};
        }
        bool converged = true;
        for (std::size_t i = 0; i < n; ++i) {
            const double delta = -residual_[i];
            states_[i] += delta;
            if (!std::isfinite(states_[i])) {
                throw Fault{"state " + std::to_string(i + 1) + " is not finite"};
            }
            // The tiny absolute term lets a state of exactly zero converge. For a linear model
            // going from 0 to 6, the first pass moves by 6 and fails the test; the second moves by
            // about 0 and passes.
            converged = converged && std::abs(delta) <= 1e-14 * std::abs(states_[i]) + 1e-300;
        }
        if (converged) {
            const std::size_t out = static_cast<std::size_t>(output_state_ - 1);
            // For a residual s - 3x, J_ss is 1 and J_sx is -3, so the derivative is 3. The result
            // is taken before the hook runs, so nothing the hook does to the states can change it.
            const Real r{states_[out], -input_column_[out]};
            call_hook();
            return r;
        }
    }
    throw Fault{"the module's states did not converge in " + std::to_string(max_iterations) +
                " iterations"};
}

// The model is linear in its AC values: one evaluation with a unit input
// gives the states' Jacobian and the input's column.
std::complex<double> Instance::solve_ac(double omega) {
    bool pole = false;
    // Called for its pole flag alone. Refusing the frequency here is why update_z_ac and
    // z_ac_derivative need not look at the flag when the module asks during this solve.
    transfer_.response(omega, pole);
    if (pole) {
        throw Fault{"H(z) has a pole on the unit circle at this frequency"};
    }
    mode_ = Mode::Ac;
    omega_ = omega;
    x_ac_ = ac_complex{1.0, 0.0};
    const std::size_t n = static_cast<std::size_t>(state_count_);
    std::fill(ac_states_.begin(), ac_states_.end(), ac_complex{0.0, 0.0});
    std::fill(residual_ac_.begin(), residual_ac_.end(), 0.0);
    std::fill(jacobian_ac_.begin(), jacobian_ac_.end(), 0.0);
    std::fill(input_column_ac_.begin(), input_column_ac_.end(), 0.0);
    call_model(1);
    factors_ac_ = jacobian_ac_;
    if (!solve(n, factors_ac_, residual_ac_, input_column_ac_)) {
        throw Fault{"the AC Jacobian of the module's states is singular"};
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The AC states were zero during the evaluation, so the negated step is itself the
        // solution. They are stored before the hook runs, which can then read them.
        ac_states_[i] = ac_complex{-residual_ac_[i].real(), -residual_ac_[i].imag()};
    }
    const std::complex<double> gain =
        -input_column_ac_[static_cast<std::size_t>(output_state_ - 1)];
    call_hook();
    return gain;
}

// ---- The host operations' effects ------------------------------------------

void Instance::ask_for_states(int count) {
    // A second call would reallocate states_ and leave the output quantity pointing at freed
    // memory.
    if (state_count_ != 0) {
        throw Fault{"called twice"};
    }
    if (count < 1 || count > max_states || elaborated_) {
        throw Fault{std::to_string(count) + " states (1 to " + std::to_string(max_states) +
                    ", during elaboration)"};
    }
    state_count_ = count;
    const std::size_t n = static_cast<std::size_t>(count);
    states_.assign(n, 0.0);
    ac_states_.assign(n, ac_complex{0.0, 0.0});
    residual_.assign(n, 0.0);
    jacobian_.assign(n * n, 0.0);
    input_column_.assign(n, 0.0);
    residual_ac_.assign(n, 0.0);
    jacobian_ac_.assign(n * n, 0.0);
    input_column_ac_.assign(n, 0.0);
}

void Instance::initialize_transfer(const model_instance *record) {
    if (record != &record_) {
        throw Fault{"not the current instance's record"};
    }
    quantity_record &zq = quantities_[static_cast<std::size_t>(descriptor().z)];
    // The module treats this pointer as opaque and hands it back to ask for derivatives, where it
    // is compared with the same address.
    zq.ztf = &transfer_;
    zq.ac_transfer = ac_complex{0.0, 0.0};
    z_ = 0.0;
    z_ac_ = ac_complex{0.0, 0.0};
    transfer_ready_ = true;
}

void Instance::bind_output(int state, const quantity_record *quantity, double start) {
    quantity_record &out = quantities_[static_cast<std::size_t>(descriptor().output)];
    if (quantity != &out) {
        throw Fault{"the quantity is not this instance's output quantity " +
                    std::to_string(descriptor().output)};
    }
    // State numbers count from 1, and this fails while no states exist, so the module must ask for
    // its states first.
    require_state(state);
    if (elaborated_) {
        throw Fault{"after elaboration"};
    }
    output_state_ = state;
    const std::size_t i = static_cast<std::size_t>(state - 1);
    // The quantity points straight into the state vectors, so each Newton update is visible to the
    // module without a copy.
    out.value = &states_[i];
    out.ac_value = &ac_states_[i];
    states_[i] = start;
}

void Instance::reserve(int number, int kind1, int index1, int kind2, int index2) {
    for (const Location &loc : locations_) {
        if (loc.number == number) {
            throw Fault{"location " + std::to_string(number) + " reserved twice"};
        }
    }
    if (kind1 != KORVEL_KIND_STATE || index1 < 1 || index1 > state_count_) {
        throw Fault{"the row must be one of the instance's states (\"S\" 1 to " +
                    std::to_string(state_count_) + ")"};
    }
    const bool state_column = kind2 == KORVEL_KIND_STATE && index2 >= 1 && index2 <= state_count_;
    const bool input_column = kind2 == KORVEL_KIND_CONNECTION && index2 == 1;
    if (!state_column && !input_column) {
        throw Fault{"the column must be a state (\"S\") or the input port (\"C\" 1)"};
    }
    if (elaborated_) {
        throw Fault{"after elaboration"};
    }
    // Column 0 marks the input port, as state columns count from 1. Reserving number 2 with row S
    // 1 and column C 1 stores {2, 1, 0}, and its terms go to input_column_[0].
    locations_.push_back(Location{number, index1, state_column ? index2 : 0});
}

void *Instance::allocate(int count, int size) {
    if (count < 0 || size < 0) {
        throw Fault{"negative count or size"};
    }
    // Both factors are widened before multiplying: with a 64-bit size_t, 65536 times 65536 gives
    // 4294967296 and meets the limit, where int arithmetic would overflow.
    const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    if (bytes > max_block_bytes) {
        throw Fault{std::to_string(bytes) + " bytes (at most " + std::to_string(max_block_bytes) +
                    " in one block)"};
    }
    // make_unique zeroes the array, as a calloc should. A request for 0 bytes still gets one, so
    // the pointer is not null. Growth of blocks_ moves the owners, not the memory.
    blocks_.push_back(std::make_unique<unsigned char[]>(std::max<std::size_t>(bytes, 1)));
    return blocks_.back().get();
}

void Instance::set_hook(const model_instance *record, end_computed_fn hook) {
    if (record != &record_) {
        throw Fault{"not the current instance's record"};
    }
    hook_ = hook;
}

void Instance::require_z(const quantity_record *quantity) const {
    if (quantity != &quantities_[static_cast<std::size_t>(descriptor().z)]) {
        throw Fault{"the quantity is not this instance's z-domain quantity " +
                    std::to_string(descriptor().z)};
    }
    if (!transfer_ready_) {
        throw Fault{"before initialize_ztf_quantities"};
    }
}

void Instance::update_z(const quantity_record *quantity) {
    require_z(quantity);
    if (mode_ == Mode::Tran) {
        // At a sampling instant the output depends on the present input; between instants it is
        // the held value from the history and ignores x.
        z_ = sampling_ ? transfer_.sample(previous_, x_) : transfer_.held(previous_);
    } else {
        z_ = transfer_.dc_gain() * x_;
    }
}

void Instance::update_z_ac(const quantity_record *quantity) {
    require_z(quantity);
    bool pole = false;
    const std::complex<double> z =
        transfer_.response(omega_, pole) * std::complex<double>(x_ac_.re, x_ac_.im);
    z_ac_ = ac_complex{z.real(), z.imag()};
}

void Instance::require_state(int state) const {
    if (state < 1 || state > state_count_) {
        throw Fault{"no state " + std::to_string(state) + " (the instance has " +
                    std::to_string(state_count_) + ")"};
    }
}

void Instance::set_residual(int state, double value) {
    require_state(state);
    // Replaces the value, unlike add: the last residual the module gives for a state counts.
    residual_[static_cast<std::size_t>(state - 1)] = value;
}

void Instance::set_residual(int state, std::complex<double> value) {
    require_state(state);
    residual_ac_[static_cast<std::size_t>(state - 1)] = value;
}

const Instance::Location &Instance::location(int number) const {
    // A model that numbers its locations 1, 2, ... finds each at its place.
    const std::size_t i = static_cast<std::size_t>(number) - 1;
    // Location 3 is looked for at index 2. Number 0 wraps to a huge index, fails the bound and
    // falls through to the search.
    if (i < locations_.size() && locations_[i].number == number) {
        return locations_[i];
    }
    for (const Location &loc : locations_) {
        if (loc.number == number) {
            return loc;
        }
    }
    throw Fault{"Jacobian location " + std::to_string(number) + " was never reserved"};
}

void Instance::add(int number, double value) {
    const Location &loc = location(number);
    const std::size_t row = static_cast<std::size_t>(loc.row - 1);
    if (loc.column == 0) {
        input_column_[row] += value;
    } else {
        // Row-major, both indices from 1: with 3 states, row 2 and column 1 land at 1 * 3 + 0 = 3.
        // Several terms for one location add up.
        jacobian_[row * static_cast<std::size_t>(state_count_) +
                  static_cast<std::size_t>(loc.column - 1)] += value;
    }
}

void Instance::add(int number, std::complex<double> value) {
    const Location &loc = location(number);
    const std::size_t row = static_cast<std::size_t>(loc.row - 1);
    if (loc.column == 0) {
        input_column_ac_[row] += value;
    } else {
        jacobian_ac_[row * static_cast<std::size_t>(state_count_) +
                     static_cast<std::size_t>(loc.column - 1)] += value;
    }
}

double Instance::z_derivative(const void *ztf) const {
    if (ztf != &transfer_) {
        throw Fault{"not this instance's transfer descriptor"};
    }
    // Must follow the same cases as update_z, or Newton would work with a wrong slope: a held
    // output does not react to the input, so its derivative is 0.
    if (mode_ == Mode::Tran) {
        return sampling_ ? transfer_.sample_derivative() : 0.0;
    }
    return transfer_.dc_gain();
}

std::complex<double> Instance::z_ac_derivative(const void *ztf) {
    if (ztf != &transfer_) {
        throw Fault{"not this instance's transfer descriptor"};
    }
    // Outside an AC solve omega_ does not describe the present point, so the real DC gain is
    // given.
    if (mode_ != Mode::Ac) {
        return {transfer_.dc_gain(), 0.0};
    }
    bool pole = false;
    return transfer_.response(omega_, pole);
}

void Instance::check_object(int index) const {
    // The model writes object_index during elaboration, so a differing number means the call
    // refers to some other object.
    if (index != record_.object_index) {
        throw Fault{"object " + std::to_string(index) + " is not the current object " +
                    std::to_string(record_.object_index)};
    }
}

} // namespace korvel_ngspice
