// Runs the host in this test process: a netlist from text, the model from
// a module file, elaborated and ready for its analyses.
#pragma once

#include <memory>
#include <sstream>
#include <string>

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

} // namespace tolvan_test
