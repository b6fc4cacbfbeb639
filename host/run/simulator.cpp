#include "host/run/simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "host/analysis/analyses.h"
#include "host/circuit/model_calls.h"
#include "host/circuit/model_library.h"
#include "host/netlist/steps.h"
#include "host/os/system.h"
#include "host/os/work_split.h"
#include "host/output/columns.h"
#include "host/output/measure.h"
#include "host/output/output.h"
#include "host/output/rawfile.h"
#include "host/run/cluster.h"
#include "host/run/embedded_example.h"
#include "host/run/rank_exchange.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// How messages name the netlist read from standard input.
const char *const standard_input_name = "<stdin>";

// AC points that a host solves together when it is one of several threads
// (AnalysisOptions::lanes): measured with 15 threads at 100,000 instances,
// 4 are as fast as 8 with 30 % less memory and chunks half as long to wait
// for at the end; 2 and 1 are slower.
const unsigned ac_points_together = 4;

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

// One step of a sweep or Monte Carlo run (or the one run without them).
struct Step {
    StepLabel label;
    ParseOptions parse;
    Netlist netlist;
    Results results;
    std::vector<std::optional<double>> measures; // per .meas card
    std::string failure;                         // empty: every analysis ran
    // A stepped run's output, held until the steps before it are printed.
    std::ostringstream out, diagnostics;
    std::exception_ptr error; // an error that ends the whole run
};

