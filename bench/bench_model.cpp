// The model's iteration functions through a host whose operations do
// nothing: what one solver iteration costs the model itself.
#include "bench/bench_main.h"
#include "model/korvel_model.h"
#include "tests/support/instance_records.h"

namespace bench {

namespace {

// Records as a host lays them out, with values that take every product of
// the iterations through ordinary numbers.
struct Instance : InstanceRecords {
    Instance() {
        out_value = 0.75;
        z_value = 1.25;
        out_ac = {2.0, 1.0};
        z_ac = {0.5, -0.5};
        gain.value = 3.0;
        q[2].ac_transfer = {0.25, -0.75};
        record.implicit_state_count = 1;
    }
};

void iterate(benchmark::State &state, const void *p) {
    static Instance inst;
    const auto *cfg = static_cast<const std::pair<each_iter_fn, int> *>(p);
    for (auto _ : state) {
        cfg->first(&inst.record, cfg->second);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

void register_model() {
    static const std::pair<each_iter_fn, int> cases[] = {
        {ams__each_iter, 0}, {ams__each_iter, 1}, {ams__each_iter_AC, 0}, {ams__each_iter_AC, 1}};
    static const char *const names[] = {"ams__each_iter, flag 0", "ams__each_iter, flag 1",
                                        "ams__each_iter_AC, flag 0", "ams__each_iter_AC, flag 1"};
    for (int i = 0; i < 4; ++i) {
        add_entry(Entry{names[i], "", Column::ours}, iterate, &cases[i]);
    }
}

} // namespace bench
