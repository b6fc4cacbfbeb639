// The module loaded and unloaded many times, then many instances elaborated
// and iterated, with a host whose allocator owns an arena that it frees at
// exit. Run under LeakSanitizer (the sanitize preset) or valgrind, it shows
// that loading leaks nothing and that the model allocates only through the
// host. Exits non-zero if the module misbehaves.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/host_interface.h"
#include "tests/support/host_operations.h"
#include "tests/support/instance_records.h"

namespace {

std::vector<void *> arena; // every vams_calloc block, freed at exit
long residuals = 0, jacobian_entries = 0, hooks = 0;

void free_arena() {
    for (void *block : arena) {
        std::free(block);
    }
    arena.clear();
}

} // namespace

// ---- The host operations: counters and the arena ----------------------------

namespace host_op {

// Every other operation does nothing.
template <typename Op, typename... Args>
void answer(Op, Args...) {}

int answer(index_objet_courant) {
    return 3;
}
void *answer(vams_calloc, int count, int size) {
    void *block = std::calloc(static_cast<std::size_t>(count), static_cast<std::size_t>(size));
    arena.push_back(block);
    return block;
}
void answer(add_endComputed, model_instance *instance, end_computed_fn hook, int) {
    hook(instance);
    ++hooks;
}
void answer(Solve_State, int, double) {
    ++residuals;
}
void answer(Solve_State_Complex, int, ac_complex) {
    ++residuals;
}
void answer(fas_add_mat_term_index, int, double) {
    ++jacobian_entries;
}
void answer(fas_add_mat_term_index_cmplx, int, ac_complex) {
    ++jacobian_entries;
}
double answer(get_fnz_deriv, void *) {
    return 0.5;
}
void answer(get_fnz_ac_deriv, void *, double *re, double *im) {
    *re = 0.25;
    *im = -0.5;
}
int answer(IS_AC_MODE) {
    return 0;
}

} // namespace host_op

KORVEL_OWN_HOST_OPERATIONS(KORVEL_DEFINE_HOST_OPERATION)

int main(int argc, char **argv) {
    const long loads = argc > 1 ? std::atol(argv[1]) : 1000;
    const long instances = argc > 2 ? std::atol(argv[2]) : 100000;

    for (long i = 0; i < loads; ++i) {
        void *handle = dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr || dlsym(handle, "elab_funcs") == nullptr) {
            std::fprintf(stderr, "load %ld: %s\n", i, dlerror());
            return 1;
        }
        if (dlclose(handle) != 0) {
            std::fprintf(stderr, "unload %ld: %s\n", i, dlerror());
            return 1;
        }
    }

    void *handle = dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto *record = static_cast<const elab_funcs_record *>(dlsym(handle, "elab_funcs"));
    if (record == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    for (long i = 0; i < instances; ++i) {
        InstanceRecords records;
        records.out_value = 1.0;
        records.z_value = 0.5;
        records.out_ac = {1.0, 1.0};
        records.z_ac = {0.5, -0.5};
        records.gain.value = 2.0;
        records.q[2].ac_transfer = {1.0, 0.0};
        model_instance &inst = records.record;
        record->elab_desent(&inst, -1);
        record->elab_desent(&inst, 0);
        for (const elab_step_fn *step = record->elab_steps; *step != nullptr; ++step) {
            (*step)(&inst);
        }
        record->each_iter_table[0](&inst, 1);
        record->each_iter_table[1](&inst, 1);
    }
    dlclose(handle);

    const bool ok = residuals == 2 * instances && jacobian_entries == 4 * instances &&
                    hooks == instances && static_cast<long>(arena.size()) == instances;
    std::printf("%ld loads; %ld instances: %ld residuals, %ld Jacobian entries, %ld blocks\n",
                loads, instances, residuals, jacobian_entries, static_cast<long>(arena.size()));
    free_arena();
    return ok ? 0 : 1;
}
