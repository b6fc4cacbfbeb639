// The circuit's state for one run: every instance with the host records it
// hands to the model, the implicit states and their unknowns, the residuals,
// and the node table that says where each node's value lives. Callers see
// the solution through views that cannot resize what the model points into.
#pragma once

#include <algorithm>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/circuit/elements.h"
#include "host/circuit/sources.h"
#include "host/circuit/ztf.h"
#include "host/netlist/netlist.h"
#include "host/os/system.h"
#include "model/host_interface.h"

namespace tolvan {

// A reserved Jacobian location of one instance: its row is the instance's
// state `row_state` (from 1), its column the state `column_state`, or the
// input port when that is 0 (Circuit::row and Circuit::column give their
// global unknowns). At most 1024 states: 16 bits each.
struct Location {
    int number = 0;
    std::int16_t row_state = 0;
    std::int16_t column_state = 0;
};

// Where the quantities of an instance point before elaboration binds them:
// its output until its state is bound, and every quantity without a role.
struct UnboundValues {
    double value = 0.0;
    ac_complex ac{};
};

// One netlist instance and the host records it hands to the model, shaped
// by its model's descriptor: one generic record per generic, and its count
// of quantity records, of which three are the input port, the output port
// and the z-domain quantity. The records live in the circuit's pools, sized
// once when the circuit is built; the model keeps pointers into them and
// into the instance (its record, z, the transfer), so an Instance never
// moves and the pools never resize. It holds what the calls into the model
// read; its line and nodes are its card's (Circuit::card), its locations in
// the circuit's pool (Circuit::locations).
struct Instance {
    Instance(const InstanceCard &card, const ModelDescriptor &model, int object_index,
             std::span<generic_record> generics, std::span<generic_record *> generic_table,
             std::span<quantity_record> quantities, std::span<quantity_record *> quantity_table,
             ZShape &shape, UnboundValues &unbound);
    // A copy of `from`, on the given records (which the circuit that copies
    // it fills) and shape; its record's tables are these.
    Instance(const Instance &from, std::span<generic_record *> generic_table,
             std::span<quantity_record> quantities, std::span<quantity_record *> quantity_table,
             ZShape &shape);
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    model_instance record{};
    quantity_record *quantities; // quantity_count of them, in the circuit's pool
    double z = 0.0;              // the z-domain quantity's real value
    ac_complex z_ac{};           // and its AC value
    ZTransfer transfer;
    Name name;              // the card's, which the netlist keeps
    int object_index;       // from 1, in netlist order
    int model;              // into the netlist's models, and the host's entries
    int first_unknown = -1; // global unknown of state 1
    // Where the transfer has a pole at z = 1, the unknown of z in DC (the
    // circuit's DC view), else -1.
    int z_unknown = -1;
    // Into the circuit's pool: 32 bits hold more locations than memory does.
    std::uint32_t first_location = 0;
    std::uint32_t location_count = 0;
    // At most 1024 states and quantities (the host's and the descriptor's
    // limits): 16 bits each.
    std::int16_t state_count = 0;
    std::int16_t quantity_count;
    std::int16_t input_index; // the quantities' roles, from the descriptor
    std::int16_t output_index;
    std::int16_t z_index;
    bool transfer_ready = false; // initialize_ztf_quantities has run
    std::uint8_t hook = 0;       // into the circuit's hooks (Circuit::hook); 0: none

    quantity_record &quantity(int q) { return quantities[q]; }
    const quantity_record &quantity(int q) const { return quantities[q]; }
    quantity_record &input_quantity() { return quantity(input_index); }
    quantity_record &output_quantity() { return quantity(output_index); }
    const quantity_record &output_quantity() const { return quantity(output_index); }
    quantity_record &z_quantity() { return quantity(z_index); }