// What the output reads of a netlist once its step has run: its file,
// title and measure cards, and the printed nodes' names, renumbered from 1
// in the order they are printed (the tables and the rawfile read them by
// number). The rest of a long sweep's netlists would outweigh its results.
Netlist output_part(Netlist &&netlist) {
    Netlist kept;
    kept.file = std::move(netlist.file);
    kept.title = std::move(netlist.title);
    kept.measures = std::move(netlist.measures);
    kept.included = std::move(netlist.included);
    std::vector<int> renumbered(netlist.nodes.size(), -1);
    // The kept names in a store of their own: the netlist's holds them all.
    auto names = std::make_shared<NameStore>();
    kept.names = names;
    auto keep = [&](int node) {
        int &n = renumbered[static_cast<std::size_t>(node)];
        if (n < 0) {
            n = static_cast<int>(kept.nodes.size());
            Node kept_node;
            kept_node.name = names->add(netlist.nodes[static_cast<std::size_t>(node)].name.view());
            kept.nodes.push_back(kept_node);
        }
        return n;
    };
    keep(0);
    for (int node : netlist.print_nodes) {
        kept.print_nodes.push_back(keep(node));
    }
    for (std::size_t kind = 0; kind < std::size(netlist.print_items); ++kind) {
        for (PrintItem item : netlist.print_items[kind]) {
            item.node = keep(item.node);
            kept.print_items[kind].push_back(item);
        }
    }
    return kept;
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

bool is_param_measure(const MeasureCard &card) {
    return !card.tokens.empty() && lower(card.tokens[0]) == "param";
}

// A measure card read against the netlist: its words with each {...}
// expression (which the words may have split at its parentheses) as its
// value, its nodes found and printed. Errors read FILE:LINE: .meas NAME: ...
MeasureSpec measure_spec(const Netlist &netlist, const MeasureCard &card,
                         std::vector<std::size_t> *columns = nullptr) {
    const std::string what = ".meas " + card.name + ": ";
    try {
        std::vector<std::string> words;
        for (std::size_t i = 0; i < card.tokens.size(); ++i) {
            std::string word = card.tokens[i];
            if (word.empty() || word.front() != '{') {
                words.push_back(word);
                continue;
            }
            while (std::count(word.begin(), word.end(), '{') >
                       std::count(word.begin(), word.end(), '}') &&
                   i + 1 < card.tokens.size()) {
                word += card.tokens[++i];
            }
            if (word.back() != '}') {
                throw InputError("an expression without its closing brace: '" + word + "'");
            }
            try {
                CompiledExpression expression(word.substr(1, word.size() - 2), 0);
                words.push_back(format_double(expression.evaluate({}, 0.0)));
            } catch (const ExpressionError &error) {
                throw InputError("the expression " + word + ": " + error.what());
            }
        }
        const MeasureSpec measurement =
            parse_measure(words, card.analysis, [&](const std::string &name) {
                for (std::size_t n = 0; n < netlist.nodes.size(); ++n) {
                    if (lower(netlist.nodes[n].name) == lower(name)) {
                        return static_cast<int>(n);
                    }
                }
                return -1;
            });
        const std::vector<int> &printed = netlist.print_nodes;
        for (const PrintItem &item : measurement.items) {
            const auto found = std::find(printed.begin(), printed.end(), item.node);
            if (found == printed.end()) {
                throw InputError("node " + netlist.nodes[static_cast<std::size_t>(item.node)].name +
                                 " is not printed; a measure reads the printed nodes");
            }
            if (columns != nullptr) {
                columns->push_back(static_cast<std::size_t>(found - printed.begin()));
            }
        }
        return measurement;
    } catch (const InputError &error) {
        std::string message = error.what();
        if (message.rfind(".meas: ", 0) == 0) {
            message = message.substr(7);
        }
        throw InputError(netlist.where(card.line, what + message));
    }
}

// The samples of a measure's signals in one step's results.
std::optional<double> take_measure(const Netlist &netlist, const MeasureCard &card,
                                   const Results &results) {
    std::vector<std::size_t> columns;
    const MeasureSpec measurement = measure_spec(netlist, card, &columns);
    const std::vector<int> &printed = netlist.print_nodes;
    const std::size_t width = printed.size();
    std::vector<double> x;
    std::vector<std::vector<double>> values(measurement.items.size());
    if (card.analysis == AnalysisCard::Kind::Tran) {
        if (!results.tran) {
            return std::nullopt;
        }
        x = results.tran->times.to_vector();
        for (std::size_t i = 0; i < measurement.items.size(); ++i) {
            for (std::size_t m = 0; m < x.size(); ++m) {
                values[i].push_back(results.tran->values[m * width + columns[i]]);
            }
        }
    } else {
        if (!results.ac) {
            return std::nullopt;
        }
        x = results.ac->frequencies.to_vector();
        for (std::size_t i = 0; i < measurement.items.size(); ++i) {
            for (std::size_t m = 0; m < x.size(); ++m) {
                values[i].push_back(form_value(measurement.items[i].form,
                                               results.ac->values[m * width + columns[i]]));
            }
        }
    }
    return measure(measurement, x, values);
}

// PARAM={expression}: a value of the measures before it, which it names.
// It cannot be taken when one of those it names could not.
std::optional<double> param_measure(const Netlist &netlist, const MeasureCard &card,
                                    const std::vector<std::optional<double>> &earlier) {
    if (card.tokens.size() != 2) {
        throw InputError(netlist.where(card.line, ".meas " + card.name +
                                                      ": PARAM takes one expression, "
                                                      "PARAM={expression of earlier measures}"));
    }
    std::string text = card.tokens[1];
    if (text.size() >= 2 && (text.front() == '{' || text.front() == '\'')) {
        text = text.substr(1, text.size() - 2);
    }
    // Each earlier measure's name becomes the expression's input __v<k>.
    std::string rewritten;
    std::vector<double> inputs;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (is_name_start(c)) {
            std::size_t j = i;
            while (j < text.size() && is_name_char(text[j])) {
                ++j;
            }
            const std::string word = text.substr(i, j - i);
            bool named = false;
            for (std::size_t m = 0; m < earlier.size(); ++m) {
                if (lower(netlist.measures[m].name) == lower(word)) {
                    if (!earlier[m]) {
                        return std::nullopt;
                    }
                    rewritten += "__v" + std::to_string(inputs.size());
                    inputs.push_back(*earlier[m]);
                    named = true;
                    break;
                }
            }
            if (!named) {
                rewritten += word;
            }
            i = j;
        } else {
            rewritten += c;
            ++i;
        }
    }
    try {
        CompiledExpression expression(rewritten, inputs.size());
        return expression.evaluate(inputs, 0.0);
    } catch (const ExpressionError &error) {
        throw InputError(netlist.where(card.line, ".meas " + card.name + ": " + error.what()));
    }
}

