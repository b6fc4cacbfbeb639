// The measures of one step (.meas cards): each as the step's netlist read
// it, its signals taken from the step's results, PARAM from the measures
// before it.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/output/measure.h"
#include "host/output/output.h"

namespace tolvan {

// Every measure of `netlist` in card order, appended to `measures` as each
// is taken (empty: it could not be), and printed on `out` unless `quiet`.
// One that fails says why, there and on `diagnostics`, after `step` ("" or
// "step 2 (k=1): ").
void take_measures(const Netlist &netlist, const Results &results,
                   std::vector<std::optional<double>> &measures, std::ostream &out,
                   std::ostream &diagnostics, const std::string &step, bool quiet);

} // namespace tolvan
