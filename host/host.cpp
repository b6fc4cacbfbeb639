#include "host/host.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "host/errors.h"
#include "host/numbers.h"

namespace tolvan {

namespace {

Host *active_host = nullptr;

std::string complex_text(double re, double im) {
    return "(" + format_double(re) + ", " + format_double(im) + ")";
}

std::string kind_text(int kind) {
    if (kind == KORVEL_KIND_STATE) {
        return "\"S\"";
    }
    if (kind == KORVEL_KIND_CONNECTION) {
        return "\"C\"";
    }
    return std::to_string(kind);
}

} // namespace

ModelEntries read_binding(const elab_funcs_record &record, const std::string &library) {
    ModelEntries entries;
    entries.elab_desent = record.elab_desent;
    if (entries.elab_desent == nullptr) {
        throw InputError(library + ": elab_funcs has no elaboration entry");
    }
    if (record.elab_steps == nullptr) {
        throw InputError(library + ": elab_funcs has no elaboration-step table");
    }
    // The step table ends with a null pointer; a table holding only that null is accepted and
    // gives no steps.
    for (const elab_step_fn *step = record.elab_steps; *step != nullptr; ++step) {
        entries.steps.push_back(*step);
    }
    // The table pointer is tested before its elements are read. Element 0 is the DC function,
    // element 1 the AC one.
    if (record.each_iter_table == nullptr || record.each_iter_table[0] == nullptr ||
        record.each_iter_table[1] == nullptr) {
        throw InputError(library + ": elab_funcs lacks the DC or the AC iteration function");
    }
    entries.iterate = record.each_iter_table[0];
    entries.iterate_ac = record.each_iter_table[1];
    return entries;
}

Instance::Instance(const InstanceCard &card, int index)
    : name(card.name), line(card.line), input_node(card.input_node), output_node(card.output_node),
      object_index(index), transfer(card.num, card.den, card.period) {
    gain.value = card.gain;
    generic_table[0] = &gain;
    for (int q = 0; q < 3; ++q) {
        quantity_table[q] = &quantity[q];
    }
    // Until elaboration links them, the ports point at host-owned zeros.
    quantity[0].value = &unbound_value;
    quantity[0].ac_value = &unbound_ac;
    quantity[1].value = &unbound_value;
    quantity[1].ac_value = &unbound_ac;
    quantity[2].value = &z;
    quantity[2].ac_value = &z_ac;
    quantity[2].ztf = &transfer;
    quantity[2].ac_transfer = ac_complex{0.0, 0.0};
    record.generics = generic_table;
    record.quantities = quantity_table;
}

// Makes an instance the current one for the duration of one call into the
// model; the caller then turns a fault recorded during the call into
// HostFault (check_fault).
class Host::Calling {
  public:
    Calling(Host &host, Instance &instance) : host_(host) { host_.current_ = &instance; }
    // Resets to null rather than to an earlier instance, so these objects must not be nested. It
    // also runs when check_fault throws.
    ~Calling() { host_.current_ = nullptr; }
    Calling(const Calling &) = delete;
    Calling &operator=(const Calling &) = delete;

