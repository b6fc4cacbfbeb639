/*
 * Turns a linked circuit into compressed columns and into tables that lead from each reserved
 * location, element entry and transfer row to the index of a stored value. each_entry walks the
 * circuit, build_csc runs that walk twice to lay out the columns, and the constructor then finds
 * the slots by binary search in them. Where a triangular order exists the columns are let go while
 * the slots and the entry count stay, and columns() builds them again on demand.
 */
#include "host/solve/pattern.h"

#include <algorithm>
#include <span>

#include "host/os/huge_pages.h"

namespace tolvan {

Pattern::Pattern(const Circuit &circuit, bool dc) : circuit_(circuit), dc_(dc) {
    const int n = static_cast<int>(circuit.unknown_count(dc));
    build_csc(n);
    const int *outer = outer_.data();
    const int *inner = inner_.data();
    // lower_bound gives the first row not below the wanted one, so the entry asked for must be one
    // that each_entry emitted.
    auto slot_of = [&](int row, int column) {
        const int *begin = inner + outer[column];
        const int *end = inner + outer[column + 1];
        return static_cast<int>(std::lower_bound(begin, end, row) - inner);
    };
    element_slots_.reserve(circuit.elements().size());
    for (const Element &element : circuit.elements()) {
        const int u = static_cast<int>(element.unknown);
        // The element's own entry goes first and an input without an unknown keeps its place as
        // -1, so entry k + 1 belongs to input k: inputs (4, -1) give three slots, the last of them
        // -1.
        std::vector<int> s = {slot_of(u, u)};
        for (int column : element.input_unknowns) {
            s.push_back(column >= 0 ? slot_of(u, column) : -1);
        }
        element_slots_.push_back(std::move(s));
    }
    if (dc) {
        for (const Instance &instance : circuit) {
            if (instance.z_unknown >= 0) {
                const int column = circuit.node_unknown(circuit.card(instance).input_node);
                // Pushed in instance order, while transfer_slot indexes by z_unknown less the
                // first transfer unknown: the two agree as long as the z unknowns are numbered
                // consecutively in this order.
                transfer_slots_.push_back(column < 0 ? -1 : slot_of(instance.z_unknown, column));
            }
        }
    }
    // The order and the count are taken while the columns are still there; nonzeros_ serves in
    // place of inner_.size() afterwards.
    triangular_ = Triangular::of(n, outer_, inner_);
    nonzeros_ = inner_.size();
    std::size_t location_count = 0;
    for (const Instance &instance : circuit) {
        location_count += instance.location_count;
    }
    reserve_on_huge_pages(slots_, location_count);
    for (const Instance &instance : circuit) {
        const std::size_t end = instance.first_location + instance.location_count;
        if (slots_.size() < end) {
            slots_.resize(end, -1);
        }
        const std::span<const Location> locations = circuit.locations(instance);
        for (std::size_t l = 0; l < locations.size(); ++l) {
            const int column = circuit.column(instance, locations[l], dc);
            slots_[instance.first_location + l] =
                column < 0 ? -1 : slot_of(circuit.row(instance, locations[l]), column);
        }
    }
    if (!triangular_.empty()) {
        // Substitution reads the slots alone; KLU, should a point need it,
        // gets the columns back.
        std::vector<int>().swap(outer_);
        std::vector<int>().swap(inner_);
    }
}

// outer_ and inner_ are copied empty when `like` has let them go; columns() then builds them from
// this object's own circuit.
Pattern::Pattern(const Circuit &circuit, const Pattern &like)
    : circuit_(circuit), dc_(like.dc_), outer_(like.outer_), inner_(like.inner_),
      nonzeros_(like.nonzeros_), element_slots_(like.element_slots_),
      transfer_slots_(like.transfer_slots_), triangular_(like.triangular_) {
    reserve_on_huge_pages(slots_, like.slots_.size());
    slots_.assign(like.slots_.begin(), like.slots_.end());
}

// An empty outer_ marks released columns: a built one has n + 1 entries, so at least one even
// without unknowns.
void Pattern::columns() {
    if (outer_.empty()) {
        build_csc(static_cast<int>(circuit_.unknown_count(dc_)));
    }
}

// A pair is emitted again for each location or element that shares it; build_csc drops the
// repeats. Two walks must yield the same entries, since the first sizes what the second fills.
template <typename Add>
void Pattern::each_entry(Add add) const {
    for (const Instance &instance : circuit_) {
        for (const Location &loc : circuit_.locations(instance)) {
            if (const int column = circuit_.column(instance, loc, dc_); column >= 0) {
                add(circuit_.row(instance, loc), column);
            }
        }
    }
    for (const Element &element : circuit_.elements()) {
        const int u = static_cast<int>(element.unknown);
        add(u, u);
        for (int column : element.input_unknowns) {
            if (column >= 0) {
                add(u, column);
            }
        }
    }
    if (dc_) {
        for (const Instance &instance : circuit_) {
            const int column = circuit_.node_unknown(circuit_.card(instance).input_node);
            if (instance.z_unknown >= 0 && column >= 0) {
                add(instance.z_unknown, column);
            }
        }
    }
}

// The compressed columns, rows sorted and without repeats, written in
// place: counted, placed, then each column sorted and compacted.
void Pattern::build_csc(int n) {
    std::vector<int> start(static_cast<std::size_t>(n) + 1, 0);
    // Counted one place up, so that the running sum leaves each column's beginning at its own
    // index: columns of 3 and 1 entries count as (0, 3, 1) and sum to (0, 3, 4).
    each_entry([&](int, int column) { ++start[static_cast<std::size_t>(column) + 1]; });
    for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
        start[c + 1] += start[c];
    }
    std::vector<int> rows(static_cast<std::size_t>(start.back()));
    {
        // A moving copy of the beginnings, because start itself must still delimit the columns
        // below.
        std::vector<int> next(start.begin(), start.end() - 1);
        each_entry([&](int row, int column) {
            rows[static_cast<std::size_t>(next[static_cast<std::size_t>(column)]++)] = row;
        });
    }
    int kept = 0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
        const auto begin = rows.begin() + start[c];
        const auto end = rows.begin() + start[c + 1];
        std::sort(begin, end);
        const auto last = std::unique(begin, end);
        // Overwritten after begin and end were read, while start[c + 1] keeps its old offset for
        // the next round. With rows 2, 0, 2 in column 0 and row 1 in column 1, start goes from (0,
        // 3, 4) to (0, 2, 3) and the rows become 0, 2, 1.
        start[c] = kept;
        kept = static_cast<int>(std::copy(begin, last, rows.begin() + kept) - rows.begin());
    }
    start[static_cast<std::size_t>(n)] = kept;
    rows.resize(static_cast<std::size_t>(kept));
    rows.shrink_to_fit();
    outer_ = std::move(start);
    inner_ = std::move(rows);
}

} // namespace tolvan
