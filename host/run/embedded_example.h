// The built-in example netlist (examples/lowpass_gain.cir), compiled in.
#pragma once

namespace tolvan {

extern const char *const embedded_example_text;
extern const char *const embedded_example_name;

} // namespace tolvan
