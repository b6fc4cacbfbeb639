// What a run writes once its steps are done: a sheet per analysis (the
// steps' sheets as one in a sweep), the measures' sheet, the rawfile's plots.
#pragma once

#include <ostream>

#include "host/run/plan.h"
#include "host/run/simulator.h"

namespace tolvan {

// Writes the files of the steps that succeeded (write_output_files), all or
// nothing. Returns 1 when a step failed or none succeeded (then nothing is
// written), else write_output_files' status.
// No file replaces one of the plan's inputs or one of `modules`' files.
int write_run_files(const RunPlan &plan, const RunOptions &options, ModuleSet &modules,
                    std::ostream &diagnostics);

} // namespace tolvan
