/*
 * Turns a model's JSON descriptor into a ModelDescriptor, checking it on the way. descriptor_path
 * derives the file's path from the module's, read_descriptor loads that file within a size limit,
 * and parse_descriptor walks the JSON top down and fills the result. What these checks refuse ends
 * as an InputError, in parsing through a Reader that puts the file's label in front of the
 * message. in_range and range_text work on a finished Generic; the parser uses them itself to test
 * a generic's default. korvel_descriptor needs no file: its values are set in code.
 */
#include "host/netlist/model_descriptor.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/text/errors.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

using nlohmann::json;

// A descriptor lists a model's generics and quantities, a few kilobytes for
// the largest: a file far beyond that is not one, and is not read whole.
constexpr std::uintmax_t max_descriptor_bytes = 1024 * 1024;

// The most quantities one instance may have: far above a real model's.
const int max_quantities = 1024;

// Holds the message prefix for one descriptor and the lookups that fail with it. The lookups test
// a value's JSON type before get<>(), because a mismatch there would throw nlohmann's own
// exception instead of InputError.
class Reader {
  public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    // Being [[noreturn]], it lets callers go on to use a value right after the check that guards
    // it.
    [[noreturn]] void fail(const std::string &message) const {
        throw InputError(where_ + ": " + message);
    }

    // `what` is the subject of the message, as in "a generic has no "name"". The reference points
    // into `object`, so the parsed tree must outlive its use.
    const json &member(const json &object, const char *key, const std::string &what) const {
        const auto found = object.find(key);
        if (found == object.end()) {
            fail(what + " has no \"" + key + "\"");
        }
        return *found;
    }

    std::string name(const json &value, const std::string &what) const {
        if (!value.is_string() || !is_name(value.get<std::string>())) {
            fail(what + " must be a parameter name (a letter or _, then letters, digits, _)");
        }
        return value.get<std::string>();
    }

    // An index into `count` quantities: with count 5, 0 to 4 pass and 5 fails. The range is tested
    // as long long, so a large number is refused before the narrowing to int could wrap it into
    // range. `count` itself must have been checked already.
    int index(const json &object, const char *key, int count) const {
        const json &value = member(object, key, "\"quantities\"");
        if (!value.is_number_integer() || value.get<long long>() < 0 ||
            value.get<long long>() >= count) {
            fail("\"quantities\".\"" + std::string(key) + "\" must be a quantity index, 0 to " +
                 std::to_string(count - 1));
        }
        return value.get<int>();
    }

  private:
    std::string where_;
};

// A generic's "range" {"low", "low_inclusive", "high", "high_inclusive"}
// (each end optional, inclusive unless said otherwise) and "exclude" [...].
void read_range(const Reader &r, const json &g, ModelDescriptor::Generic &generic) {
    const std::string what = "generic " + generic.name + ": ";
    if (const auto range = g.find("range"); range != g.end()) {
        if (!range->is_object()) {
            r.fail(what + "\"range\" must be an object {\"low\", \"high\"}");
        }
        // An absent key gives an empty optional, meaning no limit at that end. The inclusive flag
        // is looked at only when its bound is present.
        auto bound = [&](const char *key, const char *inclusive) {
            std::optional<ModelDescriptor::Bound> b;
            if (const auto value = range->find(key); value != range->end()) {
                if (!value->is_number()) {
                    r.fail(what + "\"" + key + "\" must be a number");
                }
                b = ModelDescriptor::Bound{value->get<double>(), true};
                if (const auto flag = range->find(inclusive); flag != range->end()) {
                    if (!flag->is_boolean()) {
                        r.fail(what + "\"" + inclusive + "\" must be true or false");
                    }
                    b->inclusive = flag->get<bool>();
                }
            }
            return b;
        };
        generic.low = bound("low", "low_inclusive");
        generic.high = bound("high", "high_inclusive");
    }
    if (const auto exclude = g.find("exclude"); exclude != g.end()) {
        if (!exclude->is_array()) {
            r.fail(what + "\"exclude\" must be an array of numbers");
        }
        for (const json &value : *exclude) {
            if (!value.is_number()) {
                r.fail(what + "\"exclude\" must be an array of numbers");
            }
            generic.exclude.push_back(value.get<double>());
        }
    }
    // Must come after both bounds and the exclusions are stored, since in_range reads them from
    // `generic`; the caller has set the name and default before. This also refuses a range that
    // nothing can satisfy: with low 2 and high 1, no default passes.
    if (!in_range(generic, generic.default_value)) {
        r.fail(what + "its default " + format_double(generic.default_value) +
               " is not in its range " + range_text(generic));
    }
}

