// The AC sweep: every source at its AC magnitude and phase, every transfer
// at H(e^(j*omega*T)), one complex point per frequency.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <sstream>

#include "host/analyses.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "host/progress.h"

namespace tolvan {

namespace {

const double two_pi = 6.283185307179586476925286766559;
const std::size_t max_frequencies = 20000000;

} // namespace

std::vector<double> frequencies(const AnalysisCard &card) {
    std::vector<double> f;
    const auto too_many = [] {
        return AnalysisError(".ac: more than " + std::to_string(max_frequencies) + " frequencies");
    };
    if (card.sweep == AnalysisCard::Sweep::List) {
        if (card.list.size() > max_frequencies) {
            throw too_many();
        }
        f = card.list;
    } else if (card.decade || card.sweep == AnalysisCard::Sweep::Oct) {
        // Points per decade or per octave, from fstart, on a log scale.
        const double base = card.decade ? 10.0 : 2.0;
        const double spans = card.decade ? std::log10(card.fstop / card.fstart)
                                         : std::log2(card.fstop / card.fstart);
        const double count = std::floor(spans * card.points + 1e-9);
        if (count + 1.0 > static_cast<double>(max_frequencies)) {
            throw too_many();
        }
        for (long i = 0; i <= static_cast<long>(count); ++i) {
            f.push_back(card.fstart * std::pow(base, static_cast<double>(i) / card.points));
        }
    } else if (card.points == 1) {
        f.push_back(card.fstart);
    } else {
        const double step = (card.fstop - card.fstart) / (card.points - 1);
        for (int i = 0; i < card.points; ++i) {
            f.push_back(i + 1 == card.points ? card.fstop : card.fstart + i * step);
        }
    }
    return f;
}

void Analyses::linearize_elements(const AnalysisCard &card) {
    bool behavioural = false;
    for (const Element &element : circuit_.elements()) {
        behavioural = behavioural || element.card->kind == ElementCard::Kind::Behavioural;
    }
    if (behavioural) {
        // B elements are linearised at the operating point.
        require_dc_operating_point(card, ".ac");
        host_.set_mode(Mode::Dc);
        host_.set_time(0.0);
        circuit_.sources().set_operating_point();
        solver_.solve_real(where(card, " operating point"));
        host_.run_hooks();
    }
    std::vector<double> inputs;
    for (Element &element : circuit_.elements()) {
        circuit_.element_inputs(element, inputs);
        element.derivatives(inputs, 0.0, element.ac_gain);
    }
}

AcResult Analyses::ac(const AnalysisCard &card) {
    linearize_elements(card);
    host_.set_mode(Mode::Ac);
    circuit_.sources().set_ac();
    AcResult result;
    std::vector<double> sweep;
    try {
        sweep = frequencies(card);
    } catch (const AnalysisError &error) {
        throw AnalysisError(host_.netlist().where(card.line, error.what()));
    }
    // A frequency above an instance's Nyquist frequency 1/(2T) aliases: say
    // so once per instance.
    const double highest = sweep.empty() ? 0.0 : *std::max_element(sweep.begin(), sweep.end());
    for (const Instance &instance : circuit_) {
        const double nyquist = 0.5 / instance.transfer.period();
        if (highest > nyquist) {
            host_.diagnostics() << host_.netlist().where(
                                       card.line, "warning: .ac reaches " + format_brief(highest) +
                                                      " Hz, above " + instance.name +
                                                      "'s Nyquist frequency " +
                                                      format_brief(nyquist) + " Hz")
                                << "\n";
        }
    }
    // Threads take contiguous chunks of the points, a few per thread so
    // that they share the work evenly though the others start late (each
    // elaborates a host first, one at a time); the chunks merge in order.
    const unsigned threads =
        options_.make_host
            ? static_cast<unsigned>(std::min<std::size_t>(std::max(1u, options_.jobs),
                                                          std::max<std::size_t>(sweep.size(), 1)))
            : 1;
    const std::vector<ItemRange> chunks =
        split_items(sweep.size(), threads == 1 ? 1 : std::size_t{4} * threads);
    // The state the other hosts start the sweep from: this one's operating
    // point and the elements' gains at it.
    const std::vector<double> operating_point(circuit_.unknowns().begin(),
                                              circuit_.unknowns().end());
    std::vector<std::vector<double>> gains;
    for (const Element &element : circuit_.elements()) {
        gains.push_back(element.ac_gain);
    }
    struct Worker {
        std::ostringstream diagnostics;
        std::unique_ptr<Host> host;
        std::unique_ptr<Analyses> analyses;
        std::exception_ptr error; // making the host failed
    };
    std::vector<std::unique_ptr<Worker>> workers(threads);
    struct Chunk {
        bool here = false; // run on this host, straight into the result
        AcResult result;
        std::string diagnostics;
    };
    std::vector<Chunk> done(chunks.size());
    std::atomic<std::size_t> points_done{0};
    Progress progress(".ac", options_.progress);
    WorkItems work;
    work.count = chunks.size();
    work.threads = threads;
    work.start = [&](unsigned w) {
        auto worker = std::make_unique<Worker>();
        try {
            worker->host = options_.make_host(worker->diagnostics);
            Circuit &circuit = worker->host->circuit();
            std::copy(operating_point.begin(), operating_point.end(), circuit.unknowns().begin());
            for (std::size_t e = 0; e < gains.size(); ++e) {
                circuit.elements()[e].ac_gain = gains[e];
            }
            worker->host->set_mode(Mode::Ac);
            circuit.sources().set_ac();
            AnalysisOptions options = options_;
            options.check_jacobian = false; // at the first point, which is this host's
            options.progress = nullptr;
            options.make_host = nullptr;
            worker->analyses = std::make_unique<Analyses>(*worker->host, options);
        } catch (...) {
            worker->error = std::current_exception();
        }
        workers[w] = std::move(worker);
    };
    work.finish = [&](unsigned w) { workers[w].reset(); };
    work.run = [&](unsigned w, std::size_t c) {
        if (w == 0) {
            done[c].here = true;
            ac_points(card, sweep, chunks[c], result, [&](double f) {
                progress.update(++points_done, sweep.size(), "f = " + format_brief(f) + " Hz");
            });
            return;
        }
        Worker &worker = *workers[w];
        if (worker.error) {
            std::rethrow_exception(worker.error);
        }
        // What the model reports belongs to the chunk, up to its error.
        struct Keep {
            Worker &worker;
            Chunk &chunk;
            ~Keep() {
                chunk.diagnostics = worker.diagnostics.str();
                worker.diagnostics.str("");
            }
        } keep{worker, done[c]};
        worker.analyses->ac_points(card, sweep, chunks[c], done[c].result,
                                   [&](double) { ++points_done; });
    };
    work.merge = [&](std::size_t c) {
        Chunk &chunk = done[c];
        if (chunk.here) {
            return;
        }
        host_.diagnostics() << chunk.diagnostics;
        for (std::size_t i = 0; i < chunk.result.frequencies.size(); ++i) {
            result.frequencies.push_back(chunk.result.frequencies[i]);
        }
        for (std::size_t i = 0; i < chunk.result.values.size(); ++i) {
            result.values.push_back(chunk.result.values[i]);
        }
        result.iterations.insert(result.iterations.end(), chunk.result.iterations.begin(),
                                 chunk.result.iterations.end());
        chunk = Chunk{};
    };
    run_items(work);
    host_.set_mode(Mode::None);
    return result;
}

void Analyses::ac_points(const AnalysisCard &card, const std::vector<double> &sweep,
                         ItemRange range, AcResult &result,
                         const std::function<void(double f)> &done) {
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    // Room for the range's counts at once; a host that runs several ranges
    // into one result still grows it geometrically. (The values and the
    // frequencies grow in their own blocks.)
    const std::size_t points = range.end > range.begin ? range.end - range.begin : 0;
    std::vector<int> &iterations = result.iterations;
    if (iterations.capacity() < iterations.size() + points) {
        iterations.reserve(std::max(iterations.size() + points, 2 * iterations.capacity()));
    }
    for (std::size_t i = range.begin; i < range.end && !abandoned(); ++i) {
        const double f = sweep[i];
        const double omega = two_pi * f;
        host_.set_omega(omega);
        const auto format_at = [&] { return where(card, " at f = " + format_double(f) + " Hz"); };
        const PointName at(format_at);
        // Once per shape; the first instance in netlist order with a pole
        // here is named.
        bool pole = false;
        for (ZShape &shape : circuit_.shapes()) {
            pole = shape.pole_at(omega) || pole;
        }
        for (Instance &instance : circuit_) {
            if (!pole) {
                break;
            }
            if (instance.transfer.pole_at(omega)) {
                throw AnalysisError(at.str() + ": " + instance.name +
                                    ": H(z) has a pole on the unit circle at this frequency");
            }
        }
        // Every point starts from the same place, so that its result does
        // not depend on which points this host solved before it.
        std::fill(circuit_.unknowns_ac().begin(), circuit_.unknowns_ac().end(),
                  ac_complex{0.0, 0.0});
        result.iterations.push_back(solve_complex(at, i == 0));
        host_.run_hooks();
        for (int node : nodes) {
            const ac_complex v = circuit_.node_ac(node);
            require_finite(at, node, {v.re, v.im});
            result.values.emplace_back(v.re, v.im);
        }
        result.frequencies.push_back(f);
        done(f);
    }
}

} // namespace tolvan
