// Runs the host in this test process: a netlist from text, the model from
// a module file, elaborated and ready for its analyses.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/circuit/model_calls.h"
#include "host/circuit/model_library.h"
#include "host/netlist/netlist.h"

namespace tolvan_test {

class HostRun {
  public:
    HostRun(const std::string &text, const std::string &module,
            tolvan::AnalysisOptions options = {})
        : netlist(tolvan::parse_netlist(text, "test.cir")),
          model(tolvan::ModelLibrary::open(module, "module")),
          host(netlist, tolvan::read_binding(model.binding(), "module"), nullptr, diagnostics) {
        host.elaborate();
        if (options.check_out == nullptr) {
            options.check_out = &check_output;
        }
        analyses = std::make_unique<tolvan::Analyses>(host, options);
    }

    const tolvan::AnalysisCard &analysis(tolvan::AnalysisCard::Kind kind) const {
        for (const tolvan::AnalysisCard &a : netlist.analyses) {
            if (a.kind == kind) {
                return a;
            }
        }
        throw std::logic_error("the netlist lacks the analysis");
    }
    tolvan::OpResult op() { return analyses->op(analysis(tolvan::AnalysisCard::Kind::Op)); }
    tolvan::DcResult dc() { return analyses->dc(analysis(tolvan::AnalysisCard::Kind::Dc)); }
    tolvan::TranResult tran() { return analyses->tran(analysis(tolvan::AnalysisCard::Kind::Tran)); }
    tolvan::AcResult ac() { return analyses->ac(analysis(tolvan::AnalysisCard::Kind::Ac)); }

    std::ostringstream check_output;
    std::ostringstream diagnostics;
    const tolvan::Netlist netlist;
    const tolvan::ModelLibrary model;
    tolvan::Host host;
    std::unique_ptr<tolvan::Analyses> analyses;
};

// A transient's rows at its times, one per time: where a printed value
// jumps, the results also hold the row just before the time, first; this
// keeps the row at it.
struct RowsAtTimes {
    std::vector<double> times, values;
};
inline RowsAtTimes rows_at_times(const tolvan::TranResult &tran) {
    RowsAtTimes rows;
    const std::size_t n = tran.times.size();
    const std::size_t width = n == 0 ? 0 : tran.values.size() / n;
    for (std::size_t m = 0; m < n; ++m) {
        if (m + 1 < n && tran.times[m + 1] == tran.times[m]) {
            continue;
        }
        rows.times.push_back(tran.times[m]);
        for (std::size_t i = 0; i < width; ++i) {
            rows.values.push_back(tran.values[m * width + i]);
        }
    }
    return rows;
}

} // namespace tolvan_test
