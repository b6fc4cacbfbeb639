// The measures of one step (.meas cards): each read against the step's
// netlist, its signals taken from the step's results, PARAM from the measures
// before it.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/output/measure.h"
#include "host/output/output.h"

namespace tolvan {

bool is_param_measure(const MeasureCard &card);

// A measure card read against the netlist: its words with each {...}
// expression (which the words may have split at its parentheses) as its
// value, its nodes found and printed (their columns in the results appended
// to `columns`, when given). Errors read FILE:LINE: .meas NAME: ...
MeasureSpec measure_spec(const Netlist &netlist, const MeasureCard &card,
                         std::vector<std::size_t> *columns = nullptr);

// Every measure of `netlist` in card order, appended to `measures` as each
// is taken (empty: it could not be), and printed on `out` unless `quiet`.
void take_measures(const Netlist &netlist, const Results &results,
                   std::vector<std::optional<double>> &measures, std::ostream &out, bool quiet);

} // namespace tolvan