// Runs every analysis of one step, printing its tables, and takes its
// measures. An analysis that fails ends the step, not the run.
// Its AC sweeps run on `jobs` threads. With `cluster` (a run without steps
// across its ranks), every rank elaborates and runs each analysis, each in
// a phase that an error on any rank ends on all (settle); the AC sweeps'
// points are shared among the ranks, and rank 0 alone prints the tables
// and takes the measures.
void run_step(Step &step, const RunOptions &options, ModuleSet &modules, bool stepped,
              unsigned jobs, std::ostream &out, std::ostream &diagnostics,
              const Cluster *cluster = nullptr) {
    const Netlist &netlist = step.netlist;
    if (stepped && !options.quiet) {
        out << "Step " << step.label.number
            << (step.label.legend.empty() ? "" : ": " + step.label.legend) << "\n\n";
    }
    const bool prints = cluster == nullptr || cluster->root();
    const bool tables = prints && !options.quiet;
    auto phase = [cluster](const std::function<void()> &body) {
        cluster != nullptr ? settle(*cluster, body) : body();
    };
    std::optional<AcExchange> share;
    if (cluster != nullptr) {
        share.emplace(*cluster, jobs);
    }
    try {
        std::vector<ModelEntries> entries;
        std::unique_ptr<Host> host;
        std::unique_ptr<Analyses> analyses;
        phase([&] {
            entries = modules.entries(netlist);
            host = std::make_unique<Host>(netlist, entries, options.trace ? &out : nullptr,
                                          diagnostics);
            host->elaborate();
            AnalysisOptions analysis_options;
            analysis_options.check_jacobian = options.check_jacobian;
            analysis_options.solver.reltol = netlist.options.reltol;
            analysis_options.solver.abstol = netlist.options.abstol;
            analysis_options.solver.max_iterations = netlist.options.itl;
            analysis_options.check_out = &out;
            // Steps print into buffers, where a progress line has no place.
            analysis_options.progress =
                !stepped && prints && os::stderr_is_terminal() ? &diagnostics : nullptr;
            // The trace shows one host's calls in order: with it, one thread.
            analysis_options.jobs = options.trace ? 1 : jobs;
            // With several threads, each host solves a few AC points at a
            // time: the threads share the memory bus, and the instances'
            // records are then read once for all of them. One thread alone
            // is as fast one point at a time, with less memory.
            analysis_options.lanes = analysis_options.jobs > 1 ? ac_points_together : 1;
            analysis_options.make_host = [&netlist, &entries](std::ostream &reports) {
                auto other = std::make_unique<Host>(netlist, entries, nullptr, reports);
                other->elaborate();
                return other;
            };
            analysis_options.share = share ? &*share : nullptr;
            analyses = std::make_unique<Analyses>(*host, analysis_options);
        });
        for (const AnalysisCard &card : netlist.analyses) {
            phase([&] {
                switch (card.kind) {
                case AnalysisCard::Kind::Op:
                    step.results.op = analyses->op(card);
                    if (tables) {
                        print_op_table(out, netlist, *step.results.op);
                    }
                    break;
                case AnalysisCard::Kind::Tran:
                    step.results.tran = analyses->tran(card);
                    if (tables) {
                        print_tran_table(out, netlist, *step.results.tran);
                    }
                    break;
                case AnalysisCard::Kind::Ac:
                    step.results.ac = analyses->ac(card);
                    if (tables) {
                        print_ac_table(out, netlist, *step.results.ac);
                    }
                    break;
                }
            });
            out << std::flush;
        }
    } catch (const AnalysisError &error) {
        if (!stepped) {
            throw;
        }
        step.failure = error.what();
    } catch (const HostFault &error) {
        if (!stepped) {
            throw;
        }
        step.failure = error.what();
    }
    if (!step.failure.empty()) {
        diagnostics << "tolvan: step " << step.label.number
                    << (step.label.legend.empty() ? "" : " (" + step.label.legend + ")")
                    << " failed: " << step.failure << "\n";
        step.measures.assign(netlist.measures.size(), std::nullopt);
        return;
    }
    // The other ranks of a cluster hold no AC results to measure.
    phase([&] {
        if (!prints) {
            return;
        }
        for (const MeasureCard &card : netlist.measures) {
            step.measures.push_back(is_param_measure(card)
                                        ? param_measure(netlist, card, step.measures)
                                        : take_measure(netlist, card, step.results));
            if (!options.quiet) {
                out << card.name << " = "
                    << (step.measures.back() ? format_brief(*step.measures.back()) : "failed")
                    << "\n";
            }
        }
        if (!netlist.measures.empty() && !options.quiet) {
            out << "\n";
        }
    });
}