    double input() const { return *quantity(input_index).value; }
    ac_complex input_ac() const { return *quantity(input_index).ac_value; }
    // The global unknown of state `state` (from 1).
    std::size_t unknown(int state) const {
        return static_cast<std::size_t>(first_unknown + state - 1);
    }
};

// A fixed number of records built in place, one after another, that never
// move: the storage is sized once, and the records are neither copied nor
// moved into it.
template <typename T>
class FixedArray {
  public:
    explicit FixedArray(std::size_t capacity)
        : storage_(std::allocator<T>().allocate(capacity), Free{capacity}) {
        os::advise_huge_pages(storage_.get(), capacity * sizeof(T));
    }
    ~FixedArray() { std::destroy_n(storage_.get(), size_); }
    FixedArray(const FixedArray &) = delete;
    FixedArray &operator=(const FixedArray &) = delete;

    // Builds the next record; at most `capacity` of them.
    template <typename... Args>
    T &emplace_back(Args &&...args) {
        T *slot = storage_.get() + size_;
        std::construct_at(slot, std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }
    T *begin() { return storage_.get(); }
    T *end() { return storage_.get() + size_; }
    const T *begin() const { return storage_.get(); }
    const T *end() const { return storage_.get() + size_; }
    std::size_t size() const { return size_; }
    T &operator[](std::size_t i) { return storage_.get()[i]; }
    const T &operator[](std::size_t i) const { return storage_.get()[i]; }

  private:
    struct Free {
        std::size_t capacity;
        void operator()(T *p) const { std::allocator<T>().deallocate(p, capacity); }
    };
    std::unique_ptr<T, Free> storage_;
    std::size_t size_ = 0;
};

class Circuit {
  public:
    explicit Circuit(const Netlist &netlist);
    // A copy of a linked circuit as its elaboration left it, with its
    // present values (but no transfer's transient history: the copy is for
    // AC): every pointer in the records that the model reads points into
    // the copy's own. Another host then solves the same circuit without
    // elaborating it again. Throws HostFault when a record points somewhere
    // the host does not own (the model moved it).
    struct Copy {};
    Circuit(const Circuit &linked, Copy);
    Circuit(const Circuit &) = delete;
    Circuit &operator=(const Circuit &) = delete;

    const Netlist &netlist() const { return netlist_; }
    Instance *begin() { return instances_.begin(); }
    Instance *end() { return instances_.end(); }
    const Instance *begin() const { return instances_.begin(); }
    const Instance *end() const { return instances_.end(); }
    std::size_t instance_count() const { return instances_.size(); }
    // The card an instance was built from: its name, line and nodes.
    const InstanceCard &card(const Instance &instance) const {
        return netlist_.instances[static_cast<std::size_t>(instance.object_index - 1)];
    }
    // A location's row and column among the unknowns, once linked: the
    // column is -1 when no unknown drives the input port.
    int row(const Instance &instance, const Location &location) const {
        return static_cast<int>(instance.unknown(location.row_state));
    }
    // In the DC view, an instance with z as an unknown of its own has z in
    // its input port's column: its model's entries there are through the
    // transfer's derivative (get_fnz_deriv), which is 1 for that z.
    int column(const Instance &instance, const Location &location) const {
        return column(instance, location, dc_view_);
    }
    int column(const Instance &instance, const Location &location, bool dc) const {
        if (location.column_state > 0) {
            return static_cast<int>(instance.unknown(location.column_state));
        }
        return dc && instance.z_unknown >= 0 ? instance.z_unknown
                                             : node_unknown(card(instance).input_node);
    }
    // The instance's end-of-computation hook, or null. The distinct hooks
    // (one per model, as a rule) are kept once, and an instance holds the
    // place of its own.
    end_computed_fn hook(const Instance &instance) const { return hooks_[instance.hook]; }
    // False when the instance would be the 256th distinct hook's.
    bool set_hook(Instance &instance, end_computed_fn hook);
    std::vector<Element> &elements() { return elements_; }
    const std::vector<Element> &elements() const { return elements_; }
    // The distinct transfer shapes, which the instances' transfers share.
    std::deque<ZShape> &shapes() { return shapes_; }

