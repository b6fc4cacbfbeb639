/*
 * Ties the first word of a dot-card to the pass that handles it and to the function that does the
 * work. The table is built at compile time and never changes, so lookups share no mutable state.
 * In the first pass, define() looks up a word that starts with a dot, checks the row's pass and
 * subcircuit rule, then takes the handler out of the variant by its type. That last step relies on
 * pass and handler agreeing in each row, which is checked here during compilation.
 */
#include "host/netlist/commands.h"

#include <algorithm>
#include <array>

#include "host/netlist/reader.h"
#include "host/netlist/source.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

using enum Pass;
using enum InSubcircuit;

// Every dot-command: its name, the pass that reads it, what it does in a
// subcircuit's body, whether it is a command inside a .data block, and its
// handler. A name not here is an unknown command (the second pass says so).
// .lib is both a section (.lib NAME) and an inclusion (.lib FILE SECTION).
constexpr std::array commands = {
    Command{".include", Source, Acts, false, SourceHandler{include_card}},
    Command{".inc", Source, Acts, false, SourceHandler{include_card}},
    Command{".title", Source, Acts, false, SourceHandler{title_card}},
    Command{".control", Source, Acts, false, SourceHandler{control_card}},
    Command{".endc", Source, Acts, false, SourceHandler{control_card}},
    Command{".lib", Source, Acts, false, SourceHandler{lib_card}},
    Command{".endl", Source, Acts, false, SourceHandler{endl_card}},
    Command{".end", Source, Acts, false, SourceHandler{end_card}},
    Command{".hdl", Source, Acts, false, SourceHandler{hdl_card}},
    Command{".param", Definitions, Body, false, DefinitionHandler{param_top_card}},
    Command{".func", Definitions, Refused, false, DefinitionHandler{func_card}},
    Command{".model", Definitions, Acts, false, DefinitionHandler{model_card}},
    Command{".subckt", Definitions, Acts, false, DefinitionHandler{subckt_card}},
    Command{".ends", Definitions, Acts, false, DefinitionHandler{ends_card}},
    Command{".global", Definitions, Acts, false, DefinitionHandler{global_card}},
    Command{".data", Definitions, Refused, true, DefinitionHandler{data_card}},
    Command{".enddata", Definitions, Acts, true, DefinitionHandler{enddata_card}},
    Command{".op", Cards, Refused, false, CardHandler{op_card}},
    Command{".tran", Cards, Refused, false, CardHandler{tran_card}},
    Command{".ac", Cards, Refused, false, CardHandler{ac_card}},
    Command{".dc", Cards, Refused, false, CardHandler{dc_card}},
    Command{".print", Cards, Refused, false, CardHandler{print_card}},
    Command{".save", Cards, Refused, false, CardHandler{print_card}},
    Command{".plot", Cards, Refused, false, CardHandler{print_card}},
    Command{".probe", Cards, Refused, false, CardHandler{print_card}},
    Command{".temp", Cards, Refused, false, CardHandler{temp_card}},
    Command{".options", Cards, Refused, false, CardHandler{options_card}},
    Command{".option", Cards, Refused, false, CardHandler{options_card}},
    Command{".ic", Cards, Refused, false, CardHandler{ic_card}},
    Command{".nodeset", Cards, Refused, false, CardHandler{nodeset_card}},
    Command{".step", Cards, Refused, false, CardHandler{step_card}},
    Command{".mc", Cards, Refused, false, CardHandler{mc_card}},
    Command{".fft", Cards, Refused, false, CardHandler{fft_card}},
    Command{".meas", Cards, Refused, false, CardHandler{measure_card}},
    Command{".measure", Cards, Refused, false, CardHandler{measure_card}},
};

// Pass and handler are written separately in a row, so they could disagree and still compile. A
// Definitions row holding a CardHandler would make std::get<DefinitionHandler> in define() throw
// std::bad_variant_access at run time; this stops the build instead.
static_assert(std::all_of(commands.begin(), commands.end(),
                          [](const Command &c) {
                              // Both sides count from 0: .op has pass Cards, value 2, and
                              // CardHandler is alternative 2. Reordering either Pass or the
                              // variant's alternatives alone breaks this match.
                              return c.handler.index() == static_cast<std::size_t>(c.pass);
                          }),
              "a command's handler is its pass's");

} // namespace

// The result points into the static table, so it stays valid for the whole run and the caller must
// not free it. The word keeps its leading dot, as the table's names do.
const Command *find_command(std::string_view word) {
    // The scan stops at the first match, so a second row with the same name would never be
    // reached.
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command &c) { return lower_equals(word, c.name); });
    // The end test comes first because end() must not be dereferenced; &* turns the iterator into
    // a plain pointer.
    return found == commands.end() ? nullptr : &*found;
}

} // namespace tolvan::reader
