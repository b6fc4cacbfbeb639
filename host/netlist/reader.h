// The state that one binding of a parsed netlist shares among the reader's
// units, and each unit's entry points. A binding reads the statements
// twice: the first pass (definitions.cpp) collects the definitions, which
// apply wherever they are written (.param, .model, .subckt), and the
// statements the second pass reads; the second reads the element and
// analysis cards, expanding each subcircuit instance in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/netlist/name_index.h"
#include "host/netlist/netlist.h"
#include "host/netlist/source.h"
#include "host/netlist/tokens.h"
#include "host/text/expression.h"

namespace tolvan::reader {

// A parameter: its value's text until first used, then its value.
struct Param {
    std::string text;
    int line = 0;
    Site site;         // of its value's first token
    bool busy = false; // being evaluated: a use now is a cycle
    bool evaluated = false;
    double value = 0.0;
};

// The parameters visible in a subcircuit instance or at the top: its own,
// then its parent's.
struct Scope {
    std::unordered_map<std::string, Param> params;
    Scope *parent = nullptr;
    std::string prefix; // the instance's, "x1." (lower-case); "" at the top
};

// NAME=value in a card: the name's token, the value's text and where it
// starts.
struct Assignment {
    const Token *name;
    std::string text;
    Site site;
};

// The parameters of a model instance or .model card, as far as given: each
// generic, in the model's order, and the transfer's.
struct ModelValues {
    std::vector<std::optional<double>> generics;
    std::optional<double> period;
    std::optional<NumberList> num, den; // kept by the netlist

    // Nothing given, for a model of `generic_count` generics; the room is
    // kept for the next instance.
    void clear(std::size_t generic_count) {
        generics.assign(generic_count, std::nullopt);
        period.reset();
        num.reset();
        den.reset();
    }
};

struct ModelDef {
    std::string name;
    int line = 0;
    std::string type; // the model, as written
    int type_line = 0;
    const ModelDescriptor *descriptor = nullptr; // once the definitions are read
    Statement tokens;
    std::optional<ModelValues> values; // once first used
    // A generic's or the period's name (lower-case) -> value.
    std::vector<std::pair<std::string, double>> overrides;
};

struct SubcktDef {
    std::string name;
    int line = 0;
    std::vector<std::string> ports;                    // lower-case
    std::vector<std::pair<std::string, Param>> params; // defaults, in order
    std::vector<Statement> body;
};

// What the second pass reads: a top-level statement, or a .data block's
// statements (from its .data card to its .enddata), by entry.
struct CardItem {
    std::size_t first = 0;
    std::size_t end = 0;
    bool data = false;
};

// What the first pass collects.
struct Definitions {
    Scope global;
    std::vector<std::string> global_order; // the global .param names, in netlist order
    std::unordered_map<std::string, ModelDef> models;
    std::vector<std::string> model_order; // .model cards, in netlist order
    std::unordered_map<std::string, SubcktDef> subckts;
    // .func cards by lower-case name; their other names are global
    // parameters.
    std::unordered_map<std::string, UserFunction> functions;
    std::vector<SubcktDef> defining; // .subckt cards open
    int data_line = 0;               // the open .data card, or 0
    std::size_t data_entry = 0;      // its entry
    std::size_t entry = 0;           // the entry being read
    std::vector<CardItem> items;
    std::size_t instance_lines = 0; // top-level X lines
    std::unordered_set<std::string>
        globals; // .global nodes, lower-case: the same in every subcircuit
};

// Where a statement is read: the top, or inside a subcircuit instance.
struct Context {
    std::string prefix; // "x1." for the instance X1's nodes and elements
    const std::unordered_map<std::string, int> *ports = nullptr; // port name -> outer node
    Scope *scope = nullptr;
    std::vector<std::string> expanding; // subcircuits being expanded, outermost first
    bool top() const { return ports == nullptr; }
};

// The nodes and element names of the netlist being built (nodes.cpp).
struct NodeTable {
    std::shared_ptr<NameStore> names = std::make_shared<NameStore>(); // the nodes' and instances'
    NameIndex index;                                                  // a name in any case -> node
    int last = 0;                                                     // the node named last
    NameIndex element_names;                          // a name in any case -> into elements_named
    std::vector<std::pair<Name, int>> elements_named; // each element's name and line
    NameStore element_keys;                           // the element names' bytes
    std::vector<std::pair<int, int>> uses;            // node, line: each needs a driver
};

// The numbers read last, by their text: alike lines write the same few
// numbers, each then read once. A short text only, its value as
// parse_spice_number gives it.
class NumberMemo {
  public:
    const double *find(std::string_view text) const {
        const Entry &e = entries_[slot(text)];
        return e.size == text.size() && e.size != 0 && std::memcmp(e.text, text.data(), e.size) == 0
                   ? &e.value
                   : nullptr;
    }
    void add(std::string_view text, double value) {
        if (text.empty() || text.size() > sizeof(Entry::text)) {
            return;
        }
        Entry &e = entries_[slot(text)];
        std::memcpy(e.text, text.data(), text.size());
        e.size = static_cast<unsigned char>(text.size());
        e.value = value;
    }