    // ---- Elaboration: states are staged until the circuit is linked.
    bool linked() const { return linked_; }
    // Gives `instance` `count` implicit states with fresh unknowns.
    void add_states(Instance &instance, int count);
    // Binds the output quantity to state `state`, starting at `start`.
    void bind_output(Instance &instance, int state, double start);
    // Adds a reserved location to `instance`, the one being elaborated.
    void add_location(Instance &instance, const Location &location);
    // The instance's reserved locations, during elaboration and after.
    std::span<const Location> locations(const Instance &instance) const {
        return std::span<const Location>(location_pool_)
            .subspan(instance.first_location, instance.location_count);
    }
    // Moves the unknowns into place, checks that every instance completed
    // its elaboration (throws HostFault) and connects inputs and Jacobian
    // columns to the unknowns that drive them.
    void link();

    // ---- The solution, one entry per unknown.
    // A transfer with a pole at z = 1 has no H(1): in DC its z is an
    // unknown of its own, whose row is D(1) z = N(1) x, that is N(1) x = 0
    // (Host::load_transfer), so that a loop closed through an integrator
    // has its operating point. Those unknowns follow the elements' and are
    // solved in the DC view alone; the other analyses see the ones before.
    void set_dc_view(bool on) { dc_view_ = on; }
    bool dc_view() const { return dc_view_; }
    std::size_t unknown_count() const { return unknown_count(dc_view_); }
    std::size_t unknown_count(bool dc) const { return dc ? x_.size() : transfer_unknowns_; }
    bool has_transfer_unknowns() const { return x_.size() > transfer_unknowns_; }
    std::span<double> unknowns() { return std::span<double>(x_).first(unknown_count()); }
    std::span<const double> unknowns() const {
        return std::span<const double>(x_).first(unknown_count());
    }
    std::span<ac_complex> unknowns_ac() {
        return std::span<ac_complex>(x_ac_).first(unknown_count());
    }
    std::span<const ac_complex> unknowns_ac() const {
        return std::span<const ac_complex>(x_ac_).first(unknown_count());
    }
    // The real ones empty during AC, the AC ones outside it: each mode lets
    // the other's go.
    std::span<const double> residuals() const {
        return std::span<const double>(residual_).first(
            std::min(residual_.size(), unknown_count()));
    }
    std::span<const std::complex<double>> residuals_ac() const {
        return std::span<const std::complex<double>>(residual_ac_)
            .first(std::min(residual_ac_.size(), unknown_count()));
    }
    // The DC value of z of an instance with z_unknown >= 0.
    double z_unknown_value(const Instance &instance) const {
        return x_[static_cast<std::size_t>(instance.z_unknown)];
    }
    // The first of the transfers' DC unknowns (unknown_count() outside the
    // DC view).
    std::size_t first_transfer_unknown() const { return transfer_unknowns_; }
    // Each mode keeps its own kind of residuals alone (keep_residuals): a
    // residual of the other kind, which no analysis would read, is dropped.
    void set_residual(std::size_t unknown, double value) {
        if (!residual_.empty()) [[likely]] {
            residual_[unknown] = value;
        }
    }
    void set_residual(std::size_t unknown, std::complex<double> value) {
        if (residual_ac_target_ != nullptr) {
            residual_ac_target_[unknown * residual_ac_stride_] = value;
        } else if (!residual_ac_.empty()) [[likely]] {
            residual_ac_[unknown] = value;
        }
    }
    // Where AC residuals go from now on: unknown u's to target[u * stride],
    // or to the circuit's own when `target` is null. An analysis that solves
    // several points together gives each its own.
    void direct_residuals_ac(std::complex<double> *target, std::size_t stride = 1) {
        residual_ac_target_ = target;
        residual_ac_stride_ = stride;
    }
    void clear_residuals();
    void clear_residuals_ac();
    // Keeps the AC residuals alone during AC, and the real ones alone in
    // the other analyses, which do not use the AC ones (Host::set_mode
    // asks).
    void keep_residuals(bool ac);
    // The instance or element whose unknown it is, and the node it drives.
    std::string owner_name(std::size_t unknown) const;
    std::string owner_node(std::size_t unknown) const;
    // The loops of the circuit's graph (each node drives the outputs of the
    // instances and elements it is an input of): its strongly connected
    // sets of nodes, each in netlist order.
    std::vector<std::vector<int>> loops() const;
    // The unknown whose value a node is, or -1 (a source, ground).
    int node_unknown(int node) const {
        return std::max(node_place_[static_cast<std::size_t>(node)], -1);
    }
    // The values of an element's inputs now.
    void element_inputs(const Element &element, std::vector<double> &values) const;
    void element_inputs_ac(const Element &element, std::vector<ac_complex> &values) const;

