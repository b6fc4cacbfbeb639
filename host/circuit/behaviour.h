// The function of a behavioural (B) element, from its expression.
#pragma once

#include <functional>
#include <span>

#include "host/netlist/netlist.h"

namespace tolvan {

// The function y = f(inputs, time) of a B element.
std::function<double(std::span<const double> inputs, double time)>
behaviour(const ElementCard &card);

} // namespace tolvan
