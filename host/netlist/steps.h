// The runs a netlist's .step cards make: every combination of their values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/netlist/netlist.h"

namespace tolvan {

// One run's overrides: NAME or MODEL:PARAM -> value, for ParseOptions.
using StepPoint = std::vector<std::pair<std::string, double>>;

// The values of one Lin, Dec, Oct or List card (a Data card's are its
// table's rows). Lin: start, start + increment, ... up to stop, a last
// point within 1e-9 of an increment of stop counting as stop; Dec, Oct:
// `points` per decade or octave from start, as .ac dec and oct space them.
// More than step_limit values is an InputError naming the card's line and
// `command` (.step, or .dc for a swept source's values).
std::vector<double> step_values(const Netlist &netlist, const StepCard &card,
                                const char *command = ".step");

// Every combination of the .step cards' values, the first card varying
// fastest; each point sets the parameters of every card, in card order (a
// Data card's row sets all its table's parameters). Without .step cards,
// one empty point. More than step_limit points is an InputError naming the
// line of the card that passes the limit; with .mc, more than step_limit
// points times its runs, naming the .mc line.
std::vector<StepPoint> step_points(const Netlist &netlist);

} // namespace tolvan