// The number of threads that -j asks for, of `cores` by default.
unsigned job_count(const RunOptions &options,
                   unsigned cores = std::thread::hardware_concurrency()) {
    return std::max(1u, options.jobs != 0 ? options.jobs : cores);
}

// Runs the steps of `order` as work items, each with a host of its own, and
// hands each to `deliver` in that order on the calling thread: the output is
// the same for every number of threads. The threads left over, when there
// are fewer steps than threads, go to each step's AC sweeps. An error that
// ends the run (a netlist that a step's values make wrong) is kept in its
// step, drops the steps after it, and is thrown once it is delivered.
void run_steps(std::vector<std::unique_ptr<Step>> &steps, const std::vector<std::size_t> &order,
               const std::string &text, const std::string &file, const RunOptions &options,
               ModuleSet &modules, unsigned cores,
               const std::function<void(std::size_t step)> &deliver) {
    const unsigned jobs = job_count(options, cores);
    const unsigned step_threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, order.size())));
    WorkItems work;
    work.count = order.size();
    work.threads = step_threads;
    work.run = [&](unsigned, std::size_t i) {
        Step &step = *steps[order[i]];
        try {
            step.netlist = parse_netlist(text, file, read_netlist_file, step.parse);
            run_step(step, options, modules, true, jobs / step_threads, step.out, step.diagnostics);
            step.netlist = output_part(std::move(step.netlist));
        } catch (...) {
            step.error = std::current_exception();
            throw;
        }
    };
    work.merge = [&](std::size_t i) { deliver(order[i]); };
    run_items(work);
}

// The steps shared among the ranks of a cluster (rank_exchange.h): each
// rank runs its own on its threads, its share of this machine's cores by
// default; rank 0 takes the others' results as they arrive, reads their
// netlists for the sheets, and hands every step to `print` in step order,
// as a single process does.
void run_steps_across(const Cluster &cluster, std::vector<std::unique_ptr<Step>> &steps,
                      const std::string &text, const std::string &file, const RunOptions &options,
                      ModuleSet &modules, const std::function<void(std::size_t step)> &print) {
    StepExchange exchange(cluster, steps.size());
    auto take = [&](std::size_t k, const std::string *bytes) {
        Step &step = *steps[k];
        if (bytes != nullptr) {
            StepRecord record = unpack_step(*bytes);
            step.out.str(std::move(record.out));
            step.diagnostics.str(std::move(record.diagnostics));
            step.failure = std::move(record.failure);
            step.measures = std::move(record.measures);
            step.results = std::move(record.results);
            step.error = record.error;
            if (!step.error && step.failure.empty()) {
                step.netlist =
                    output_part(parse_netlist(text, file, read_netlist_file, step.parse));
            }
        }
        print(k);
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency() /
                                            static_cast<unsigned>(cluster.local_size()));
    run_steps(steps, exchange.mine(), text, file, options, modules, cores, [&](std::size_t k) {
        exchange.round(
            [&] {
                Step &step = *steps[k];
                StepRecord record{step.out.str(), step.diagnostics.str(),  step.failure,
                                  step.measures,  std::move(step.results), step.error};
                step.results = {}; // sent: this rank keeps nothing of it
                step.netlist = {};
                return pack_step(record);
            },
            take);
    });
    exchange.finish(take);
}