    // ---- Nodes and sources.
    SourceValues &sources() { return sources_; }
    double node_value(int node) const { return *const_cast<Circuit *>(this)->node_value_at(node); }
    ac_complex node_ac(int node) const { return *const_cast<Circuit *>(this)->node_ac_at(node); }
    // Where the value of a location's column lives (a state's unknown, or
    // the value of the node that drives the input), for perturbing it.
    double &column_value(const Instance &instance, const Location &location);
    ac_complex &column_value_ac(const Instance &instance, const Location &location);

  private:
    void place_unknowns();
    // Where a node's value lives: its unknown's entry, its source's value or
    // the ground's.
    double *node_value_at(int node);
    ac_complex *node_ac_at(int node);
    void check_elaborated() const;
    // The instance whose state an unknown is (one of the instances').
    const Instance &unknown_owner(std::size_t unknown) const;
    // The instance whose transfer's DC unknown it is.
    const Instance &transfer_owner(std::size_t unknown) const;
    void connect();

    const Netlist &netlist_;
    // The instances' records, sized once: the model points into them.
    std::vector<generic_record> generic_pool_;
    std::vector<generic_record *> generic_table_pool_;
    std::vector<quantity_record> quantity_pool_;
    std::vector<quantity_record *> quantity_table_pool_;
    // Every instance's locations, each instance's contiguous: it reserves
    // them while it alone is being elaborated. Final once linked.
    std::vector<Location> location_pool_;
    std::deque<ZShape> shapes_; // one per distinct (num, den, T), bit for bit
    // One per instance, sized once: kept past linking only while some
    // quantity has no role and so still points there.
    std::vector<UnboundValues> unbound_;
    FixedArray<Instance> instances_; // one per card, sized from the netlist
    std::vector<Element> elements_;
    std::vector<end_computed_fn> hooks_{nullptr};
    SourceValues sources_;
    bool linked_ = false;

    // An unknown during elaboration, before x_ exists; a bound quantity
    // points at it.
    struct Staged {
        double value = 0.0;
        ac_complex ac{};
    };
    // Entries appended in blocks that never move, which grow with the
    // circuit: a few allocations for any number of entries.
    class StagedUnknowns {
      public:
        std::size_t size() const { return size_; }
        Staged &operator[](std::size_t i) {
            const std::size_t b = i < first_block ? 0 : std::bit_width(i / first_block);
            const std::size_t start = b == 0 ? 0 : first_block << (b - 1);
            return blocks_[b][i - start];
        }
        void push_back() {
            // Block b holds entries [first_block << (b - 1), first_block << b).
            if (size_ == capacity_) {
                const std::size_t size = size_ == 0 ? first_block : size_;
                blocks_.push_back(std::make_unique<Staged[]>(size));
                capacity_ += size;
            }
            ++size_;
        }
        void clear() {
            blocks_.clear();
            size_ = capacity_ = 0;
        }

      private:
        static constexpr std::size_t first_block = 1024;
        std::vector<std::unique_ptr<Staged[]>> blocks_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };
    StagedUnknowns staging_;
    std::size_t instance_unknowns_ = 0; // the instances' states; the elements' unknowns follow
    std::size_t transfer_unknowns_ = 0; // where the transfers' DC unknowns start
    bool dc_view_ = false;
    std::vector<int> bound_quantity_; // per instance state: the quantity bound to it, or -1
    std::vector<double> x_;
    std::vector<ac_complex> x_ac_;
    std::vector<double> residual_;
    std::vector<std::complex<double>> residual_ac_;
    std::complex<double> *residual_ac_target_ = nullptr;
    std::size_t residual_ac_stride_ = 1;

    // Per node: the unknown whose value it is (>= 0), -1 for ground or no
    // driver, or -2 - s for source s.
    std::vector<int> node_place_;
    double ground_ = 0.0;
    ac_complex ground_ac_{};
};

} // namespace tolvan