  private:
    struct Entry {
        char text[15] = {};
        unsigned char size = 0; // 0: empty
        double value = 0.0;
    };
    static std::size_t slot(std::string_view text) {
        if (text.empty()) {
            return 0;
        }
        const auto first = static_cast<unsigned char>(text.front());
        const auto last = static_cast<unsigned char>(text.back());
        return (text.size() * 7 + first * 3 + last) & 15;
    }
    std::array<Entry, 16> entries_{};
};

// The instances' values, each distinct list and record kept once
// (instance_cards.cpp).
struct ValueStore {
    std::shared_ptr<NumberLists> lists = std::make_shared<NumberLists>();
    HashIndex kept_lists;                                      // a list's bytes -> into lists
    std::array<const std::vector<double> *, 4> recent_lists{}; // the last kept, latest first
    std::shared_ptr<std::deque<InstanceValues>> records =
        std::make_shared<std::deque<InstanceValues>>();
    HashIndex kept_records; // a record's lists and period -> into records
    std::map<const ModelDescriptor *, int> model_slot;
    std::string last_model_key; // the last model an instance named as loaded
    const ModelDescriptor *last_model = nullptr;
    std::vector<double> generics_scratch; // an instance's generics, before they are kept
    ModelValues instance_values;          // an instance's values: its card's, then its own
    ModelValues own_values;               // the values an instance's line gives
    std::vector<double> list_scratch;     // the list model_values reads last
    NumberMemo numbers;                   // the lists' numbers read last
};

// What the analysis cards leave for the end of the second pass.
struct CardState {
    std::unordered_set<int> printed; // nodes already in print_nodes
    bool print_for_one = false;      // a .print names its analysis
    bool print_all = false;          // .save all: every node is printed
    std::vector<std::pair<Token, double>> initial;
    std::vector<std::pair<Token, double>> nodeset;
    std::vector<std::pair<int, Token>> probes; // i(name)'s node and the name, in first use
    // Per .fft card: its node as written and the values it gives, resolved
    // once the .tran card is known.
    struct FftGiven {
        Token node;
        std::optional<double> start, stop, freq, fmin, fmax;
    };
    std::vector<FftGiven> ffts;
};

// Without a catalog: KORVEL alone, with its own descriptor.
class BuiltinCatalog : public ModelCatalog {
  public:
    void load(const std::string &, const std::string &label) override;
    const ModelDescriptor *loaded(const std::string &name) override;
    const ModelDescriptor *find(const std::string &name) override { return loaded(name); }
    std::string names() override { return "KORVEL"; }
};

// The most parameters whose values wait on each other's (a names b, which
// names c, ...) and the most subcircuit instances nested in each other: far
// above any real netlist, and low enough that evaluating and expanding them,
// each level a call, never exhausts the stack.
constexpr std::size_t param_depth_limit = 256;
constexpr std::size_t subcircuit_depth_limit = 100;

// One binding: the netlist it builds and the tables it builds it with.
struct Reader {
    Reader(const ParsedNetlist &source, const ParseOptions &options);

