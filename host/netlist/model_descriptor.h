// What a model module's binding record does not say: its name, its
// generics with their defaults, the shape of its quantity records and the
// instance parameters that configure the host's z-domain transfer. Read
// from the descriptor NAME.json installed beside the module.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct ModelDescriptor {
    // One end of a generic's range of values.
    struct Bound {
        double value = 0.0;
        bool inclusive = true;
    };
    struct Generic {
        std::string name; // as written in netlists, case-insensitive
        double default_value = 0.0;
        // The values the model accepts: none means unbounded; `exclude`
        // lists values inside the range that it refuses.
        std::optional<Bound> low = std::nullopt, high = std::nullopt;
        std::vector<double> exclude = {};
    };
    std::string name;              // the model's name: the module file's stem
    std::vector<Generic> generics; // in the order of the record's generic table
    int quantity_count = 3;
    int input = 0;  // the quantity read from the input node
    int output = 1; // the quantity bound to the instance's state
    int z = 2;      // the z-domain quantity the host's transfer serves
    std::string numerator = "NUM", denominator = "DEN", period = "T";
};

// Whether `value` lies in the generic's range and is not excluded.
bool in_range(const ModelDescriptor::Generic &generic, double value);
// The range as the Verilog-A source writes it: "(0:inf)", "[1:10] exclude 5".
std::string range_text(const ModelDescriptor::Generic &generic);

// KORVEL's descriptor, for a binding record already in the process.
const ModelDescriptor &korvel_descriptor();

// The descriptor path of the module at `module_path`: beside it, its stem
// with ".json".
std::string descriptor_path(const std::string &module_path);

// Reads and checks the descriptor at `path`, which must name the model
// `name`. Errors are InputError "tolvan: LABEL: ...".
ModelDescriptor read_descriptor(const std::string &path, const std::string &name,
                                const std::string &label);

// Parses descriptor text; `where` names it in messages.
ModelDescriptor parse_descriptor(const std::string &text, const std::string &name,
                                 const std::string &where);

} // namespace tolvan
