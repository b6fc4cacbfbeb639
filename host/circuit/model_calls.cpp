/*
 * Drives the model through its function pointers: each call runs with one instance marked as
 * current, and a fault that a host operation records meanwhile becomes a HostFault once the model
 * has returned. A binding record is first turned into ModelEntries, and a host built from these
 * claims its thread. Elaboration then runs the model's set-up for the instances in turn and links
 * the circuit, while a copied host takes over a circuit already linked. The model's reports go to
 * a stream that a tally can divert, except during elaboration, where the first one makes the
 * elaboration fail.
 */
#include "host/circuit/model_calls.h"

#include <mutex>
#include <sstream>
#include <unordered_map>

#include "host/text/errors.h"

namespace tolvan {

namespace {

// The model writes its global state during elaboration: one at a time.
std::mutex &elaboration_lock() {
    // One mutex serves every host in the process; as a function-local static it is constructed on
    // first use, even when threads race to it.
    static std::mutex lock;
    return lock;
}

} // namespace

// The function pointers are copied out, so the record is not needed afterwards, but the library
// must stay loaded for as long as the entries are called.
ModelEntries read_binding(const elab_funcs_record &record, const std::string &library) {
    ModelEntries entries;
    entries.elab_desent = record.elab_desent;
    if (entries.elab_desent == nullptr) {
        throw InputError(library + ": elab_funcs has no elaboration entry");
    }
    if (record.elab_steps == nullptr) {
        throw InputError(library + ": elab_funcs has no elaboration-step table");
    }
    // The table has no length: a null pointer ends it. A table holding only that null is accepted
    // and gives no steps.
    for (const elab_step_fn *step = record.elab_steps; *step != nullptr; ++step) {
        entries.steps.push_back(*step);
    }
    // The table pointer is tested before its slots are read. Slot 0 serves DC and transient, slot
    // 1 AC.
    if (record.each_iter_table == nullptr || record.each_iter_table[0] == nullptr ||
        record.each_iter_table[1] == nullptr) {
        throw InputError(library + ": elab_funcs lacks the DC or the AC iteration function");
    }
    entries.iterate = record.each_iter_table[0];
    entries.iterate_ac = record.each_iter_table[1];
    return entries;
}

Host::Host(const Netlist &netlist, std::vector<ModelEntries> entries, std::ostream *trace,
           std::ostream &diagnostics)
    : circuit_(netlist), entries_(std::move(entries)), trace_(trace), diagnostics_(diagnostics) {
    // Instances index entries_ by their model's number without a bounds check, so too short a list
    // is refused here; surplus entries are accepted. The member is tested because the parameter
    // has been moved from.
    if (entries_.size() < netlist.models.size()) {
        throw HostFault("tolvan: the netlist has " + std::to_string(netlist.models.size()) +
                        " models, the host was given the entries of " +
                        std::to_string(entries_.size()));
    }
    // Claiming the thread comes last: a constructor that throws runs no destructor, so an earlier
    // claim would leave active_ pointing at a dead host.
    become_active();
}

Host::Host(const Netlist &netlist, ModelEntries entries, std::ostream *trace,
           std::ostream &diagnostics)
    : Host(netlist, std::vector<ModelEntries>{std::move(entries)}, trace, diagnostics) {}

// Mode, time, sink and any recorded fault start at their defaults and are not taken from
// `elaborated`. While that host is active on this thread, the copy has to be made on another one.
Host::Host(const Host &elaborated, std::ostream &diagnostics)
    : circuit_(elaborated.circuit_, Circuit::Copy{}), entries_(elaborated.entries_),
      trace_(nullptr), diagnostics_(diagnostics) {
    become_active();
}

void Host::become_active() {
    if (active_ != nullptr) {
        throw HostFault("tolvan: a second host on one thread");
    }
    active_ = this;
}

Host::~Host() {
    // Another host may be the active one on the destroying thread; its claim must survive.
    if (active_ == this) {
        active_ = nullptr;
    }
}

// Keeping the earlier sink lets attachments nest, provided that they end in reverse order.
Host::Attach::Attach(Host &host, JacobianSink *sink) : host_(host), previous_(host.sink_) {
    host_.sink_ = sink;
}

Host::Attach::~Attach() {
    host_.sink_ = previous_;
}

// Records instead of throwing, because the model's own frames are still on the stack; check_fault
// throws after the call. A non-empty fault_ is itself the flag.
void Host::fault(const std::string &message) {
    if (fault_.empty()) {
        fault_ = current_ != nullptr ? circuit_.netlist().where(circuit_.card(*current_).line,
                                                                current_->name + ": " + message)
                                     : "tolvan: " + message;
    }
}

void Host::throw_fault() {
    // The message stays recorded after the throw, so later calls into the model throw it again
    // until clear_fault.
    throw HostFault(fault_);
}

// The pointer is compared and printed but not read through. For an instance X1, its third quantity
// is named "X1.q2".
std::string Host::describe(const void *pointer) const {
    if (current_ != nullptr) {
        if (pointer == &current_->record) {
            return current_->name;
        }
        for (int q = 0; q < current_->quantity_count; ++q) {
            if (pointer == &current_->quantity(q)) {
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

void Host::elaborate() {
    {
        // Only the calls into the model are one at a time; linking is this
        // host's own work.
        const std::lock_guard<std::mutex> lock(elaboration_lock());
        for (Instance &instance : circuit_) {
            elaborate_instance(instance);
        }
    }
    // Reached only when every instance has elaborated: an exception from the loop releases the
    // lock and skips the linking.
    circuit_.link();
}

Host::ReportTally::ReportTally(Host &host) : host_(host), previous_(host.reports_target()) {
    host_.set_reports(&lines_);
}

// The earlier target is put back first, so diagnostics() below means the outer stream and not
// lines_. Reports A, B, A come out as "A (2 times)", then "B".
Host::ReportTally::~ReportTally() {
    host_.set_reports(previous_);
    struct Line {
        std::string text;
        std::size_t count;
    };
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> seen;
    std::istringstream in(lines_.str());
    // Counting is by line, so a report containing a line break is tallied as separate lines.
    for (std::string text; std::getline(in, text);) {
        // lines.size() is the index that a new line is about to get. For a repeated text the map
        // keeps the earlier index, which leads to the count to raise.
        const auto [at, added] = seen.try_emplace(text, lines.size());
        if (added) {
            lines.push_back({text, 1});
        } else {
            ++lines[at->second].count;
        }
    }
    std::ostream &out = host_.diagnostics();
    for (const Line &line : lines) {
        out << line.text;
        if (line.count > 1) {
            out << " (" << line.count << " times)";
        }
        out << "\n";
    }
}

void Host::report(const char *message) {
    ++report_count_;
    const std::string name(current_ != nullptr ? current_->name.view() : "model");
    if (elaborating_ && current_ != nullptr) {
        // Only the first report is kept, and the model carries on; elaborate_instance throws it
        // after the last step. It still counts in report_count_.
        if (elaboration_report_.empty()) {
            elaboration_report_ = circuit_.netlist().where(
                circuit_.card(*current_).line, name + " reports at elaboration: " + message);
        }
        return;
    }
    diagnostics() << "tolvan: " << name << " reports: " << message << "\n";
}

void Host::elaborate_instance(Instance &instance) {
    Calling calling(*this, instance);
    // Clears the flag on every way out, exceptions included; left set, it would turn later runtime
    // reports into elaboration errors.
    struct Elaborating {
        bool &flag;
        explicit Elaborating(bool &f) : flag(f) { flag = true; }
        ~Elaborating() { flag = false; }
    } elaborating(elaborating_);
    if (instance.record.generics == nullptr) {
        // The model reads generic 0 (its gain) unchecked: refused before any call.
        throw InputError(circuit_.netlist().where(
            circuit_.card(instance).line,
            instance.name +
                ": its model has no generics; the model reads its gain from the first"));
    }
    // The same entry is called twice, phase -1 before phase 0, and both come before the steps. A
    // contract fault is checked after each call, so it takes precedence over a report.
    for (int phase : {-1, 0}) {
        if (trace_ != nullptr) {
            *trace_ << "call elab_desent(" << instance.name << ", " << phase << ")\n";
        }
        entries(instance).elab_desent(&instance.record, phase);
        check_fault();
    }
    int number = 1;
    for (elab_step_fn step : entries(instance).steps) {
        if (trace_ != nullptr) {
            *trace_ << "call elaboration step " << number << "(" << instance.name << ")\n";
        }
        step(&instance.record);
        check_fault();
        ++number;
    }
    if (!elaboration_report_.empty()) {
        throw AnalysisError(elaboration_report_);
    }
}

// Must do the same as the untraced path of iterate. It writes to trace_ without a test, so the
// caller has to have checked it. The trace line goes out before the call and is there even if the
// call fails.
void Host::iterate_traced(Instance &instance, int jacobian) {
    const Calling calling(*this, instance);
    const bool ac = mode_ == Mode::Ac;
    *trace_ << "call " << (ac ? "AC iteration" : "iteration") << "(" << instance.name << ", "
            << jacobian << ")\n";
    const ModelEntries &model = entries(instance);
    (ac ? model.iterate_ac : model.iterate)(&instance.record, jacobian);
    check_fault();
}

// Goes in circuit order and passes over instances without a hook; a fault in one hook stops the
// rest.
void Host::run_hooks() {
    for (Instance &instance : circuit_) {
        run_hook(instance);
    }
}

void Host::run_hook_traced(Instance &instance, end_computed_fn hook) {
    const Calling calling(*this, instance);
    *trace_ << "call end-of-computation hook(" << instance.name << ")\n";
    hook(&instance.record);
    check_fault();
}

} // namespace tolvan
