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
// `failed`: a run without steps whose analysis failed. The analyses that
// completed are written whole, a transient that failed part way as
// tran.partial.csv (and .png), its rawfile plot named as stopped at its
// time, in a rawfile named NAME.partial.EXT; nothing is written under the
// name a complete run writes its rawfile to.
int write_run_files(const RunPlan &plan, const RunOptions &options, ModuleSet &modules,
                    std::ostream &diagnostics, bool failed = false);

} // namespace tolvan