// The measures of every step as a sheet: meas.csv.
Sheet measure_sheet(const std::vector<std::unique_ptr<Step>> &steps,
                    const std::vector<std::string> &parameters) {
    const Netlist &netlist = steps.front()->netlist;
    Sheet sheet{"Measures", "meas.csv", steps.size(), {}};
    sheet.columns.push_back({Quantity::Step, "", "step", "step", nullptr, [&steps](std::size_t r) {
                                 return static_cast<double>(steps[r]->label.number);
                             }});
    for (std::size_t p = 0; p < parameters.size(); ++p) {
        sheet.columns.push_back({Quantity::Parameter, parameters[p], parameters[p], parameters[p],
                                 nullptr,
                                 [&steps, p](std::size_t r) { return steps[r]->label.values[p]; }});
    }
    for (std::size_t m = 0; m < netlist.measures.size(); ++m) {
        const std::string &name = netlist.measures[m].name;
        // A measure that could not be taken leaves its cell empty.
        sheet.columns.push_back({Quantity::Value, name, name, name,
                                 [&steps, m](std::size_t r) {
                                     const std::optional<double> &v = steps[r]->measures[m];
                                     return v ? format_double(*v) : std::string();
                                 },
                                 nullptr});
    }
    return sheet;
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
                             ": not found beside tolvan nor on the search path (" + folders + ")");
        }
        modules.load(path, "library " + path);
    }
    for (const std::string &path : options.libraries) {
        modules.load(path, "--library " + path);
    }
}

} // namespace