// The number that nlohmann-json's overflow message quotes ("... parsing
// '1e400'"), or "" when it quotes none.
std::string quoted_number(const std::string &message) {
    // Searches from the end: the last quote closes the number and the one before it opens it, so
    // "parsing '1e400'" gives 1e400. A quote at position 0 has no partner, and close - 1 would
    // wrap around there.
    const std::size_t close = message.rfind('\'');
    if (close == std::string::npos || close == 0) {
        return "";
    }
    const std::size_t open = message.rfind('\'', close - 1);
    return open == std::string::npos ? "" : message.substr(open + 1, close - open - 1);
}

} // namespace

// A missing bound does not limit. Exclusions match by exact equality of doubles, so a value that
// differs from an excluded one in its last bit is accepted.
bool in_range(const ModelDescriptor::Generic &generic, double value) {
    if (generic.low &&
        !(generic.low->inclusive ? value >= generic.low->value : value > generic.low->value)) {
        return false;
    }
    if (generic.high &&
        !(generic.high->inclusive ? value <= generic.high->value : value < generic.high->value)) {
        return false;
    }
    return std::find(generic.exclude.begin(), generic.exclude.end(), value) ==
           generic.exclude.end();
}

// Square brackets mark an inclusive end, round ones an exclusive or unlimited end. A low of 0,
// exclusive, with no high and 1 excluded reads like "(0:inf) exclude 1".
std::string range_text(const ModelDescriptor::Generic &generic) {
    std::string text =
        generic.low ? (generic.low->inclusive ? "[" : "(") + format_double(generic.low->value)
                    : std::string("(-inf");
    text += ":";
    text += generic.high
                ? format_double(generic.high->value) + (generic.high->inclusive ? "]" : ")")
                : std::string("inf)");
    for (double value : generic.exclude) {
        text += " exclude " + format_double(value);
    }
    return text;
}

// Built on the first call and shared by later ones, so the reference stays valid. Members not set
// here keep the defaults of ModelDescriptor.
const ModelDescriptor &korvel_descriptor() {
    static const ModelDescriptor descriptor = [] {
        ModelDescriptor d;
        d.name = "KORVEL";
        d.generics = {{"K", 1.0}};
        return d;
    }();
    return descriptor;
}

// Only the last extension is replaced: "models/amp.1.so" gives "models/amp.1.json". A path without
// an extension gets ".json" appended.
std::string descriptor_path(const std::string &module_path) {
    std::filesystem::path path(module_path);
    path.replace_extension(".json");
    return path.string();
}

