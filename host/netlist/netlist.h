// A circuit of sources, host elements and model instances, read from
// SPICE-style text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/netlist/model_descriptor.h"
#include "host/text/expression.h"
#include "host/text/waveform.h"

namespace tolvan {

struct SourceCard {
    std::string name;
    int line = 0;
    int node = 0;
    double dc = 0.0;
    bool has_dc = false;
    double ac_magnitude = 0.0;
    double ac_phase_deg = 0.0;
    Waveform wave; // resolved against the transient before use

    // Value for the operating point (.op): DC when given, else the
    // waveform's value before it starts.
    double op_value() const;
    // Value just before t = 0, from which a transient starts.
    double value_before_start() const;
    // Value at time t >= 0 in a transient. A time point within `tolerance`
    // of a step's delay is at the step: k * tstep carries rounding (5 * 0.3m
    // is 0.0014999999999999998, not 1.5m).
    double value_at(double t, double tolerance = 0.0) const;
};

// The lists of numbers that a netlist's cards hold, each kept once: a
// circuit of many alike instances stores their coefficients once. A list
// never moves or changes once stored.
using NumberLists = std::deque<std::vector<double>>;

// One of those lists, as a card holds it: a view of the netlist's copy,
// valid while any copy of the netlist lives (the copies share the lists).
class NumberList {
  public:
    using const_iterator = std::vector<double>::const_iterator;
    using iterator = const_iterator;
    using value_type = double;

    NumberList() : values_(&nothing()) {}
    explicit NumberList(const std::vector<double> &values) : values_(&values) {}

    const std::vector<double> &values() const { return *values_; }
    operator const std::vector<double> &() const { return *values_; }
    std::size_t size() const { return values_->size(); }
    bool empty() const { return values_->empty(); }
    double operator[](std::size_t i) const { return (*values_)[i]; }
    const_iterator begin() const { return values_->begin(); }
    const_iterator end() const { return values_->end(); }
    friend bool operator==(const NumberList &a, const std::vector<double> &b) {
        return a.values() == b;
    }

  private:
    static const std::vector<double> &nothing() {
        static const std::vector<double> none;
        return none;
    }
    const std::vector<double> *values_;
};

// A name that a netlist's instance and node records keep: a view of its
// bytes in the netlist's NameStore, valid while any copy of the netlist
// lives (the copies share the store). One pointer, where a std::string
// takes four words; a circuit keeps one per instance and per node.
class Name {
  public:
    Name() : bytes_(empty_bytes() + 1) {}

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {bytes_, size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string() const { return str(); }
    operator std::string_view() const { return view(); }

    friend bool operator==(const Name &a, const Name &b) { return a.view() == b.view(); }
    friend bool operator==(const Name &a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Name &a, const char *b) { return a.view() == b; }
    friend bool operator==(const Name &a, const std::string &b) { return a.view() == b; }
    friend std::string operator+(const std::string &a, const Name &b) {
        return std::string(a).append(b.view());
    }
    friend std::string operator+(std::string &&a, const Name &b) {
        return std::move(a.append(b.view()));
    }
    friend std::string operator+(const char *a, const Name &b) {
        return std::string(a).append(b.view());
    }
    friend std::string operator+(const Name &a, const std::string &b) { return a.str().append(b); }
    friend std::string operator+(const Name &a, const char *b) { return a.str().append(b); }
    friend std::ostream &operator<<(std::ostream &out, const Name &name) {
        return out << name.view();
    }

  private:
    friend class NameStore;
    // The last byte before a name's bytes: its length when below
    // long_size, else long_size, after the length as a std::uint32_t.
    static constexpr unsigned char long_size = 0xff;
    explicit Name(const char *bytes) : bytes_(bytes) {}
    static const char *empty_bytes() {
        static const char none[2] = {};
        return none;
    }
    const char *bytes_;
};

// The bytes of a netlist's names, each stored once after its length, in
// blocks that never move. Each block is twice its predecessor, up to
// largest_block: a large netlist's names take a few blocks, which the
// reader's tables, freed once it is done, do not leave scattered holes
// between.
class NameStore {
  public:
    // Stores `text`; a name longer than 4 GiB is cut to it (no netlist line
    // is near that).
    Name add(std::string_view text);