  private:
    Host &host_;
};

Host::Host(const Netlist &netlist, ModelEntries entries, std::ostream *trace)
    : netlist_(netlist), entries_(std::move(entries)), trace_(trace),
      source_value_(netlist.sources.size(), 0.0),
      source_ac_(netlist.sources.size(), ac_complex{0.0, 0.0}) {
    if (active_host != nullptr) {
        throw HostFault("tolvan: a second host in one process");
    }
    active_host = this;
    int index = 1;
    for (const InstanceCard &card : netlist.instances) {
        instances_.emplace_back(card, index++);
    }
}

Host::~Host() {
    if (active_host == this) {
        active_host = nullptr;
    }
}

Host *Host::active() {
    return active_host;
}

const Instance &Host::owner(std::size_t unknown) const {
    return instances_[static_cast<std::size_t>(unknown_owner_[unknown])];
}

void Host::fault(const std::string &message) {
    if (fault_.empty()) {
        const std::string who = current_ != nullptr
                                    ? netlist_.where(current_->line, current_->name + ": ")
                                    : std::string("tolvan: ");
        fault_ = who + message;
    }
}

void Host::check_fault() {
    // The fault is kept when thrown, so each later call into the model throws it again until
    // clear_fault is called.
    if (!fault_.empty()) {
        throw HostFault(fault_);
    }
}

Instance *Host::current(const char *operation) {
    if (current_ == nullptr) {
        fault(std::string("host fault: ") + operation +
              " called with no current instance (outside a call into the model)");
    }
    return current_;
}

Instance *Host::current_for_quantity(const char *operation, const quantity_record *quantity,
                                     int expected) {
    Instance *instance = current(operation);
    if (instance != nullptr && quantity != &instance->quantity[expected]) {
        fault(std::string(operation) + ": the quantity is not this instance's quantity " +
              std::to_string(expected));
        return nullptr;
    }
    return instance;
}

Location *Host::location(Instance &instance, int number, const char *operation) {
    for (Location &loc : instance.locations) {
        if (loc.number == number) {
            return &loc;
        }
    }
    fault(std::string(operation) + ": Jacobian location " + std::to_string(number) +
          " was never reserved");
    return nullptr;
}

template <typename Arguments>
void Host::trace_call(const char *operation, Arguments &&arguments) {
    // The arguments are formatted only when someone reads them.
    if (trace_ != nullptr) {
        *trace_ << "  " << operation << "(" << arguments() << ")\n";
    }
}

std::string Host::describe(const void *pointer) const {
    if (current_ != nullptr) {
        if (pointer == &current_->record) {
            return current_->name;
        }
        for (int q = 0; q < 3; ++q) {
            if (pointer == &current_->quantity[q]) {
                return current_->name + ".q" + std::to_string(q);
            }
        }
        if (pointer == &current_->transfer) {
            return current_->name + ".ztf";
        }
    }
    std::ostringstream out;
    out << pointer;
    return out.str();
}

// ---- Elaboration -------------------------------------------------------------

void Host::elaborate() {
    for (Instance &instance : instances_) {
        elaborate_instance(instance);
    }
    link();
}

void Host::elaborate_instance(Instance &instance) {
    Calling calling(*this, instance);
    for (int phase : {-1, 0}) {
        if (trace_ != nullptr) {
            *trace_ << "call elab_desent(" << instance.name << ", " << phase << ")\n";
        }
        entries_.elab_desent(&instance.record, phase);
        check_fault();
    }
    int number = 1;
    for (elab_step_fn step : entries_.steps) {
        if (trace_ != nullptr) {
            *trace_ << "call elaboration step " << number << "(" << instance.name << ")\n";
        }
        step(&instance.record);
        check_fault();
        ++number;
    }
}

void Host::link() {
    // The unknowns move from their staging place into one contiguous vector,
    // and every bound quantity follows them.
    x_.assign(staging_.begin(), staging_.end());
    x_ac_.assign(staging_ac_.begin(), staging_ac_.end());
    staging_.clear();
    staging_ac_.clear();
    residual_.assign(x_.size(), 0.0);
    residual_ac_.assign(x_.size(), std::complex<double>(0.0, 0.0));
    for (Instance &instance : instances_) {
        for (int s = 0; s < instance.state_count; ++s) {
            const int q = instance.bound_quantity[static_cast<std::size_t>(s)];
            if (q >= 0) {
                const std::size_t u = static_cast<std::size_t>(instance.first_unknown + s);
                instance.quantity[q].value = &x_[u];
                instance.quantity[q].ac_value = &x_ac_[u];
            }
        }
        if (instance.quantity[1].value == &instance.unbound_value) {
            throw HostFault(netlist_.where(instance.line, instance.name +
                                                              ": the model bound no implicit state "
                                                              "to the output quantity"));
        }
        if (!instance.transfer_ready) {
            throw HostFault(netlist_.where(instance.line, instance.name +
                                                              ": the model never called "
                                                              "initialize_ztf_quantities"));
        }
    }

    node_value_.assign(netlist_.nodes.size(), &ground_);
    node_ac_.assign(netlist_.nodes.size(), &ground_ac_);
    std::vector<int> node_unknown(netlist_.nodes.size(), -1);
    for (std::size_t n = 0; n < netlist_.nodes.size(); ++n) {
        const Node &node = netlist_.nodes[n];
        const std::size_t d = static_cast<std::size_t>(node.driver_index);
        if (node.driver == Node::Driver::Source) {
            node_value_[n] = &source_value_[d];
            node_ac_[n] = &source_ac_[d];
        } else if (node.driver == Node::Driver::Instance) {
            const Instance &driver = instances_[d];
            node_value_[n] = driver.quantity[1].value;
            node_ac_[n] = driver.quantity[1].ac_value;
            for (int s = 0; s < driver.state_count; ++s) {
                if (driver.bound_quantity[static_cast<std::size_t>(s)] == 1) {
                    node_unknown[n] = driver.first_unknown + s;
                }
            }
        }
    }
    for (Instance &instance : instances_) {
        const std::size_t in = static_cast<std::size_t>(instance.input_node);
        // The model only reads through these pointers; the host never writes
        // a node's value through an instance's input.
        instance.quantity[0].value = const_cast<double *>(node_value_[in]);
        instance.quantity[0].ac_value = const_cast<ac_complex *>(node_ac_[in]);
        for (Location &loc : instance.locations) {
            loc.row = instance.first_unknown + loc.row_state - 1;
            if (loc.column_kind == KORVEL_KIND_STATE) {
                loc.column = instance.first_unknown + loc.column_index - 1;
            } else {
                loc.column = node_unknown[in]; // -1 for a source or ground: no unknown
            }
        }
    }
}

// ---- Analysis state ----------------------------------------------------------

void Host::set_jacobian_target(double *real, std::complex<double> *complex) {
    jacobian_real_ = real;
    jacobian_complex_ = complex;
}

void Host::set_source_values(const std::vector<double> &values) {
    for (std::size_t i = 0; i < source_value_.size(); ++i) {
        source_value_[i] = values[i];
    }
}

void Host::set_source_ac_values() {
    const double degree = 3.14159265358979323846264338327950288 / 180.0;
    for (std::size_t i = 0; i < source_ac_.size(); ++i) {
        const SourceCard &s = netlist_.sources[i];
        // std::polar requires a magnitude >= 0; "AC -1" is a valid inversion.
        const std::complex<double> v = s.ac_magnitude * std::polar(1.0, s.ac_phase_deg * degree);
        source_ac_[i] = ac_complex{v.real(), v.imag()};
    }
}

void Host::iterate(Instance &instance, int jacobian) {
    Calling calling(*this, instance);
    const bool ac = mode_ == Mode::Ac;
    if (trace_ != nullptr) {
        *trace_ << "call " << (ac ? "AC iteration" : "iteration") << "(" << instance.name << ", "
                << jacobian << ")\n";
    }
    (ac ? entries_.iterate_ac : entries_.iterate)(&instance.record, jacobian);
    check_fault();
}

void Host::run_hooks() {
    for (Instance &instance : instances_) {
        if (instance.hook == nullptr) {
            continue;
        }
        Calling calling(*this, instance);
        if (trace_ != nullptr) {
            *trace_ << "call end-of-computation hook(" << instance.name << ")\n";
        }
        instance.hook(&instance.record);
        check_fault();
    }
}

std::complex<double> Host::response(Instance &instance) {
    if (instance.response_omega != omega_) {
        instance.response = instance.transfer.response(omega_);
        instance.response_omega = omega_;
    }
    return instance.response;
}

// ---- The host operations -------------------------------------------------------

void Host::ask_for_implicit_states(int count) {
    trace_call("orva_ask_for_implicit_states", [&] { return std::to_string(count); });
    Instance *instance = current("orva_ask_for_implicit_states");
    if (instance == nullptr) {
        return;
    }
    if (instance->state_count != 0) {
        fault("orva_ask_for_implicit_states called twice");
        return;
    }
    if (count < 1 || count > 1024) {
        fault("orva_ask_for_implicit_states: " + std::to_string(count) +
              " states (the host serves 1 to 1024)");
        return;
    }
    if (!x_.empty()) {
        fault("orva_ask_for_implicit_states after elaboration");
        return;
    }
    instance->first_unknown = static_cast<int>(staging_.size());
    instance->state_count = count;
    instance->bound_quantity.assign(static_cast<std::size_t>(count), -1);
    const int self = static_cast<int>(instance->object_index - 1);
    for (int s = 0; s < count; ++s) {
        staging_.push_back(0.0);
        staging_ac_.push_back(ac_complex{0.0, 0.0});
        unknown_owner_.push_back(self);
    }
}

void Host::initialize_ztf_quantities(model_instance *record) {
    trace_call("initialize_ztf_quantities", [&] { return describe(record); });
    Instance *instance = current("initialize_ztf_quantities");
    if (instance == nullptr) {
        return;
    }
    if (record != &instance->record) {
        fault("initialize_ztf_quantities: not the current instance's record");
        return;
    }
    instance->quantity[2].ztf = &instance->transfer;
    instance->quantity[2].ac_transfer = ac_complex{0.0, 0.0};
    instance->z = 0.0;
    instance->z_ac = ac_complex{0.0, 0.0};
    instance->transfer_ready = true;
}

void Host::bb_rf_der() {
    trace_call("bb_RF_der", [] { return ""; });
    current("bb_RF_der");
}

int Host::index_objet_courant() {
    Instance *instance = current("index_objet_courant");
    const int index = instance != nullptr ? instance->object_index : 0;
    if (trace_ != nullptr) {
        *trace_ << "  index_objet_courant() = " << index << "\n";
    }
    return index;
}

void Host::set_deriv(int order) {
    trace_call("Set_Deriv", [&] { return std::to_string(order); });
    current("Set_Deriv");
}

void Host::exchange_quantity_idx(int state, quantity_record *quantity, double start_value) {
    trace_call("orva_exchange_quantity_idx", [&] {
        return std::to_string(state) + ", " + describe(quantity) + ", " +
               format_double(start_value);
    });
    Instance *instance = current_for_quantity("orva_exchange_quantity_idx", quantity, 1);
    if (instance == nullptr) {
        return;
    }
    if (state < 1 || state > instance->state_count) {
        fault("orva_exchange_quantity_idx: state " + std::to_string(state) + " of " +
              std::to_string(instance->state_count));
        return;
    }
    if (!x_.empty()) {
        fault("orva_exchange_quantity_idx after elaboration");
        return;
    }
    const std::size_t u = static_cast<std::size_t>(instance->first_unknown + state - 1);
    instance->bound_quantity[static_cast<std::size_t>(state - 1)] = 1;
    staging_[u] = start_value;
    quantity->value = &staging_[u];
    quantity->ac_value = &staging_ac_[u];
}

void Host::reserve_mat_loc(int number, int kind1, int index1, int kind2, int index2) {
    trace_call("fdr_reserve_mat_loc", [&] {
        return std::to_string(number) + ", " + kind_text(kind1) + ", " + std::to_string(index1) +
               ", " + kind_text(kind2) + ", " + std::to_string(index2);
    });
    Instance *instance = current("fdr_reserve_mat_loc");
    if (instance == nullptr) {
        return;
    }
    for (const Location &loc : instance->locations) {
        if (loc.number == number) {
            fault("fdr_reserve_mat_loc: location " + std::to_string(number) + " reserved twice");
            return;
        }
    }
    if (kind1 != KORVEL_KIND_STATE || index1 < 1 || index1 > instance->state_count) {
        fault("fdr_reserve_mat_loc: the row must be one of the instance's states (\"S\" 1 to " +
              std::to_string(instance->state_count) + ")");
        return;
    }
    const bool state_column =
        kind2 == KORVEL_KIND_STATE && index2 >= 1 && index2 <= instance->state_count;
    const bool input_column = kind2 == KORVEL_KIND_CONNECTION && index2 == 1;
    if (!state_column && !input_column) {
        fault("fdr_reserve_mat_loc: the column must be a state (\"S\") or the input port "
              "(\"C\" 1)");
        return;
    }
    Location loc;
    loc.number = number;
    loc.row_state = index1;
    loc.column_kind = kind2;
    loc.column_index = index2;
    instance->locations.push_back(loc);
}

void *Host::calloc(int count, int size) {
    Instance *instance = current("vams_calloc");
    void *block = nullptr;
    if (instance != nullptr && count >= 0 && size >= 0) {
        const std::size_t align = alignof(std::max_align_t);
        std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
        bytes = (bytes + align - 1) / align * align;
        if (bytes == 0) {
            bytes = align;
        }
        if (arena_.empty() || arena_used_ + bytes > arena_size_) {
            const std::size_t chunk = bytes > 65536 ? bytes : 65536;
            arena_.push_back(std::make_unique<std::max_align_t[]>(chunk / align)); // zeroed
            arena_size_ = chunk;
            arena_used_ = 0;
        }
        block = reinterpret_cast<unsigned char *>(arena_.back().get()) + arena_used_;
        arena_used_ += bytes;
    } else if (instance != nullptr) {
        fault("vams_calloc: negative count or size");
    }
    trace_call("vams_calloc", [&] { return std::to_string(count) + ", " + std::to_string(size); });
    return block;
}

void Host::add_end_computed(model_instance *record, end_computed_fn hook, int code) {
    trace_call("add_endComputed",
               [&] { return describe(record) + ", hook, " + std::to_string(code); });
    Instance *instance = current("add_endComputed");
    if (instance == nullptr) {
        return;
    }
    if (record != &instance->record) {
        fault("add_endComputed: not the current instance's record");
        return;
    }
    instance->hook = hook;
}

void Host::update_qztf(quantity_record *quantity) {
    trace_call("sim_update_qztf", [&] { return describe(quantity); });
    Instance *instance = current_for_quantity("sim_update_qztf", quantity, 2);
    if (instance == nullptr) {
        return;
    }
    if (!instance->transfer_ready) {
        fault("sim_update_qztf before initialize_ztf_quantities");
        return;
    }
    const double x = instance->input();
    if (mode_ == Mode::Tran) {
        instance->z = instance->sampling ? instance->transfer.sample(x) : instance->transfer.held();
    } else {
        instance->z = instance->transfer.dc_gain() * x;
    }
}

void Host::update_ac_qztf(quantity_record *quantity) {
    trace_call("ac_update_scalar_ztf_qty", [&] { return describe(quantity); });
    Instance *instance = current_for_quantity("ac_update_scalar_ztf_qty", quantity, 2);
    if (instance == nullptr) {
        return;
    }
    if (!instance->transfer_ready) {
        fault("ac_update_scalar_ztf_qty before initialize_ztf_quantities");
        return;
    }
    const ac_complex in = instance->input_ac();
    const std::complex<double> z = response(*instance) * std::complex<double>(in.re, in.im);
    instance->z_ac = ac_complex{z.real(), z.imag()};
}

void Host::solve_state(int state, double value) {
    trace_call("Solve_State", [&] { return std::to_string(state) + ", " + format_double(value); });
    Instance *instance = current("Solve_State");
    if (instance == nullptr) {
        return;
    }
    if (state < 1 || state > instance->state_count) {
        fault("Solve_State: no state " + std::to_string(state));
        return;
    }
    residual_[static_cast<std::size_t>(instance->first_unknown + state - 1)] = value;
}

void Host::solve_state_complex(int state, ac_complex value) {
    trace_call("Solve_State_Complex",
               [&] { return std::to_string(state) + ", " + complex_text(value.re, value.im); });
    Instance *instance = current("Solve_State_Complex");
    if (instance == nullptr) {
        return;
    }
    if (state < 1 || state > instance->state_count) {
        fault("Solve_State_Complex: no state " + std::to_string(state));
        return;
    }
    residual_ac_[static_cast<std::size_t>(instance->first_unknown + state - 1)] =
        std::complex<double>(value.re, value.im);
}

void Host::add_mat_term(int number, double value) {
    trace_call("fas_add_mat_term_index",
               [&] { return std::to_string(number) + ", " + format_double(value); });
    Instance *instance = current("fas_add_mat_term_index");
    if (instance == nullptr) {
        return;
    }
    Location *loc = location(*instance, number, "fas_add_mat_term_index");
    if (loc == nullptr) {
        return;
    }
    if (capture_) {
        loc->added += value;
    }
    if (jacobian_real_ != nullptr && loc->slot >= 0) {
        jacobian_real_[loc->slot] += value;
    }
}

void Host::add_mat_term_complex(int number, ac_complex value) {
    trace_call("fas_add_mat_term_index_cmplx",
               [&] { return std::to_string(number) + ", " + complex_text(value.re, value.im); });
    Instance *instance = current("fas_add_mat_term_index_cmplx");
    if (instance == nullptr) {
        return;
    }
    Location *loc = location(*instance, number, "fas_add_mat_term_index_cmplx");
    if (loc == nullptr) {
        return;
    }
    const std::complex<double> v(value.re, value.im);
    if (capture_) {
        loc->added += v;
    }
    if (jacobian_complex_ != nullptr && loc->slot >= 0) {
        jacobian_complex_[loc->slot] += v;
    }
}

double Host::fnz_deriv(void *ztf) {
    Instance *instance = current("get_fnz_deriv");
    double d = 0.0;
    if (instance != nullptr && ztf != &instance->transfer) {
        fault("get_fnz_deriv: not this instance's transfer descriptor");
    } else if (instance != nullptr) {
        if (mode_ == Mode::Tran) {
            d = instance->sampling ? instance->transfer.direct_gain() : 0.0;
        } else {
            d = instance->transfer.dc_gain();
        }
    }
    if (trace_ != nullptr) {
        *trace_ << "  get_fnz_deriv(" << describe(ztf) << ") = " << format_double(d) << "\n";
    }
    return d;
}

void Host::fnz_ac_deriv(void *ztf, double *re, double *im) {
    Instance *instance = current("get_fnz_ac_deriv");
    std::complex<double> h(0.0, 0.0);
    if (instance != nullptr && ztf != &instance->transfer) {
        fault("get_fnz_ac_deriv: not this instance's transfer descriptor");
    } else if (instance != nullptr) {
        h = mode_ == Mode::Ac ? response(*instance)
                              : std::complex<double>(instance->transfer.dc_gain(), 0.0);
        *re = h.real();
        *im = h.imag();
    }
    if (trace_ != nullptr) {
        *trace_ << "  get_fnz_ac_deriv(" << describe(ztf)
                << ") = " << complex_text(h.real(), h.imag()) << "\n";
    }
}

void Host::update_fas_envir(int object_index) {
    trace_call("vhdl_update_fas_envir", [&] { return std::to_string(object_index); });
    Instance *instance = current("vhdl_update_fas_envir");
    if (instance != nullptr && object_index != instance->object_index) {
        fault("vhdl_update_fas_envir: object " + std::to_string(object_index) +
              " is not the current object " + std::to_string(instance->object_index));
    }
}

int Host::is_ac_mode() {
    const int answer = mode_ == Mode::Ac ? 1 : 0;
    if (trace_ != nullptr) {
        *trace_ << "  IS_AC_MODE() = " << answer << "\n";
    }
    return answer;
}

void Host::error_message(int zero, const char *message) {
    trace_call("ac_gcc_error_message", [&] {
        return std::to_string(zero) + ", \"" + (message != nullptr ? message : "") + "\"";
    });
    const std::string who = current_ != nullptr ? current_->name : std::string("model");
    // A runtime report does not stop the run: the model goes on as its
    // runtime specifies, and the user sees what happened.
    std::fprintf(stderr, "tolvan: %s reports: %s\n", who.c_str(),
                 message != nullptr ? message : "(no message)");
}

void Host::trace_cbrt(double x, double result) {
    if (trace_ != nullptr && current_ != nullptr) {
        *trace_ << "  cbrt(" << format_double(x) << ") = " << format_double(result) << "\n";
    }
}

} // namespace tolvan