ModelDescriptor parse_descriptor(const std::string &text, const std::string &name,
                                 const std::string &where) {
    const Reader r(where);
    json root;
    try {
        // A number too large for a double is reported by nlohmann as out_of_range, not
        // parse_error, so it needs a handler of its own to become an InputError.
        root = json::parse(text);
    } catch (const json::parse_error &error) {
        r.fail(std::string("not JSON: ") + error.what());
    } catch (const json::out_of_range &error) {
        r.fail("number " + quoted_number(error.what()) + " is beyond the range of a double");
    }
    if (!root.is_object()) {
        r.fail("the descriptor must be a JSON object");
    }
    ModelDescriptor d;
    d.name = r.name(r.member(root, "model", "the descriptor"), "\"model\"");
    // Letter case does not matter in the comparison; d.name keeps the descriptor's spelling.
    if (lower(d.name) != lower(name)) {
        r.fail("describes the model " + d.name + ", but the module's name is " + name);
    }
    const json &generics = r.member(root, "generics", "the descriptor");
    if (!generics.is_array()) {
        r.fail("\"generics\" must be an array of {\"name\", \"default\"}");
    }
    // File order is kept, because a generic's position is its index.
    for (const json &g : generics) {
        if (!g.is_object()) {
            r.fail("\"generics\" must be an array of {\"name\", \"default\"}");
        }
        ModelDescriptor::Generic generic;
        generic.name = r.name(r.member(g, "name", "a generic"), "a generic's \"name\"");
        const json &value = r.member(g, "default", "generic " + generic.name);
        if (!value.is_number()) {
            r.fail("generic " + generic.name + ": \"default\" must be a number");
        }
        generic.default_value = value.get<double>();
        read_range(r, g, generic);
        d.generics.push_back(std::move(generic));
    }
    if (d.generics.empty()) {
        // The model reads its gain from generic 0 at every evaluation.
        r.fail("\"generics\" lists none; the model reads its gain from the first");
    }
    const json &quantities = r.member(root, "quantities", "the descriptor");
    if (!quantities.is_object()) {
        r.fail("\"quantities\" must be an object {\"count\", \"input\", \"output\", \"z\"}");
    }
    // At least 3, since input, output and z must be three different indices below the count. It is
    // read first because it bounds those three.
    const json &count = r.member(quantities, "count", "\"quantities\"");
    if (!count.is_number_integer() || count.get<long long>() < 3 ||
        count.get<long long>() > max_quantities) {
        r.fail("\"quantities\".\"count\" must be an integer, 3 to " +
               std::to_string(max_quantities));
    }
    d.quantity_count = count.get<int>();
    d.input = r.index(quantities, "input", d.quantity_count);
    d.output = r.index(quantities, "output", d.quantity_count);
    d.z = r.index(quantities, "z", d.quantity_count);
    if (d.input == d.output || d.input == d.z || d.output == d.z) {
        r.fail("\"quantities\": input, output and z must be three different quantities");
    }
    const json &transfer = r.member(root, "transfer", "the descriptor");
    if (!transfer.is_object()) {
        r.fail("\"transfer\" must be an object {\"numerator\", \"denominator\", \"period\"}");
    }
    d.numerator = r.name(r.member(transfer, "numerator", "\"transfer\""), "\"numerator\"");
    d.denominator = r.name(r.member(transfer, "denominator", "\"transfer\""), "\"denominator\"");
    d.period = r.name(r.member(transfer, "period", "\"transfer\""), "\"period\"");
    // The transfer names and the generics share one namespace, compared without regard to case: a
    // numerator "num" and a generic "Num" both become "num" and clash.
    std::vector<std::string> names = {lower(d.numerator), lower(d.denominator), lower(d.period)};
    for (const ModelDescriptor::Generic &g : d.generics) {
        names.push_back(lower(g.name));
    }
    // Looks for names[i] among the entries before it only, so a name never matches itself and the
    // second occurrence is the one reported.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i)) {
            r.fail("the parameter name " + names[i] + " is given twice");
        }
    }
    return d;
}

ModelDescriptor read_descriptor(const std::string &path, const std::string &name,
                                const std::string &label) {
    std::error_code error;
    // The error_code overload returns false instead of throwing when the path cannot be examined,
    // so that case gets this message too.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw InputError("tolvan: " + label + ": no model descriptor " + path +
                         " (the module's parameters and records are described there)");
    }
    // Checked before reading, so an oversized file is never loaded. If the size cannot be had, the
    // read below goes ahead regardless.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > max_descriptor_bytes) {
        throw InputError("tolvan: " + label + ": the model descriptor " + path + " is " +
                         std::to_string(size) + " bytes, more than " +
                         std::to_string(max_descriptor_bytes) + " (the most this host reads)");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open shows up here as a failed stream. An empty file passes with empty text, which
    // parse_descriptor then refuses as not JSON.
    if (!in && !in.eof()) {
        throw InputError("tolvan: " + label + ": cannot read the model descriptor " + path);
    }
    return parse_descriptor(text.str(), name, "tolvan: " + label + ": " + path);
}

} // namespace tolvan
