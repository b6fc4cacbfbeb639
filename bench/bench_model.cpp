// The model's iteration functions through a host whose operations do
// nothing: what one solver iteration costs the model itself.
#include "bench/bench_main.h"
#include "model/korvel_model.h"

namespace bench {

namespace {

struct Instance {
    double in_value = 0.0, out_value = 0.75, z_value = 1.25;
    ac_complex in_ac{0.0, 0.0}, out_ac{2.0, 1.0}, z_ac{0.5, -0.5};
    int ztf_descriptor = 0;
    generic_record gain{3.0};
    generic_record *generics[1] = {&gain};
    quantity_record q[3] = {
        {&in_value, &in_ac, 0, nullptr, {0.0, 0.0}},
        {&out_value, &out_ac, 0, nullptr, {0.0, 0.0}},
        {&z_value, &z_ac, 0, &ztf_descriptor, {0.25, -0.75}},
    };
    quantity_record *quantities[3] = {&q[0], &q[1], &q[2]};
    model_instance record{generics, quantities, 0, 1};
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
