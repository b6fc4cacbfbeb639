/*
 * Ties the netlist's instances to the records the models read, and gathers the solver's unknowns
 * into one real and one complex vector. The constructor sizes the record pools; during elaboration
 * add_states, bind_output and add_location fill staging tables; link() then moves the staged
 * states into x_ and x_ac_, checks the instances and points their inputs at the nodes that drive
 * them. From then on records hold plain addresses into x_, x_ac_, the sources and the ground, so
 * none of these may be reallocated. A linked circuit can be copied, which translates each such
 * address into the copy's own storage.
 */
#include "host/circuit/circuit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "host/os/huge_pages.h"
#include "host/os/system.h"
#include "host/text/errors.h"

namespace tolvan {

// The spans are this instance's slices of the circuit's pools. The record keeps raw pointers into
// them, so the pools must have their final size before the first instance is built.
Instance::Instance(const InstanceCard &card, const ModelDescriptor &model, int index,
                   std::span<generic_record> generic_records,
                   std::span<generic_record *> generic_table,
                   std::span<quantity_record> quantity_records,
                   std::span<quantity_record *> quantity_table, ZShape &shape,
                   UnboundValues &unbound)
    : quantities(quantity_records.data()), transfer(shape), name(card.name), object_index(index),
      model(card.model), quantity_count(static_cast<std::int16_t>(quantity_records.size())),
      input_index(static_cast<std::int16_t>(model.input)),
      output_index(static_cast<std::int16_t>(model.output)),
      z_index(static_cast<std::int16_t>(model.z)) {
    for (std::size_t g = 0; g < generic_records.size(); ++g) {
        generic_records[g].value = card.generics()[g];
        generic_table[g] = &generic_records[g];
    }
    // Until elaboration links them, the ports (and every quantity without a
    // role) point at host-owned zeros.
    for (std::size_t q = 0; q < quantity_records.size(); ++q) {
        quantities[q] = quantity_record{};
        // The address matters as well as the zero it holds: check_elaborated recognises an output
        // that was never bound by its still pointing here.
        quantities[q].value = &unbound.value;
        quantities[q].ac_value = &unbound.ac;
        quantity_table[q] = &quantities[q];
    }
    // These point into the instance itself, so an Instance that moved in memory would leave its z
    // quantity pointing at the old place.
    z_quantity().value = &z;
    z_quantity().ac_value = &z_ac;
    z_quantity().ztf = &transfer;
    z_quantity().ac_transfer = ac_complex{0.0, 0.0};
    record.generics = generic_table.empty() ? nullptr : generic_table.data();
    record.quantities = quantity_table.data();
}

// Copies the plain fields and redirects the record to the new tables. The pointers inside the
// quantities, z's included, still lead into the source circuit until Circuit's copy constructor
// translates them.
Instance::Instance(const Instance &from, std::span<generic_record *> generic_table,
                   std::span<quantity_record> quantity_records,
                   std::span<quantity_record *> quantity_table, ZShape &shape)
    : record(from.record), quantities(quantity_records.data()), z(from.z), z_ac(from.z_ac),
      transfer(shape), name(from.name), object_index(from.object_index), model(from.model),
      first_unknown(from.first_unknown), z_unknown(from.z_unknown),
      first_location(from.first_location), location_count(from.location_count),
      state_count(from.state_count), quantity_count(from.quantity_count),
      input_index(from.input_index), output_index(from.output_index), z_index(from.z_index),
      transfer_ready(from.transfer_ready), hook(from.hook) {
    record.generics = generic_table.empty() ? nullptr : generic_table.data();
    record.quantities = quantity_table.data();
}

Circuit::Circuit(const Netlist &netlist)
    : netlist_(netlist), instances_(netlist.instances.size()), sources_(netlist.sources) {
    // A first pass only counts, so that each pool gets its full size at once; growing one later
    // would invalidate the addresses that earlier instances took.
    std::size_t generic_count = 0;
    std::size_t quantity_count = 0;
    for (const InstanceCard &card : netlist.instances) {
        const ModelDescriptor &model = netlist.models[static_cast<std::size_t>(card.model)];
        generic_count += model.generics.size();
        quantity_count += static_cast<std::size_t>(model.quantity_count);
    }
    assign_on_huge_pages(generic_pool_, generic_count);
    assign_on_huge_pages(generic_table_pool_, generic_count);
    assign_on_huge_pages(quantity_pool_, quantity_count);
    assign_on_huge_pages(quantity_table_pool_, quantity_count);
    unbound_.resize(netlist.instances.size());
    // Most models ask for a state or two per instance: the tables of states
    // then grow at most once or twice.
    bound_quantity_.reserve(netlist.instances.size());
    std::size_t g = 0;
    std::size_t q = 0;
    // Object indices count from 1, so an instance's position in unbound_ is its object_index - 1.
    int index = 1;
    // Shapes by the bytes of their coefficients and period: equal bits
    // share one, so that each is evaluated once per frequency.
    std::unordered_map<std::string, ZShape *> shape_of;
    std::string key;
    // The netlist keeps alike values once: a card with its predecessor's
    // values has its shape, found without the key.
    const InstanceValues *last_values = nullptr;
    ZShape *shape = nullptr;
    for (const InstanceCard &card : netlist.instances) {
        if (card.values != last_values) {
            key.clear();
            // The count goes before the values so that the boundary between numerator and
            // denominator is part of the key: {1, 2} over {3} and {1} over {2, 3} hold the same
            // numbers in the same order but get different keys.
            const auto append = [&key](const double *values, std::size_t count) {
                const std::size_t at = key.size();
                key.resize(at + sizeof(std::size_t) + count * sizeof(double));
                std::memcpy(key.data() + at, &count, sizeof(std::size_t));
                if (count > 0) {
                    std::memcpy(key.data() + at + sizeof(std::size_t), values,
                                count * sizeof(double));
                }
            };
            const double period = card.period();
            append(card.num().values().data(), card.num().size());
            append(card.den().values().data(), card.den().size());
            append(&period, 1);
            // operator[] creates a null pointer for an unseen key, and null is what marks a shape
            // still to be built. The reference then stores the new shape for later cards.
            ZShape *&found = shape_of[key];
            if (found == nullptr) {
                // shape_of and the instances keep this address, so shapes_ must be a container
                // that leaves its elements in place as it grows.
                found = &shapes_.emplace_back(card.num(), card.den(), card.period());
            }
            shape = found;
            last_values = card.values;
        }
        const ModelDescriptor &model = netlist.models[static_cast<std::size_t>(card.model)];
        const std::size_t generics = model.generics.size();
        const std::size_t quantities = static_cast<std::size_t>(model.quantity_count);
        instances_.emplace_back(card, model, index++, std::span(generic_pool_).subspan(g, generics),
                                std::span(generic_table_pool_).subspan(g, generics),
                                std::span(quantity_pool_).subspan(q, quantities),
                                std::span(quantity_table_pool_).subspan(q, quantities), *shape,
                                unbound_[instances_.size()]);
        g += generics;
        q += quantities;
    }
    elements_.reserve(netlist.elements.size());
    for (const ElementCard &card : netlist.elements) {
        elements_.emplace_back(card);
    }
}

namespace {

// Where `p` lies in `to` when it points into the bytes of `from`, which
// `to` copies; null otherwise.
template <typename P, typename From, typename To>
P *moved(const P *p, const From &from, To &to) {
    // Compared as integers, because ordering pointers into unrelated arrays is unspecified. The
    // offset is kept in bytes, so a pointer to a member within an entry reaches the same member in
    // the copy. If `from` holds three doubles from address 1000, 1016 gives offset 16, the third
    // entry, while 1024 is past the end and gives null.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(std::data(from));
    const std::size_t bytes = std::size(from) * sizeof(*std::data(from));
    if (p == nullptr || at < begin || at - begin >= bytes) {
        return nullptr;
    }
    return reinterpret_cast<P *>(reinterpret_cast<unsigned char *>(std::data(to)) + (at - begin));
}

} // namespace

// Bulk data is copied first, with its old pointers; the instance loop at the end then translates
// them one by one. A pointer that lies in none of the known places makes the copy throw, rather
// than share storage with the source.
Circuit::Circuit(const Circuit &linked, Copy)
    : netlist_(linked.netlist_), instances_(linked.instances_.size()), hooks_(linked.hooks_),
      sources_(linked.sources_), linked_(true), instance_unknowns_(linked.instance_unknowns_),
      transfer_unknowns_(linked.transfer_unknowns_), dc_view_(linked.dc_view_),
      node_place_(linked.node_place_), ground_(linked.ground_), ground_ac_(linked.ground_ac_) {
    // Before linking, bound outputs point into the staging area and x_ is not laid out yet, so
    // there would be nothing to translate their addresses to.
    if (!linked.linked_) {
        throw HostFault("tolvan: only a linked circuit is copied");
    }
    copy_on_huge_pages(generic_pool_, linked.generic_pool_);
    assign_on_huge_pages(generic_table_pool_, linked.generic_table_pool_.size());
    // The quantities' pointers are set below.
    copy_on_huge_pages(quantity_pool_, linked.quantity_pool_);
    assign_on_huge_pages(quantity_table_pool_, linked.quantity_table_pool_.size());
    // Instances refer to locations by index and count, not by address, so a plain copy is enough
    // here.
    location_pool_ = linked.location_pool_;
    // May be empty, since link() drops it when each quantity has a role; moved then finds nothing
    // in it and returns null.
    unbound_ = linked.unbound_;
    copy_on_huge_pages(x_, linked.x_);
    copy_on_huge_pages(x_ac_, linked.x_ac_);
    // Residuals take the source's sizes but not its contents. A vector that keep_residuals emptied
    // there stays empty here.
    assign_on_huge_pages(residual_, linked.residual_.size(), 0.0);
    assign_on_huge_pages(residual_ac_, linked.residual_ac_.size(), std::complex<double>(0.0, 0.0));
    // Maps each source shape to its counterpart, so instances that shared a shape share one in the
    // copy too, but never with the source circuit.
    std::unordered_map<const ZShape *, ZShape *> shape_of;
    for (const ZShape &shape : linked.shapes_) {
        shape_of[&shape] = &shapes_.emplace_back(shape.num(), shape.den(), shape.period());
    }
    for (const Element &from : linked.elements_) {
        // The card is the source's own; only the unknowns assigned by linking and the gains at the
        // operating point are carried over.
        Element &element = elements_.emplace_back(*from.card);
        element.unknown = from.unknown;
        element.input_unknowns = from.input_unknowns;
        element.ac_gain = from.ac_gain;
    }
    const auto fail = [](const Instance &instance) {
        throw HostFault("tolvan: " + instance.name +
                        ": a record points outside the host's own; the circuit cannot be copied");
    };
    // Where a value that lies in an unknown, a source or an unbound value
    // lies in the copy (real or AC alike); null for anywhere else.
    const auto in_copy = [this, &linked](auto *value, const auto &unknowns, auto &copy_unknowns,
                                         auto sources, auto copy_sources) {
        auto *found = moved(value, unknowns, copy_unknowns);
        if (found == nullptr) {
            found = moved(value, sources, copy_sources);
        }
        return found != nullptr ? found : moved(value, linked.unbound_, unbound_);
    };
    std::size_t g = 0;
    std::size_t q = 0;
    for (const Instance &from : linked.instances_) {
        const std::size_t generics =
            netlist_.models[static_cast<std::size_t>(from.model)].generics.size();
        const std::size_t quantities = static_cast<std::size_t>(from.quantity_count);
        // g and q assume that the instances took consecutive slices of the pools in netlist order.
        // A record whose table pointer disagrees was redirected, and its entries could not be
        // found by counting.
        if (from.record.quantities != &linked.quantity_table_pool_[q] ||
            (generics > 0 && from.record.generics != &linked.generic_table_pool_[g])) {
            fail(from);
        }
        Instance &instance =
            instances_.emplace_back(from, std::span(generic_table_pool_).subspan(g, generics),
                                    std::span(quantity_pool_).subspan(q, quantities),
                                    std::span(quantity_table_pool_).subspan(q, quantities),
                                    *shape_of.at(&from.transfer.shape()));
        for (std::size_t i = g; i < g + generics; ++i) {
            // Translated from the old entry rather than set to entry i of the pool, so a table
            // whose entries were rearranged keeps its arrangement.
            generic_table_pool_[i] =
                moved(linked.generic_table_pool_[i], linked.generic_pool_, generic_pool_);
            if (generic_table_pool_[i] == nullptr) {
                fail(from);
            }
        }
        for (std::size_t i = q; i < q + quantities; ++i) {
            quantity_table_pool_[i] =
                moved(linked.quantity_table_pool_[i], linked.quantity_pool_, quantity_pool_);
            const quantity_record &old = linked.quantity_pool_[i];
            quantity_record &copy = quantity_pool_[i];
            // Each value lies in the instance's own z, the ground, or one of
            // in_copy's places.
            copy.value = old.value == &from.z ? &instance.z
                         : old.value == &linked.ground_
                             ? &ground_
                             : in_copy(old.value, linked.x_, x_, linked.sources_.values(),
                                       sources_.values());
            copy.ac_value = old.ac_value == &from.z_ac ? &instance.z_ac
                            : old.ac_value == &linked.ground_ac_
                                ? &ground_ac_
                                : in_copy(old.ac_value, linked.x_ac_, x_ac_,
                                          linked.sources_.values_ac(), sources_.values_ac());
            // Null here means either that the old pointer was null, which is fine, or that it led
            // to some other transfer; the test below tells the two apart by looking at the old
            // pointer again.
            copy.ztf = old.ztf == &from.transfer ? &instance.transfer : nullptr;
            if (quantity_table_pool_[i] == nullptr || copy.value == nullptr ||
                copy.ac_value == nullptr || (old.ztf != nullptr && copy.ztf == nullptr)) {
                fail(from);
            }
        }
        g += generics;
        q += quantities;
    }
}

namespace {

// Room in `pool` for `more` entries: when it is full, room for as many
// entries per instance as the `done` instances took so far, for all
// `instances` (and at least twice as many as now), so that a circuit of
// alike instances grows each pool once.
template <typename T>
void make_room(std::vector<T> &pool, std::size_t more, std::size_t done, std::size_t instances) {
    // Example: 1000 instances with 2 states each and a capacity of 1000. The 501st needs 1002
    // entries, and 1002 / 501 = 2 per instance gives a projection of 2 * 1000 + 2 = 2002, so the
    // pool does not grow again. The division rounds down; when it gives 0, the need itself or the
    // doubled capacity decides.
    const std::size_t need = pool.size() + more;
    if (need <= pool.capacity()) {
        return;
    }
    const std::size_t projected = done == 0 ? need : need / done * instances + need / done;
    pool.reserve(std::max({need, 2 * pool.capacity(), projected}));
}

} // namespace

// Gives the instance a run of consecutive unknowns. Instances must come here in netlist order,
// because unknown_owner searches first_unknown as a sorted sequence, and once each, because a
// second call would replace the run recorded by the first.
void Circuit::add_states(Instance &instance, int count) {
    const std::size_t more = static_cast<std::size_t>(count);
    const std::size_t done = static_cast<std::size_t>(instance.object_index);
    make_room(bound_quantity_, more, done, instances_.size());
    instance.first_unknown = static_cast<int>(staging_.size());
    instance.state_count = static_cast<std::int16_t>(count);
    for (int s = 0; s < count; ++s) {
        // staging_ and bound_quantity_ grow together: entry u of both describes unknown u. The -1
        // says that no quantity is bound to the state.
        staging_.push_back();
        bound_quantity_.push_back(-1);
    }
}

// States count from 1. The output's pointers lead into the staging area only until place_unknowns
// moves them to x_ and x_ac_, so staged entries must keep their addresses while later instances
// add theirs.
void Circuit::bind_output(Instance &instance, int state, double start) {
    const std::size_t u = instance.unknown(state);
    bound_quantity_[u] = instance.output_index;
    Staged &staged = staging_[u];
    staged.value = start;
    instance.output_quantity().value = &staged.value;
    instance.output_quantity().ac_value = &staged.ac;
}

// An instance's locations are one slice, given by its first index and a count. It must add them
// all before another instance adds any, or the slice would take in the other's entries.
void Circuit::add_location(Instance &instance, const Location &location) {
    if (instance.location_count == 0) {
        instance.first_location = static_cast<std::uint32_t>(location_pool_.size());
    }
    make_room(location_pool_, 1, static_cast<std::size_t>(instance.object_index),
              instances_.size());
    location_pool_.push_back(location);
    ++instance.location_count;
}

// The order matters: connect takes addresses in x_, so place_unknowns has to finish first; both
// read bound_quantity_, and check_elaborated reads unbound_, so these are released only
// afterwards. Swapping with an empty vector gives the memory back, where clear() would keep the
// capacity.
void Circuit::link() {
    // The pools are final: what they grew by during elaboration goes.
    location_pool_.shrink_to_fit();
    place_unknowns();
    check_elaborated();
    connect();
    std::vector<int>().swap(bound_quantity_); // only linking reads it
    // Every quantity with a role is bound now; without a quantity lacking
    // one, nothing points at the unbound values any more.
    const bool roleless = std::any_of(instances_.begin(), instances_.end(), [](const Instance &i) {
        for (int q = 0; q < i.quantity_count; ++q) {
            if (q != i.input_index && q != i.output_index && q != i.z_index) {
                return true;
            }
        }
        return false;
    });
    // By now connect has pointed each input at its node, check_elaborated has made sure of the
    // outputs, and z has been the instance's own since construction.
    if (!roleless) {
        std::vector<UnboundValues>().swap(unbound_);
    }
    linked_ = true;
    // The staging's small blocks, freed above, lie between blocks in use.
    os::release_free_memory();
}

void Circuit::place_unknowns() {
    // The unknowns move from their staging place into one contiguous vector,
    // and every bound quantity follows them.
    reserve_on_huge_pages(x_, staging_.size() + elements_.size());
    reserve_on_huge_pages(x_ac_, staging_.size() + elements_.size());
    for (std::size_t u = 0; u < staging_.size(); ++u) {
        x_.push_back(staging_[u].value);
        x_ac_.push_back(staging_[u].ac);
    }
    // The layout is states, then element outputs, then transfer unknowns. With 3 states, 2
    // elements and 1 pole at one they take 0 to 2, 3 to 4 and 5, so instance_unknowns_ is 3 and
    // transfer_unknowns_ is 5. The name lookups below rely on these bounds.
    instance_unknowns_ = x_.size();
    staging_.clear();
    // Each element's output follows the instances' states.
    for (Element &element : elements_) {
        element.unknown = x_.size();
        x_.push_back(0.0);
        x_ac_.push_back(ac_complex{0.0, 0.0});
    }
    transfer_unknowns_ = x_.size();
    for (Instance &instance : instances_) {
        // With a pole at z = 1 the transfer has no finite gain at zero frequency, so z cannot be
        // computed from the input there and becomes an unknown itself.
        if (instance.transfer.pole_at_one()) {
            instance.z_unknown = static_cast<int>(x_.size());
            x_.push_back(0.0);
            x_ac_.push_back(ac_complex{0.0, 0.0});
        }
    }
    // The AC residuals come with the AC mode (keep_residuals).
    assign_on_huge_pages(residual_, x_.size(), 0.0);
    for (Instance &instance : instances_) {
        for (int s = 1; s <= instance.state_count; ++s) {
            // Staging order was kept, so an unknown's index is the same in bound_quantity_ and in
            // x_. States bound to no quantity hold -1 and are skipped.
            const int q = bound_quantity_[instance.unknown(s)];
            if (q >= 0) {
                instance.quantity(q).value = &x_[instance.unknown(s)];
                instance.quantity(q).ac_value = &x_ac_[instance.unknown(s)];
            }
        }
    }
}

// Runs after place_unknowns, which moves bound outputs to x_, and before link releases unbound_.
// The test is on the address, because a bound output may well have the value zero.
void Circuit::check_elaborated() const {
    for (const Instance &instance : instances_) {
        const UnboundValues &unbound =
            unbound_[static_cast<std::size_t>(instance.object_index - 1)];
        if (instance.output_quantity().value == &unbound.value) {
            throw HostFault(netlist_.where(card(instance).line,
                                           instance.name + ": the model bound no implicit state "
                                                           "to the output quantity "
                                                           "(orva_exchange_quantity_idx)"));
        }
        if (!instance.transfer_ready) {
            throw HostFault(netlist_.where(card(instance).line, instance.name +
                                                                    ": the model never called "
                                                                    "initialize_ztf_quantities"));
        }
    }
}

// node_place_ packs where a node's value lives into one int: 0 or more is an index into x_, -1 the
// ground, and -2 - k source k. Source 3 is stored as -5, and node_value_at gets it back as -2 -
// (-5) = 3.
void Circuit::connect() {
    node_place_.assign(netlist_.nodes.size(), -1);
    for (std::size_t n = 0; n < netlist_.nodes.size(); ++n) {
        const Node &node = netlist_.nodes[n];
        const std::size_t d = static_cast<std::size_t>(node.driver_index);
        if (node.driver == Node::Driver::Source) {
            node_place_[n] = -2 - node.driver_index;
        } else if (node.driver == Node::Driver::Element) {
            node_place_[n] = static_cast<int>(elements_[d].unknown);
        } else if (node.driver == Node::Driver::Instance) {
            const Instance &driver = instances_[d];
            for (int s = 1; s <= driver.state_count; ++s) {
                // If several states are bound to the output, the last one wins, as it does for the
                // pointers set in place_unknowns, so the node and the output quantity agree.
                if (bound_quantity_[driver.unknown(s)] == driver.output_index) {
                    node_place_[n] = static_cast<int>(driver.unknown(s));
                }
            }
        }
    }
    for (Element &element : elements_) {
        element.input_unknowns.clear();
        if (element.card->kind == ElementCard::Kind::Linear) {
            // A term's column: its node's unknown, or a floating source's.
            for (const ElementCard::Term &term : element.card->terms) {
                // A negative node marks a term that refers to a branch, whose column is the output
                // unknown of that element; place_unknowns has numbered all of them already.
                element.input_unknowns.push_back(
                    term.node >= 0 ? node_unknown(term.node)
                                   : static_cast<int>(
                                         elements_[static_cast<std::size_t>(term.branch)].unknown));
            }
            continue;
        }
        for (int node : element.card->inputs) {
            element.input_unknowns.push_back(node_unknown(node));
        }
        // One gain per input, zero until the element is linearised.
        element.ac_gain.assign(element.card->inputs.size(), 0.0);
    }
    for (Instance &instance : instances_) {
        // A separate loop, after node_place_ is complete, so that an input may be driven by an
        // instance that comes later in the netlist, as in a feedback loop.
        const int in = card(instance).input_node;
        // The model only reads through the input's pointers.
        instance.input_quantity().value = node_value_at(in);
        instance.input_quantity().ac_value = node_ac_at(in);
    }
}

// The pointer leads straight into x_, the sources or the ground, and lasts only as long as that
// storage is not reallocated.
double *Circuit::node_value_at(int node) {
    const int place = node_place_[static_cast<std::size_t>(node)];
    if (place >= 0) {
        return &x_[static_cast<std::size_t>(place)];
    }
    return place == -1 ? &ground_ : &sources_.value(static_cast<std::size_t>(-2 - place));
}

// Decodes the same place as node_value_at, so the real and the AC value of a node always belong to
// the same driver.
ac_complex *Circuit::node_ac_at(int node) {
    const int place = node_place_[static_cast<std::size_t>(node)];
    if (place >= 0) {
        return &x_ac_[static_cast<std::size_t>(place)];
    }
    return place == -1 ? &ground_ac_ : &sources_.value_ac(static_cast<std::size_t>(-2 - place));
}

// While the AC residuals are kept, residual_ is empty and this does nothing.
void Circuit::clear_residuals() {
    std::fill(residual_.begin(), residual_.end(), 0.0);
}

// Instances store a one-byte index into a table of distinct hooks, which leaves room for 256. A
// further distinct hook returns false and leaves the instance as it was, while a hook already in
// the table is still accepted.
bool Circuit::set_hook(Instance &instance, end_computed_fn hook) {
    auto place = std::find(hooks_.begin(), hooks_.end(), hook);
    if (place == hooks_.end()) {
        if (hooks_.size() > std::numeric_limits<std::uint8_t>::max()) {
            return false;
        }
        // insert returns an iterator into the storage as it is after growing; the old end iterator
        // would no longer be valid for the subtraction below.
        place = hooks_.insert(hooks_.end(), hook);
    }
    instance.hook = static_cast<std::uint8_t>(place - hooks_.begin());
    return true;
}

// Only one of the two residual vectors holds entries afterwards, so code for the other mode must
// not index its own until this is called again.
void Circuit::keep_residuals(bool ac) {
    // What goes is let go before what comes is allocated.
    if (ac) {
        std::vector<double>().swap(residual_);
        resize_on_huge_pages(residual_ac_, x_.size());
    } else {
        std::vector<std::complex<double>>().swap(residual_ac_);
        resize_on_huge_pages(residual_, x_.size());
    }
}

void Circuit::clear_residuals_ac() {
    std::fill(residual_ac_.begin(), residual_ac_.end(), std::complex<double>(0.0, 0.0));
}

// Only for unknowns below instance_unknowns_. With first states at 0, 2 and 5, unknown 4 finds the
// instance at 5 and steps back to the one at 2. The first instance starts at 0, so there is always
// one to step back to.
const Instance &Circuit::unknown_owner(std::size_t unknown) const {
    // The instances' states are placed in netlist order: the owner is the
    // last instance whose first state is at or before the unknown.
    const Instance *owner = std::upper_bound(
        instances_.begin(), instances_.end(), unknown, [](std::size_t u, const Instance &i) {
            return u < static_cast<std::size_t>(i.first_unknown);
        });
    return *(owner - 1);
}

// The unknown must be one that place_unknowns gave to a transfer: the search result is
// dereferenced without a test for the end.
const Instance &Circuit::transfer_owner(std::size_t unknown) const {
    return *std::find_if(instances_.begin(), instances_.end(), [unknown](const Instance &i) {
        return i.z_unknown == static_cast<int>(unknown);
    });
}

// Both ends of the layout are tested first; what remains is the elements' block, where the offset
// from instance_unknowns_ is the element's position.
std::string Circuit::owner_name(std::size_t unknown) const {
    if (unknown < instance_unknowns_) {
        return unknown_owner(unknown).name;
    }
    if (unknown >= transfer_unknowns_) {
        return transfer_owner(unknown).name;
    }
    return elements_[unknown - instance_unknowns_].card->name;
}

std::string Circuit::owner_node(std::size_t unknown) const {
    // The same three-way split as in owner_name, but each owner is reported by the node its output
    // drives.
    const int node = unknown < instance_unknowns_ ? card(unknown_owner(unknown)).output_node
                     : unknown >= transfer_unknowns_
                         ? card(transfer_owner(unknown)).output_node
                         : elements_[unknown - instance_unknowns_].card->output_node;
    return netlist_.nodes[static_cast<std::size_t>(node)].name;
}

std::vector<std::vector<int>> Circuit::loops() const {
    // Each node drives the output of every instance and element it is an
    // input of; a strongly connected set of nodes (Tarjan) is a loop.
    const std::size_t n = netlist_.nodes.size();
    std::vector<std::vector<std::size_t>> next(n);
    for (const InstanceCard &card : netlist_.instances) {
        next[static_cast<std::size_t>(card.input_node)].push_back(
            static_cast<std::size_t>(card.output_node));
    }
    for (const Element &element : elements_) {
        for (int input : element.card->inputs) {
            next[static_cast<std::size_t>(input)].push_back(
                static_cast<std::size_t>(element.card->output_node));
        }
    }
    // An index of -1 marks a node not yet visited. low is the smallest index known to be reachable
    // from a node within the current stack; a node whose low equals its own index is the root of a
    // component.
    std::vector<int> index(n, -1), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<std::size_t> stack;
    int counter = 0;
    std::vector<std::vector<int>> found;
    // Iterative, so that a long cascade cannot overflow the call stack.
    for (std::size_t root = 0; root < n; ++root) {
        if (index[root] >= 0) {
            continue;
        }
        // Each entry stands for one suspended call: the node and the next of its edges to follow.
        std::vector<std::pair<std::size_t, std::size_t>> work = {{root, 0}};
        index[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!work.empty()) {
            // v and edge are references into work, so the emplace_back below may leave them
            // dangling. The edge is therefore advanced before the push, and neither is used after
            // it.
            auto &[v, edge] = work.back();
            if (edge < next[v].size()) {
                const std::size_t w = next[v][edge++];
                if (index[w] < 0) {
                    index[w] = low[w] = counter++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    work.emplace_back(w, 0);
                } else if (on_stack[w]) {
                    // A visited node that has left the stack belongs to a finished component;
                    // letting it lower low would join two separate components.
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            // Copied because pop_back destroys the entry that v refers to.
            const std::size_t done = v;
            work.pop_back();
            if (!work.empty()) {
                // Passes the result to the node that led here, as a recursive version would do on
                // return.
                low[work.back().first] = std::min(low[work.back().first], low[done]);
            }
            // Example with edges 0 to 1, 1 to 2 and 2 to 1: node 2 lowers its low to 1 and passes
            // it to node 1, whose index is 1, so 2 and 1 are popped as a component. Node 0 then
            // forms one alone.
            if (low[done] == index[done]) {
                std::vector<int> component;
                std::size_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    component.push_back(static_cast<int>(w));
                } while (w != done);
                // A node outside any loop is also a component of one, so a single node counts only
                // if it drives itself.
                const bool self_loop =
                    std::find(next[done].begin(), next[done].end(), done) != next[done].end();
                if (component.size() > 1 || self_loop) {
                    std::sort(component.begin(), component.end());
                    found.push_back(std::move(component));
                }
            }
        }
    }
    // With the nodes sorted in each loop as well, the result does not depend on the order of the
    // search.
    std::sort(found.begin(), found.end());
    return found;
}

// Values come in the order of the card's inputs, the order that ac_gain follows too. The caller's
// vector is reused, so repeated calls need not allocate.
void Circuit::element_inputs(const Element &element, std::vector<double> &values) const {
    values.clear();
    for (int node : element.card->inputs) {
        values.push_back(node_value(node));
    }
}

void Circuit::element_inputs_ac(const Element &element, std::vector<ac_complex> &values) const {
    values.clear();
    for (int node : element.card->inputs) {
        values.push_back(node_ac(node));
    }
}

// A state's column is its unknown; the input's is the value of the node
// that drives it, which is an unknown's entry when the node has one.
double &Circuit::column_value(const Instance &instance, const Location &location) {
    if (const int c = column(instance, location); c >= 0) {
        return x_[static_cast<std::size_t>(c)];
    }
    // Without a column the value is a source's or the ground's, which other instances may read as
    // well: a change made through this reference reaches them until it is undone.
    return *node_value_at(card(instance).input_node);
}

// Takes the same choice as column_value, on the AC values.
ac_complex &Circuit::column_value_ac(const Instance &instance, const Location &location) {
    if (const int c = column(instance, location); c >= 0) {
        return x_ac_[static_cast<std::size_t>(c)];
    }
    return *node_ac_at(card(instance).input_node);
}

} // namespace tolvan
