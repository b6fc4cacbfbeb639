// A circuit of sources and model instances, read from SPICE-style text.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvan {

struct SourceCard {
    enum class Wave { None, Step, Sin };

    std::string name;
    int line = 0;
    int node = 0;
    double dc = 0.0;
    bool has_dc = false;
    double ac_magnitude = 0.0;
    double ac_phase_deg = 0.0;
    Wave wave = Wave::None;
    double wave_args[3] = {0.0, 0.0, 0.0}; // STEP v0 v1 tdelay | SIN vo va freq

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

struct InstanceCard {
    std::string name;
    int line = 0;
    int input_node = 0;
    int output_node = 0;
    double gain = 1.0;
    std::vector<double> num;
    std::vector<double> den;
    double period = 0.0;
};

struct AnalysisCard {
    enum class Kind { Op, Tran, Ac };
    Kind kind = Kind::Op;
    int line = 0;
    double tstep = 0.0, tstop = 0.0; // .tran
    bool decade = false;             // .ac dec (else lin)
    int points = 0;
    double fstart = 0.0, fstop = 0.0;
};

struct Node {
    enum class Driver { None, Ground, Source, Instance };
    std::string name; // as first written
    Driver driver = Driver::None;
    int driver_index = -1; // into sources or instances
    int first_line = 0;
};

struct Netlist {
    std::string file; // as named in messages
    std::string title;
    std::vector<Node> nodes; // nodes[0] is ground
    std::vector<SourceCard> sources;
    std::vector<InstanceCard> instances;
    std::vector<AnalysisCard> analyses;
    std::vector<int> print_nodes; // .print's nodes, or every node but ground

    // "FILE:LINE: message", the form of every netlist error.
    std::string where(int line, const std::string &message) const;
};

// Parses netlist text; `file` names it in messages. Throws InputError.
Netlist parse_netlist(const std::string &text, const std::string &file);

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

} // namespace tolvan