    // "FILE:LINE: message"; the netlist's words that messages quote are
    // made printable.
    [[noreturn]] void fail(int line, const std::string &message) const;
    // "FILE: message", for what no line holds (an override).
    [[noreturn]] void fail_file(const std::string &message) const;
    std::string mention(int line) const { return netlist.line_name(line); }

    const ParsedNetlist &source;
    const ParseOptions &options;
    BuiltinCatalog builtin_catalog;
    ModelCatalog &catalog;
    Netlist netlist;
    Definitions defs;
    NodeTable nodes;
    ValueStore values;
    CardState cards;
    Context top;
    std::size_t evaluating = 0; // parameters being evaluated, each in the next's value
};

// --- Parameters and values (parameters.cpp) ------------------------------

// A .param name: a name that is not one of the expressions' own.
bool is_param_name(const std::string &name);
// A parameter's value text: the tokens from `i` up to the next NAME=, an
// expression without its braces.
std::string value_text(const Statement &t, std::size_t &i);
// name=value ... from t[i]: each name's token and its value's text.
std::vector<Assignment> assignments(Reader &r, const Statement &t, std::size_t i,
                                    const std::string &what);
// .param name=value ... into `scope`, each name appended to `order`.
void param_card(Reader &r, const Statement &t, Scope &scope, std::vector<std::string> *order);
double param_value(Reader &r, Param &p, Scope &owner, const std::string &name);
double lookup(Reader &r, Scope &scope, std::string_view name, int line, const std::string &what);
// The variates of the random calls in the text that starts at `site`.
VariateSource variates(Reader &r, const Scope &scope, Site site);
// The .func definitions, as an expression's names look them up.
std::function<const UserFunction *(std::string_view)> user_functions(Reader &r);
void func_card(Reader &r, const Statement &t);
// The value of a parameter's text or an expression field whose text starts
// at `site`; `line` is the line messages name.
double evaluate(Reader &r, const std::string &text, Scope &scope, int line, Site site,
                const std::string &what);
double number(Reader &r, const Token &token, const std::string &what);
// A numeric field: a number, or an expression in the context's scope.
double value(Reader &r, const Token &token, const std::string &what, const Context &c);
// The value at tokens[i], which must be there.
double value_at(Reader &r, const Statement &tokens, std::size_t i, const std::string &what,
                const Context &c);
// A value: a number, an expression, or a token written as a number whose
// value is out of range (so that the error says so instead of taking it for
// a keyword).
bool is_value(const Statement &tokens, std::size_t i);

// --- Nodes and names (nodes.cpp) ------------------------------------------

void check_node_name(Reader &r, const Token &token);
bool is_ground(const Token &token);
int node(Reader &r, const Token &token);
// A node as a statement in context `c` names it: ground, a port of the
// subcircuit, or a node of its own, `prefix` + name.
int node_in(Reader &r, const Token &token, const Context &c);
void drive(Reader &r, int node_id, Node::Driver driver, int index, const std::string &name,
           int line);
void use(Reader &r, int node_id, int line);
void unique_name(Reader &r, const std::string &name, int line);

// --- The first pass (definitions.cpp) -------------------------------------

void define(Reader &r, const Statement &t);
// .hdl FILE, in the file `includer`.
void load_module(Reader &r, const Statement &t, const std::string &includer);
// After the last statement: every definition complete, every model known,
// the overrides applied and the global parameters evaluated.
void end_definitions(Reader &r);
// The generic of `d` named `key` (lower-case), or -1.
int generic_index(const ModelDescriptor &d, const std::string &key);
void param_top_card(Reader &r, const Statement &t);
void model_card(Reader &r, const Statement &t);
void subckt_card(Reader &r, const Statement &t);
void ends_card(Reader &r, const Statement &t);
void global_card(Reader &r, const Statement &t);

// --- Element cards (element_cards.cpp, instance_cards.cpp) -----------------

// One statement of the second pass, or of a subcircuit's body.
void statement(Reader &r, const Statement &t, Context &c);
void source_card(Reader &r, const Statement &all, const Context &c);
void gain_card(Reader &r, const Statement &tokens, const Context &c);
void behavioural_card(Reader &r, const Statement &tokens, const Context &c);
void instance_card(Reader &r, const Statement &tokens, Context &c);

// --- The resistive network (device_cards.cpp) ------------------------------

void add_device(Reader &r, DeviceCard d);
void resistor_card(Reader &r, const Statement &tokens, const Context &c);
void transconductance_card(Reader &r, const Statement &tokens, const Context &c);
// C and L: refused, pointing at where KORVEL models run with them.
[[noreturn]] void refused_reactive_card(Reader &r, const Statement &tokens);
// The node that holds i(name), the current of a V source or E element,
// resolved by build_network.
int current_probe(Reader &r, const Token &name);
// After the last card: the rows of the network's nodes, floating sources
// and printed currents.
void build_network(Reader &r);

// --- Subcircuit expansion (subcircuits.cpp) --------------------------------

// The instance `tokens` of `def`, whose subcircuit is tokens[m - 1].
void expand(Reader &r, const Statement &tokens, std::size_t m, const SubcktDef &def, Context &c);

// --- Analysis cards (analysis_cards.cpp) -----------------------------------

void op_card(Reader &r, const Statement &t, const Context &c);
void tran_card(Reader &r, const Statement &t, const Context &c);
void ac_card(Reader &r, const Statement &t, const Context &c);
void dc_card(Reader &r, const Statement &t, const Context &c);
void print_card(Reader &r, const Statement &t, const Context &c);
void ic_card(Reader &r, const Statement &t, const Context &c);
void nodeset_card(Reader &r, const Statement &t, const Context &c);
void options_card(Reader &r, const Statement &t, const Context &c);
void temp_card(Reader &r, const Statement &t, const Context &c);
// After the second pass: the printed nodes and the initial conditions.
void finish_analysis_cards(Reader &r);

// --- Sweeps, .data and Monte Carlo (sweep_cards.cpp) -----------------------

// The overrides of a run, before any global parameter is evaluated.
void apply_overrides(Reader &r);
void data_card(Reader &r, const Statement &t);
void enddata_card(Reader &r, const Statement &t);
// A .data block's statements, from its .data card, as one.
void data_table(Reader &r, const Statement &t);
// A swept parameter (.step, .data, .dc param): NAME or MODEL:PARAM, which
// must exist; lower-case. `card` begins the message that says it does not.
std::string sweep_param(Reader &r, const Token &token, const std::string &card);
void step_card(Reader &r, const Statement &t, const Context &c);
void mc_card(Reader &r, const Statement &t, const Context &c);
// Each .step data=NAME names a table, no parameter is swept twice, and
// none that .dc sweeps is stepped.
void check_steps(Reader &r);

// --- Spectra (fft_cards.cpp) -----------------------------------------------

void fft_card(Reader &r, const Statement &t, const Context &c);
// After the second pass: each .fft's node, window in time and bins.
void finish_fft_cards(Reader &r);

// --- Measure cards (measure_cards.cpp) --------------------------------------

void measure_card(Reader &r, const Statement &t, const Context &c);
// Reads every measure card but PARAM into its measurement, once the
// netlist is bound; a card that cannot be read keeps its error.
void finish_measure_cards(Reader &r);

} // namespace tolvan::reader
