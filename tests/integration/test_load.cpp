// The real module, loaded as a host loads it: dlopen, dlsym of elab_funcs,
// and an instance driven end to end with this process's host operations.
// That the module exports nothing else is checked by check_exports.sh.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "model/host_interface.h"
#include "tests/support/fake_host.h"
#include "tests/support/instance_records.h"

namespace {

// Each test gets a freshly reset fake host and its own dlopen of the module, and reaches the model
// only through the pointers in the binding record. The tests check the record's layout, then call
// through its tables and compare what the fake host logged. That log is shared state, so a test
// clears it before the calls whose positions it checks.
class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_host::reset();
        handle = dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        record = static_cast<const elab_funcs_record *>(dlsym(handle, "elab_funcs"));
        ASSERT_NE(record, nullptr) << dlerror();
    }
    // This runs even when an assertion in SetUp fails, so the handle may still be null.
    void TearDown() override {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    void *handle = nullptr;
    // Points into the loaded module, so it is valid only until dlclose.
    const elab_funcs_record *record = nullptr;
};

TEST_F(LoadedModule, BindingRecordHasSixEntriesAndBothTables) {
    // Reading the record as bare pointers checks the position of each entry, which the named
    // fields alone would not show.
    const void *const *entries = reinterpret_cast<const void *const *>(record);
    EXPECT_NE(entries[0], nullptr);
    EXPECT_EQ(entries[1], nullptr);
    EXPECT_EQ(entries[2], nullptr);
    EXPECT_EQ(entries[3], nullptr);
    ASSERT_NE(entries[4], nullptr);
    ASSERT_NE(entries[5], nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(record->elab_steps[i], nullptr) << "step " << i;
    }
    EXPECT_EQ(record->elab_steps[3], nullptr);
    EXPECT_EQ(record->elab_steps[4], nullptr);
    EXPECT_NE(record->each_iter_table[0], nullptr);
    EXPECT_NE(record->each_iter_table[1], nullptr);
    EXPECT_EQ(record->each_iter_table[2], nullptr);
}

TEST_F(LoadedModule, DrivesAnInstanceThroughDcAndAc) {
    InstanceRecords records;
    records.out_value = 0.75;
    records.z_value = 1.0;
    records.out_ac = {2.0, 1.0};
    records.z_ac = {0.5, -0.5};
    records.gain.value = 3.0;
    model_instance &inst = records.record;

    record->elab_desent(&inst, -1);
    record->elab_desent(&inst, 0);
    // The walk has no count and stops only at the table's null entry.
    for (const elab_step_fn *step = record->elab_steps; *step != nullptr; ++step) {
        (*step)(&inst);
    }
    EXPECT_EQ(records.q[0].mode, -1);
    EXPECT_EQ(records.q[1].mode, 1);
    EXPECT_EQ(inst.object_index, fake_host::state().object_index);

    fake_host::state().calls.clear();
    fake_host::state().fnz_deriv = 0.5;
    record->each_iter_table[0](&inst, 1);
    fake_host::state().ac_deriv_re = 1.0;
    fake_host::state().ac_deriv_im = 2.0;
    record->each_iter_table[1](&inst, 1);
    const auto &calls = fake_host::state().calls;
    // Five calls from the real iteration, at 0 to 4, then five from the AC one, at 5 to 9.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[1], (fake_host::Call{"Solve_State", {1, 0.75 - 3.0}, {}}));
    // The derivative times the gain, negated: -(0.5 * 3) = -1.5.
    EXPECT_EQ(calls[4], (fake_host::Call{"fas_add_mat_term_index", {2, -1.5}, {}}));
    // Each part is out - gain * z: 2 - 3 * 0.5 = 0.5 and 1 - 3 * -0.5 = 2.5.
    EXPECT_EQ(calls[6], (fake_host::Call{"Solve_State_Complex", {1, 0.5, 2.5}, {}}));
    EXPECT_EQ(calls[7], (fake_host::Call{"fas_add_mat_term_index_cmplx", {1, 1.0, 0.0}, {}}));
    EXPECT_EQ(calls[9], (fake_host::Call{"fas_add_mat_term_index_cmplx", {2, -3.0, -6.0}, {}}));
}

TEST_F(LoadedModule, HookRegisteredInPhaseZeroRunsInBothModes) {
    InstanceRecords records;
    model_instance &inst = records.record;
    inst.object_index = 4;
    inst.implicit_state_count = 1;
    record->elab_desent(&inst, 0);
    const auto &calls = fake_host::state().calls;
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[1].op, "add_endComputed");
    // Taken before the clear below, which destroys the logged call that holds the pointer.
    auto hook = reinterpret_cast<end_computed_fn>(const_cast<void *>(calls[1].pointers[1]));
    fake_host::state().calls.clear();
    fake_host::state().ac_mode = 1;
    hook(&inst);
    fake_host::state().ac_mode = 0;
    hook(&inst);
    // Three calls for each run of the hook, the quantity's update last, hence positions 2 and 5.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2].op, "ac_update_scalar_ztf_qty");
    EXPECT_EQ(calls[5].op, "sim_update_qztf");
}

} // namespace