int run(const RunOptions &options, std::ostream &out, std::ostream &diagnostics) {
    // In a cluster, every rank takes part in each phase, and an error on any
    // rank ends the run on all of them (settle); rank 0 reads the netlist
    // and alone prints and writes.
    const Cluster *cluster = options.cluster;
    const bool root = cluster == nullptr || cluster->root();
    auto together = [cluster](const std::function<void()> &phase) {
        cluster != nullptr ? settle(*cluster, phase) : phase();
    };
    std::string text, file;
    together([&] {
        if (root) {
            std::tie(text, file) = read_run_netlist(options.netlist);
        }
    });
    if (cluster != nullptr) {
        cluster->broadcast(text);
        cluster->broadcast(file);
    }
    ModuleSet modules(options.search_path);
    Netlist nominal;
    std::vector<StepPoint> points;
    together([&] {
        load_modules(modules, options);
        ParseOptions nominal_options;
        nominal_options.models = &modules;
        nominal = parse_netlist(text, file, read_netlist_file, nominal_options);

        // A measure card that cannot be read is an error before anything runs.
        for (const MeasureCard &card : nominal.measures) {
            if (!is_param_measure(card)) {
                measure_spec(nominal, card);
            }
        }
        // Every combination of the .step cards, in each Monte Carlo run; the
        // step points come from the nominal netlist.
        points = step_points(nominal);
    });
    const bool monte_carlo = nominal.mc.has_value();
    const std::uint64_t runs = monte_carlo ? static_cast<std::uint64_t>(nominal.mc->runs) : 1;
    const bool stepped = monte_carlo || points.size() > 1 || !points.front().empty();
    std::vector<std::string> parameters;
    for (const auto &[name, value] : points.front()) {
        parameters.push_back(name);
    }
    if (monte_carlo) {
        parameters.push_back("run");
    }

    if (!options.quiet) {
        out << nominal.title << "\n\n";
    }
    std::vector<std::unique_ptr<Step>> steps;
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
            steps.push_back(std::move(step));
        }
    }
    // Each step's buffered output in step order, then the error that ended
    // the run at it, if any.
    auto print_step = [&](std::size_t k) {
        Step &step = *steps[k];
        out << step.out.str() << std::flush;
        diagnostics << step.diagnostics.str() << std::flush;
        step.out.str("");
        step.diagnostics.str("");
        if (step.error) {
            std::rethrow_exception(step.error);
        }
    };
    if (!stepped) {
        // One run, printed as it goes; it takes the nominal netlist, not a
        // copy, and the text is not read again.
        std::string().swap(text);
        steps.front()->netlist = std::move(nominal);
        if (cluster != nullptr && !options.trace && !options.check_jacobian) {
            // Every rank runs it, and its AC sweeps' points are shared among
            // them, each rank on its share of this machine's cores.
            const unsigned cores = std::max(1u, std::thread::hardware_concurrency() /
                                                    static_cast<unsigned>(cluster->local_size()));
            run_step(*steps.front(), options, modules, false, job_count(options, cores), out,
                     diagnostics, cluster);
        } else {
            // Traced or checked, rank 0 runs it alone, so that its lines come
            // in the order of one host's calls.
            if (!root) {
                return 0;
            }
            run_step(*steps.front(), options, modules, false, job_count(options), out, diagnostics);
        }
    } else {
        // What output reads of the nominal netlist stays; steps parse their own.
        nominal = output_part(std::move(nominal));
        if (cluster == nullptr) {
            std::vector<std::size_t> order(steps.size());
            std::iota(order.begin(), order.end(), std::size_t(0));
            run_steps(steps, order, text, file, options, modules,
                      std::thread::hardware_concurrency(), print_step);
        } else {
            run_steps_across(*cluster, steps, text, file, options, modules, print_step);
        }
    }
    if (!root) {
        return 0; // rank 0 writes the files
    }
    // Files are written only once every analysis has succeeded (every step
    // that did, in a sweep), and not after the tables failed to reach `out`
    // (the caller says why).
    if (!out) {
        return 1;
    }
    std::vector<const Step *> done;
    for (const auto &step : steps) {
        if (step->failure.empty()) {
            done.push_back(step.get());
        }
    }
    const bool failed = done.size() != steps.size();

    OutputSheets output;
    const Netlist &parsed = stepped ? nominal : steps.front()->netlist;
    output.title = parsed.title.empty() ? parsed.file : parsed.title;
    // One sheet per analysis and step, then the steps' sheets as one.
    std::vector<Sheet> op_steps, tran_steps, ac_steps;
    std::vector<StepLabel> labels;
    std::vector<RawPlot> raw_plots;
    for (const Step *step : done) {
        labels.push_back(step->label);
        if (step->results.op) {
            op_steps.push_back(op_sheet(step->netlist, *step->results.op));
            raw_plots.push_back(op_raw_plot(step->netlist, *step->results.op));
        }
        if (step->results.tran) {
            tran_steps.push_back(tran_sheet(step->netlist, *step->results.tran));
            raw_plots.push_back(tran_raw_plot(step->netlist, *step->results.tran));
        }
        if (step->results.ac) {
            ac_steps.push_back(ac_sheet(step->netlist, *step->results.ac));
            raw_plots.push_back(ac_raw_plot(step->netlist, *step->results.ac));
        }
    }
    auto combine = [&](std::vector<Sheet> &sheets) -> std::optional<Sheet> {
        if (sheets.empty()) {
            return std::nullopt;
        }
        return stepped ? stepped_sheet(sheets, labels, parameters) : sheets.front();
    };
    output.op = combine(op_steps);
    output.tran = combine(tran_steps);
    output.ac = combine(ac_steps);
    if (stepped) {
        output.steps = labels;
    }
    if (!parsed.measures.empty()) {
        output.meas = measure_sheet(steps, parameters);
    }
    const std::string date = rawfile_date(std::time(nullptr));
    output.raw = [&](const std::function<bool(std::string_view)> &write) {
        write_rawfile(output.title, date, raw_plots, !options.raw_ascii, write);
    };
    if (done.empty()) {
        return 1;
    }
    std::vector<std::string> inputs = modules.files();
    if (!options.netlist.empty() && options.netlist != "-") {
        inputs.push_back(options.netlist);
    }
    const int status =
        write_output_files({options.csv_dir, options.plot_dir, options.raw_file, std::move(inputs)},
                           output, diagnostics);
    return failed ? 1 : status;
}

} // namespace tolvan
