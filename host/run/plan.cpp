#include "host/run/plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>

#include "host/netlist/source.h"
#include "host/netlist/steps.h"
#include "host/os/system.h"
#include "host/run/cluster.h"
#include "host/run/embedded_example.h"
#include "host/run/rank_exchange.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// How messages name the netlist read from standard input.
const char *const standard_input_name = "<stdin>";

// The netlist's text and the name messages give it.
std::pair<std::string, std::string> read_run_netlist(const std::string &netlist) {
    if (netlist.empty()) {
        return {embedded_example_text, embedded_example_name};
    }
    if (netlist == "-") {
        return {read_netlist_stream(stdin, standard_input_name), standard_input_name};
    }
    return {read_netlist_file(netlist), netlist};
}

std::string step_legend(const StepPoint &point, bool monte_carlo, std::uint64_t run) {
    std::string legend;
    for (const auto &[name, value] : point) {
        legend += (legend.empty() ? "" : ", ") + name + "=" + format_brief(value);
    }
    if (monte_carlo) {
        legend += (legend.empty() ? "" : ", ") + std::string("run ") + std::to_string(run);
    }
    return legend;
}

// The modules of a run: the in-process binding, or KORVEL from the search
// path when no --library is given; then each --library. The netlist's .hdl
// cards and the models it names from the search path follow as it is read.
void load_modules(ModuleSet &modules, const RunOptions &options) {
    if (options.binding != nullptr) {
        modules.add(*options.binding, korvel_descriptor(),
                    options.library_label.empty() ? "model in process" : options.library_label);
    } else if (options.libraries.empty()) {
        const std::string &name = korvel_descriptor().name;
        const std::string path = modules.search(name);
        if (path.empty()) {
            std::string folders;
            for (const std::string &folder : options.search_path) {
                folders += (folders.empty() ? "" : ", ") + folder;
            }
            throw InputError("tolvan: library " + os::default_library_name() +
                             ": not found beside tolvan nor on the search path (" + folders +
                             "); give its path with --library PATH, or add its folder to "
                             "KORVEL_LIBRARY_PATH");
        }
        modules.load(path, "library " + path);
    }
    for (const std::string &path : options.libraries) {
        modules.load(path, "--library " + path);
    }
}

// A step per point, in each Monte Carlo run.
Steps lay_out_steps(const Netlist &nominal, const std::vector<StepPoint> &points,
                    ModuleSet &modules) {
    const bool monte_carlo = nominal.mc.has_value();
    const std::uint64_t runs = monte_carlo ? static_cast<std::uint64_t>(nominal.mc->runs) : 1;
    Steps steps;
    for (std::uint64_t r = 0; r < runs; ++r) {
        for (const StepPoint &point : points) {
            auto step = std::make_unique<Step>();
            step->label.number = static_cast<int>(steps.size()) + 1;
            for (const auto &[name, value] : point) {
                step->label.values.push_back(value);
            }
            if (monte_carlo) {
                step->label.values.push_back(static_cast<double>(r));
            }
            step->label.legend = step_legend(point, monte_carlo, r);
            step->parse.overrides = point;
            step->parse.monte_carlo = monte_carlo;
            step->parse.seed = monte_carlo ? nominal.mc->seed : 0;
            step->parse.run = r;
            step->parse.models = &modules;
            for (const MeasureCard &card : nominal.measures) {
                step->parse.measure_words.push_back(card.words);
            }
            steps.push_back(std::move(step));
        }
    }
    return steps;
}

} // namespace

RunPlan plan_run(const RunOptions &options, ModuleSet &modules, const Cluster *cluster) {
    const bool root = cluster == nullptr || cluster->root();
    RunPlan plan;
    phase(cluster, [&] {
        if (root) {
            std::tie(plan.text, plan.file) = read_run_netlist(options.netlist);
        }
    });
    if (cluster != nullptr) {
        cluster->broadcast(plan.text);
        cluster->broadcast(plan.file);
    }
    Netlist &nominal = plan.nominal;
    std::vector<StepPoint> points;
    phase(cluster, [&] {
        load_modules(modules, options);
        ParseOptions nominal_options;
        nominal_options.models = &modules;
        std::shared_ptr<ParsedNetlist> source =
            parse_netlist_source(std::move(plan.text), plan.file, read_netlist_file);
        nominal = bind_netlist(*source, nominal_options);

        // A measure card that cannot be read is an error before anything runs.
        for (const MeasureCard &card : nominal.measures) {
            if (!card.error.empty()) {
                throw InputError(card.error);
            }
        }
        // Every combination of the .step cards, in each Monte Carlo run; the
        // step points come from the nominal netlist.
        points = step_points(nominal);
        // A run that binds the netlist again (each step, each point of a
        // .dc over a parameter) keeps the statements' tokens for it; one
        // that does not lets the text go with the source before it
        // elaborates.
        plan.stepped = nominal.mc.has_value() || points.size() > 1 || !points.front().empty();
        const bool rebinds =
            plan.stepped ||
            std::any_of(nominal.analyses.begin(), nominal.analyses.end(),
                        [](const AnalysisCard &a) { return a.dc_over_parameter(); });
        if (rebinds) {
            source->keep_tokens();
        }
        plan.source = std::move(source);
    });
    const bool monte_carlo = nominal.mc.has_value();
    for (const auto &[name, value] : points.front()) {
        plan.parameters.push_back(name);
    }
    if (monte_carlo) {
        plan.parameters.push_back("run");
    }
    plan.title = nominal.title.empty() ? nominal.file : nominal.title;
    for (const MeasureCard &card : nominal.measures) {
        plan.measures.push_back(card.name);
    }
    plan.ffts = nominal.ffts;
    for (const FftCard &card : nominal.ffts) {
        plan.fft_nodes.push_back(nominal.nodes[static_cast<std::size_t>(card.node)].name);
    }
    if (!options.netlist.empty() && options.netlist != "-") {
        plan.inputs.push_back(options.netlist);
    }
    for (const Netlist::IncludedFile &included : nominal.included) {
        plan.inputs.push_back(included.file);
    }
    plan.steps = lay_out_steps(nominal, points, modules);
    for (const AnalysisCard &a : nominal.analyses) {
        if (a.kind == AnalysisCard::Kind::Ac) {
            plan.ac_log_x =
                a.sweep == AnalysisCard::Sweep::Dec || a.sweep == AnalysisCard::Sweep::Oct ||
                (a.sweep == AnalysisCard::Sweep::List &&
                 std::all_of(a.list.begin(), a.list.end(), [](double f) { return f > 0.0; }));
        }
    }
    plan.monte_carlo = monte_carlo;
    plan.measures_log_x =
        nominal.steps.size() == 1 && (nominal.steps.front().kind == StepCard::Kind::Dec ||
                                      nominal.steps.front().kind == StepCard::Kind::Oct);
    return plan;
}

} // namespace tolvan