  private:
    static constexpr std::size_t first_block = std::size_t{1} << 12;
    static constexpr std::size_t largest_block = std::size_t{1} << 21;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t size_ = 0; // of the last block of the shared sizes
    std::size_t used_ = 0; // in it
};

// What an instance's model is given: its generics and transfer. Alike
// instances share one record, kept once by the netlist.
struct InstanceValues {
    NumberList generics; // in the model's generic order
    double gain = 1.0;   // the first generic (KORVEL's K), or 1 without one
    NumberList num;
    NumberList den;
    double period = 0.0;
};

struct InstanceCard {
    Name name;
    int line = 0;
    int input_node = 0;
    int output_node = 0;
    int model = 0; // into Netlist::models
    // Into the netlist's instance_values, valid while any copy of the
    // netlist lives.
    const InstanceValues *values = &no_values();

    const NumberList &generics() const { return values->generics; }
    double gain() const { return values->gain; }
    const NumberList &num() const { return values->num; }
    const NumberList &den() const { return values->den; }
    double period() const { return values->period; }

  private:
    static const InstanceValues &no_values() {
        static const InstanceValues none;
        return none;
    }
};

// A host element: E (a voltage-controlled voltage source, output = gain *
// (v(inputs[0]) - v(inputs[1]))), B (a behavioural source, output =
// expression of its inputs and time), or a linear row of the resistive
// network (network.cpp): a node's currents, a floating source's voltage, or
// a current that is printed.
struct ElementCard {
    enum class Kind { Gain, Behavioural, Linear };
    Kind kind = Kind::Gain;
    std::string name;
    int line = 0;
    int output_node = 0;
    std::vector<int> inputs; // E: {inp, inn}; B: the nodes its expression reads
    double gain = 0.0;       // E
    // B: the compiled expression, parameters bound to their values, input
    // k reading the node inputs[k]; shared by the circuits that copy it.
    std::shared_ptr<const Expression> expression;
    // Linear: the residual sum_j terms[j].coefficient * value_j + sum_k
    // sign_k * source_k, where value_j is the value of node terms[j].node or,
    // when that is -1, the unknown of element terms[j].branch (a floating
    // source's current). `inputs` holds the node terms' nodes.
    struct Term {
        int node = -1;
        int branch = -1;
        double coefficient = 0.0;
    };
    std::vector<Term> terms;
    std::vector<std::pair<int, double>> source_terms; // (into sources, sign)
};

// A branch of the resistive network: R, G, I, a B with I=, or a V or E
// whose negative node is not ground (a floating source). Current flows
// from `positive` through the branch to `negative`.
struct DeviceCard {
    enum class Kind {
        Resistor,
        Transconductance,
        CurrentSource,
        VoltageSource,
        Vcvs,
        BehaviouralCurrent, // B ... I=: its element's unknown is the current
    };
    Kind kind = Kind::Resistor;
    std::string name;
    int line = 0;
    int positive = 0, negative = 0;
    int control_positive = 0, control_negative = 0; // G and E
    double value = 0.0;                             // R: resistance; G, E: gain
    int source = -1;                                // I, V: into the netlist's sources
    int branch = -1; // V, E: the element whose unknown is the current
};

// .step: one dimension of a parameter sweep. The netlist runs once per
// combination of its .step cards' values.
struct StepCard {
    enum class Kind { Lin, Dec, Oct, List, Data };
    int line = 0;
    // A global .param's name, or MODEL:PARAM for a parameter (k or t) of a
    // .model card (lpf:k); lower-case. Empty for Data.
    std::string param;
    Kind kind = Kind::Lin;
    double start = 0.0, stop = 0.0, increment = 0.0; // Lin: start to stop by increment
    int points = 0;                                  // Dec, Oct: points per decade or octave
    std::vector<double> list;                        // List
    std::string data;                                // Data: the .data table's name, lower-case
};

struct AnalysisCard {
    enum class Kind { Op, Tran, Ac, Dc };
    enum class Sweep { Lin, Dec, Oct, List };
    Kind kind = Kind::Op;
    int line = 0;
    double tstep = 0.0, tstop = 0.0; // .tran
    double tstart = 0.0;             // first time point printed
    double tmax = 0.0;               // largest step between time points; 0: tstep
    bool uic = false;                // no operating point: histories from .ic or zero
    Sweep sweep = Sweep::Lin;        // .ac
    bool decade = false;             // .ac dec (Sweep::Dec), kept for the sweep's callers
    int points = 0;
    double fstart = 0.0, fstop = 0.0;
    std::vector<double> list; // .ac list f1 f2 ...
    // .dc: the swept sources and parameters, the first fastest (at most
    // two), each with its values as a .step card gives them. A source's
    // `values.param` is its name as written and `source` its index into
    // Netlist::sources; a parameter's (`parameter`, `source` -1) is a global
    // .param or MODEL:PARAM, lower-case, as a .step card names it.
    struct DcSweep {
        StepCard values;
        int source = -1;
        bool parameter = false;
    };
    // Whether any of .dc's sweeps is a parameter's: each point is then
    // bound and elaborated anew.
    bool dc_over_parameter() const {
        for (const DcSweep &sweep : dc) {
            if (sweep.parameter) {
                return true;
            }
        }
        return false;
    }
    std::vector<DcSweep> dc;
};

// One thing `.print` shows or a measure reads: a node's value, or in AC one
// of its forms; with `reference`, of the difference v(node, reference).
struct PrintItem {
    enum class Form { V, Vm, Vp, Vdb, Vr, Vi };
    Form form = Form::V;
    int node = 0;
    int reference = 0; // ground: the node's own value
};

// The Newton iteration's settings (.options).
struct SolverOptions {
    double reltol = 1e-9;
    double abstol = 1e-12;
    int itl = 50;
};

// The most runs the .step cards may make together, and the most .mc runs.
constexpr std::size_t step_limit = 100000;

// .data NAME P1 P2 ... values ... .enddata: each row sets every parameter.
struct DataTable {
    std::string name;                      // lower-case
    std::vector<std::string> params;       // as StepCard::param
    std::vector<std::vector<double>> rows; // each of params.size() values
    int line = 0;
};

// .mc RUNS [seed=S]: RUNS runs, numbered 0 to RUNS - 1; run 0 is nominal.
struct McCard {
    static constexpr std::uint64_t default_seed = 1;
    int line = 0;
    int runs = 0;
    std::uint64_t seed = default_seed;
};

// .meas tran|ac NAME ... (or .measure): the words after NAME, for the
// measurement functions to read. The words are split at whitespace and
// '=' (which is dropped); a word followed by parentheses keeps them and
// what they hold (`v(out)`, `vdb(a,b)`), and an expression written {...}
// or '...' is one word, written `{...}`.
struct Measurement;    // measurement.h
struct FftMeasurement; // fft_measurement.h

struct MeasureCard {
    int line = 0;
    AnalysisCard::Kind analysis = AnalysisCard::Kind::Tran;
    std::string name; // as written
    std::vector<std::string> tokens;
    // Read once the netlist is bound: the measurement, and each of its
    // signals' node and reference column in the results' rows (print_nodes,
    // then measured_nodes; no_column for ground). Neither for a card that
    // cannot be read: its error instead, "FILE:LINE: .meas NAME: ...", for
    // the run to report.
    static constexpr std::size_t no_column = static_cast<std::size_t>(-1);
    std::shared_ptr<const Measurement> measurement;
    std::vector<std::size_t> columns;
    std::vector<std::size_t> reference_columns;
    std::string error;
    // The words with each {...} expression one word, braces and all: the
    // same in every binding of one source, so a step takes the nominal
    // netlist's (and evaluates the expressions with its own parameters).
    std::shared_ptr<const std::vector<std::string>> words;
    // .meas fft: its reading (fft_measurement.h), in place of `measurement`.
    bool fft = false;
    std::shared_ptr<const FftMeasurement> fft_measurement;
};

// .fft v(node) [np=N] [window=W] [start=T] [stop=T] [freq=F] [fmin=F]
// [fmax=F] [format=norm|unorm]: the spectrum of a printed node over the
// transient from start to stop, sampled at np uniform instants.
struct FftCard {
    enum class Window {
        Rect,
        Bart,
        BartlettHann,
        Black,
        Blackman,
        Hamm,
        Hann,
        Harris,
        Nuttall,
        Cosine2,
        Cosine4,
        HalfCycleSine,
        HalfCycleSine3,
        HalfCycleSine6,
    };
    int line = 0;
    int node = 0;
    std::size_t column = 0; // the node's column among print_nodes
    int np = 1024;
    Window window = Window::Rect;
    double start = 0.0, stop = 0.0; // resolved: .tran's tstart and tstop by default
    // Bin indices (frequency * (stop - start), rounded): the first harmonic
    // (freq=, 1 by default) and the limits fmin= and fmax= (-1: not given).
    int first_harmonic = 1;
    int fmin_bin = -1, fmax_bin = -1;
    bool normalized = true; // format=norm: magnitudes over the largest one
};

struct Node {
    enum class Driver : std::uint8_t { None, Ground, Source, Instance, Element };
    Name name; // as first written
    // The driver's kind and its index into sources, instances or elements
    // (-1: none), in 32 bits between them: a node takes 16 bytes.
    Driver driver : 3 = Driver::None;
    int driver_index : 29 = -1;
    int first_line = 0;
};

struct Netlist {
    std::string file; // as named in messages
    std::string title;
    // What the run says once on stderr: cards read that change nothing.
    std::vector<std::string> notes;
    std::vector<Node> nodes; // nodes[0] is ground
    std::vector<SourceCard> sources;
    std::vector<InstanceCard> instances;
    std::vector<ModelDescriptor> models; // the models the instances are of, in first use
    std::vector<ElementCard> elements;
    std::vector<DeviceCard> devices; // R, G, I and floating V and E, in netlist order
    std::vector<AnalysisCard> analyses;
    std::vector<int> print_nodes; // .print's nodes, or every node but ground
    // The nodes the measures read that print_nodes does not hold: the
    // analyses keep them too, after print_nodes, without printing them.
    std::vector<int> measured_nodes;
    // Per analysis kind (Op, Tran, Ac): what .print shows; empty: v of every
    // node of print_nodes.
    std::vector<PrintItem> print_items[4];
    SolverOptions options;
    // .ic v(node)=value: the value a node starts at in a transient with uic.
    // Without uic, a node of the resistive network held at the value in the
    // transient's operating point, then released.
    std::vector<std::pair<int, double>> initial_conditions;
    std::vector<int> initial_condition_lines; // the line of each one's .ic card
    // .nodeset v(node)=value: where an operating point's iteration starts
    // on the node (a guess; a source's node keeps its source's value).
    std::vector<std::pair<int, double>> nodesets;
    std::vector<StepCard> steps; // in netlist order; the first varies fastest
    std::vector<DataTable> data; // .data tables
    std::optional<McCard> mc;    // .mc
    std::vector<MeasureCard> measures;
    std::vector<FftCard> ffts; // .fft, in netlist order
    // What the instance cards' number lists view.
    std::shared_ptr<const NumberLists> number_lists;
    // What the instance cards' values point to, each distinct one once.
    std::shared_ptr<const std::deque<InstanceValues>> instance_values;
    // What the instance and node names view.
    std::shared_ptr<const NameStore> names;

    // A file read through .include or .lib: line ids first_line ...
    // first_line + lines - 1 are its lines 1 ... lines. The ids 1 ... of the
    // top file's lines are its line numbers.
    struct IncludedFile {
        std::string file; // as named in messages: resolved from the includer's folder
        int first_line = 0;
        int lines = 0;
        int included_from = 0; // the line id of the .include or .lib
    };
    std::vector<IncludedFile> included; // by first_line

    // "FILE:LINE: message", the form of every netlist error; for a line of
    // an included file, "FILE:LINE: message (included from OUTER:LINE, from
    // ...)". `line` is a card's line id.
    std::string where(int line, const std::string &message) const;
    // A line id as a message mentions it beside the error's own location:
    // "line 5" in the top file, "inner.cir:5" in an included one.
    std::string line_name(int line) const;
};

// The model modules that X lines and .model cards name. Called from the
// threads of a sweep's steps, so an implementation serialises its own state.
class ModelCatalog {
  public:
    virtual ~ModelCatalog() = default;
    // Loads the module of a .hdl card (its path resolved). Throws
    // InputError naming `label`.
    virtual void load(const std::string &path, const std::string &label) = 0;
    // The descriptor of a loaded model named `name` (any case), or null.
    virtual const ModelDescriptor *loaded(const std::string &name) = 0;
    // The same, loading the model's module from the search path when no
    // module of that name is loaded; null when there is none.
    virtual const ModelDescriptor *find(const std::string &name) = 0;
    // The loaded models' names, for messages: "KORVEL, GAINZ".
    virtual std::string names() = 0;
};

// Reads an included file: its text, or an InputError "PATH: reason".
using FileReader = std::function<std::string(const std::string &path)>;

// How one run of a sweep or a Monte Carlo analysis reads the netlist.
struct ParseOptions {
    // NAME or MODEL:PARAM -> value, as if the netlist had written it: a
    // global .param's value is replaced (parameters that name it follow), or
    // a .model card's K or T (X lines naming the card see it, their own
    // values still override it). Applied in order; an unknown name is an
    // InputError "FILE: message".
    std::vector<std::pair<std::string, double>> overrides;
    // Whether gauss, agauss, unif and aunif draw: in run 0, and without
    // monte_carlo, each gives its nominal value. With monte_carlo, run r >= 1
    // draws each call's variate from (seed, r, the call's place in the text
    // and the subcircuit instance it is expanded in).
    bool monte_carlo = false;
    std::uint64_t seed = 0;
    std::uint64_t run = 0;
    // The modules X lines name; null: KORVEL alone, and no .hdl card.
    ModelCatalog *models = nullptr;
    // The words of each .meas card from a binding of the same source
    // (MeasureCard::words), taken instead of reading them again; empty, or
    // null for a card: read.
    std::vector<std::shared_ptr<const std::vector<std::string>>> measure_words;
};

// A netlist's text and every file it includes, read and split into
// statements once; each run of a sweep or Monte Carlo analysis binds its own
// Netlist from them (bind_netlist) without reading the text again.
class ParsedNetlist;

// Reads netlist text and the files it includes (with `read`) into
// statements; `file` names it in messages and is the folder that relative
// .include and .lib paths start from. An error in the text is kept: each
// bind_netlist throws it where its reading of the definitions meets it.
// Each binding splits the statements' text again, unless the caller keeps
// their tokens (ParsedNetlist::keep_tokens) for a run that binds often.
std::shared_ptr<ParsedNetlist> parse_netlist_source(std::string text, const std::string &file,
                                                    const FileReader &read);
// The netlist of one run: the statements read with `options`' overrides,
// draws and models. Throws InputError. Safe to call from several threads
// on one ParsedNetlist.
Netlist bind_netlist(const ParsedNetlist &source, const ParseOptions &options);

// Parses netlist text: parse_netlist_source, then bind_netlist. Throws
// InputError.
Netlist parse_netlist(const std::string &text, const std::string &file);
// The same, reading included files with `read` instead of from disk.
Netlist parse_netlist(const std::string &text, const std::string &file, const FileReader &read);
// The same, with overrides and Monte Carlo draws.
Netlist parse_netlist(const std::string &text, const std::string &file, const FileReader &read,
                      const ParseOptions &options);

// The largest netlist file read_netlist accepts: far above any real circuit
// (a million instances take about 50 MB), and bounded, so that a file that
// never ends is refused.
constexpr std::size_t netlist_size_limit = std::size_t{64} << 20;

// The most words and separators ('=', ',', '(', ')') one statement, with
// its continuation lines, may hold: half a million coefficients, while the
// memory its tokens take stays bounded.
constexpr std::size_t statement_token_limit = 1000000;

// Reads and parses a netlist file. A folder, a file larger than
// netlist_size_limit or one that cannot be read is an InputError.
Netlist read_netlist(const std::string &path);

// The text of a netlist file, with read_netlist's checks: the FileReader
// that parse_netlist uses for included files by default.
std::string read_netlist_file(const std::string &path);
// The text of a netlist read from `in` (standard input), which messages call
// `name`, with the same size limit. `expected` is its size when known (a
// regular file's): the text is then read into one block of that size.
std::string read_netlist_stream(std::FILE *in, const std::string &name, std::size_t expected = 0);

} // namespace tolvan
