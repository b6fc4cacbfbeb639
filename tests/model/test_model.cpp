// The model unit against a recording host: the exact host calls of every
// entry, in order, with their arguments.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model/korvel_model.h"
#include "tests/support/fake_host.h"
#include "tests/support/instance_records.h"

namespace {

using fake_host::Call;

// An instance whose host-owned fields hold values the model must not touch.
struct Instance : InstanceRecords {
    Instance() {
        gain.value = 2.0;
        q[2].mode = 42;
        record.object_index = -5;
        record.implicit_state_count = -5;
    }
};

class Model : public ::testing::Test {
  protected:
    void SetUp() override { fake_host::reset(); }
    const std::vector<Call> &calls() const { return fake_host::state().calls; }
    void expect_calls(const std::vector<Call> &want) const {
        ASSERT_EQ(calls().size(), want.size()) << dump();
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(calls()[i], want[i])
                << "call " << i << ": got " << fake_host::to_string(calls()[i]) << ", want "
                << fake_host::to_string(want[i]);
        }
    }
    std::string dump() const {
        std::string s;
        for (const auto &c : calls()) {
            s += fake_host::to_string(c) + "\n";
        }
        return s;
    }
    Instance inst;
};

const void *hook_address() {
    return reinterpret_cast<const void *>(&ams__end_computed);
}

TEST_F(Model, BindingRecordAndTables) {
    EXPECT_EQ(elab_funcs.elab_desent, &elab_desent);
    for (const void *entry : elab_funcs.unused) {
        EXPECT_EQ(entry, nullptr);
    }
    ASSERT_EQ(elab_funcs.elab_steps, ams__elab_orva);
    EXPECT_EQ(ams__elab_orva[0], &ams__elab_orva_1);
    EXPECT_EQ(ams__elab_orva[1], &ams__elab_orva_2);
    EXPECT_EQ(ams__elab_orva[2], &ams__elab_orva_3);
    EXPECT_EQ(ams__elab_orva[3], nullptr);
    EXPECT_EQ(ams__elab_orva[4], nullptr);
    ASSERT_EQ(elab_funcs.each_iter_table, ams__each_iter_fct_t);
    EXPECT_EQ(ams__each_iter_fct_t[0], &ams__each_iter);
    EXPECT_EQ(ams__each_iter_fct_t[1], &ams__each_iter_AC);
    EXPECT_EQ(ams__each_iter_fct_t[2], nullptr);
}

TEST_F(Model, PhaseMinusOneSetsModesAndStateCountOnly) {
    elab_desent(&inst.record, -1);
    EXPECT_EQ(inst.q[0].mode, -1);
    EXPECT_EQ(inst.q[1].mode, 1);
    EXPECT_EQ(inst.q[2].mode, 42) << "quantity 2's mode is the host's";
    EXPECT_EQ(inst.record.implicit_state_count, 1);
    EXPECT_EQ(inst.record.object_index, -5);
    EXPECT_TRUE(calls().empty()) << dump();
}

TEST_F(Model, PhaseZeroAllocatesAndRegistersTheHook) {
    elab_desent(&inst.record, 0);
    expect_calls({
        {"vams_calloc", {1, 12}, {}},
        {"add_endComputed", {3}, {&inst.record, hook_address()}},
    });
    ASSERT_EQ(fake_host::state().blocks.size(), 1u);
    EXPECT_EQ(rg, fake_host::state().blocks.back().data());
}

TEST_F(Model, OtherPhasesDoNothing) {
    static int marker;
    rg = &marker;
    for (int phase : {1, -2, 2, 100}) {
        elab_desent(&inst.record, phase);
    }
    EXPECT_TRUE(calls().empty()) << dump();
    EXPECT_EQ(rg, &marker);
    EXPECT_EQ(inst.q[0].mode, 0);
    EXPECT_EQ(inst.q[1].mode, 0);
    EXPECT_EQ(inst.record.implicit_state_count, -5);
}

TEST_F(Model, RgHoldsTheNewestBlock) {
    Instance second;
    elab_desent(&inst.record, 0);
    void *first_block = rg;
    elab_desent(&second.record, 0);
    ASSERT_EQ(fake_host::state().blocks.size(), 2u);
    EXPECT_NE(rg, first_block);
    EXPECT_EQ(rg, fake_host::state().blocks.back().data());
}

TEST_F(Model, StepOneDeclaresTheStateAndRecordsTheObjectIndex) {
    // A count other than the 1 of phase -1, so that the call shows it reads the field.
    inst.record.implicit_state_count = 3;
    fake_host::state().object_index = 31;
    ams__elab_orva_1(&inst.record);
    expect_calls({
        {"orva_ask_for_implicit_states", {3}, {}},
        {"initialize_ztf_quantities", {}, {&inst.record}},
        {"bb_RF_der", {}, {}},
        {"index_objet_courant", {}, {}},
        {"Set_Deriv", {2}, {}},
    });
    EXPECT_EQ(inst.record.object_index, 31);
}

TEST_F(Model, StepTwoPassesTheOutputValueAtThatMoment) {
    inst.out_value = -0.0;
    ams__elab_orva_2(&inst.record);
    inst.out_value = 9.0;
    expect_calls({{"orva_exchange_quantity_idx", {1, -0.0}, {&inst.q[1]}}});
}

TEST_F(Model, StepThreeReservesTheTwoLocations) {
    ams__elab_orva_3(nullptr); // step 3 does not read the instance
    expect_calls({
        {"fdr_reserve_mat_loc", {1, 83, 1, 83, 1}, {}},
        {"fdr_reserve_mat_loc", {2, 83, 1, 67, 1}, {}},
    });
}

TEST_F(Model, RealIterationWithoutJacobian) {
    inst.out_value = 5.0;
    inst.z_value = 1.5;
    ams__each_iter(&inst.record, 0);
    expect_calls({
        {"sim_update_qztf", {}, {&inst.q[2]}},
        {"Solve_State", {1, 5.0 - 2.0 * 1.5}, {}},
    });
}

TEST_F(Model, RealIterationWithJacobian) {
    inst.out_value = 5.0;
    inst.z_value = 1.5;
    fake_host::state().fnz_deriv = 0.25;
    ams__each_iter(&inst.record, 7);
    expect_calls({
        {"sim_update_qztf", {}, {&inst.q[2]}},
        {"Solve_State", {1, 2.0}, {}},
        {"fas_add_mat_term_index", {1, 1.0}, {}},
        {"get_fnz_deriv", {}, {&inst.ztf_descriptor}},
        {"fas_add_mat_term_index", {2, -0.5}, {}},
    });
}

TEST_F(Model, RealIterationWithZeroGain) {
    inst.gain.value = 0.0;
    inst.out_value = 3.0;
    inst.z_value = 1e300;
    fake_host::state().fnz_deriv = 4.0;
    ams__each_iter(&inst.record, 1);
    ASSERT_EQ(calls().size(), 5u);
    EXPECT_EQ(calls()[1], (Call{"Solve_State", {1, 3.0}, {}}));
    EXPECT_EQ(calls()[4], (Call{"fas_add_mat_term_index", {2, -0.0}, {}}));
}

TEST_F(Model, AcIterationWithoutJacobian) {
    inst.out_ac = {1.0, -1.0};
    inst.z_ac = {0.5, 0.25};
    ams__each_iter_AC(&inst.record, 0);
    expect_calls({
        {"ac_update_scalar_ztf_qty", {}, {&inst.q[2]}},
        {"Solve_State_Complex", {1, 0.0, -1.5}, {}},
    });
}

TEST_F(Model, AcIterationWithJacobian) {
    inst.out_ac = {1.0, -1.0};
    inst.z_ac = {0.5, 0.25};
    fake_host::state().ac_deriv_re = 0.25;
    fake_host::state().ac_deriv_im = -0.75;
    ams__each_iter_AC(&inst.record, 1);
    expect_calls({
        {"ac_update_scalar_ztf_qty", {}, {&inst.q[2]}},
        {"Solve_State_Complex", {1, 0.0, -1.5}, {}},
        {"fas_add_mat_term_index_cmplx", {1, 1.0, +0.0}, {}},
        {"get_fnz_ac_deriv", {}, {&inst.ztf_descriptor}},
        {"fas_add_mat_term_index_cmplx", {2, -0.5, 1.5}, {}},
    });
}

TEST_F(Model, AcIterationWithZeroGainGivesZerosAtLocationTwo) {
    inst.gain.value = 0.0;
    inst.out_ac = {3.0, 4.0};
    inst.z_ac = {7.0, -8.0};
    ams__each_iter_AC(&inst.record, 1);
    ASSERT_EQ(calls().size(), 5u);
    EXPECT_EQ(calls()[1], (Call{"Solve_State_Complex", {1, 3.0, 4.0}, {}}));
    // -(0 * 0.25) and -(0 * -0.75): zeros in both parts.
    EXPECT_EQ(calls()[4], (Call{"fas_add_mat_term_index_cmplx", {2, -0.0, 0.0}, {}}));
}

TEST_F(Model, AcTransferFetchWhenTheHostWritesBothParts) {
    fake_host::state().ac_deriv_re = 3.0;
    fake_host::state().ac_deriv_im = 4.0;
    for (ac_complex start : {ac_complex{0.0, 0.0}, ac_complex{-9.0, 9.0}}) {
        const ac_complex h = sim_ztf_get_ac_orva_numden(&inst.ztf_descriptor, start);
        EXPECT_EQ(h.re, 3.0);
        EXPECT_EQ(h.im, 4.0);
    }
}

TEST_F(Model, AcTransferFetchWhenTheHostWritesNeither) {
    fake_host::state().ac_deriv_writes = false;
    inst.q[2].ac_transfer = {-0.0, 6.5};
    inst.gain.value = 2.0;
    ams__each_iter_AC(&inst.record, 1);
    EXPECT_EQ(calls()[4], (Call{"fas_add_mat_term_index_cmplx", {2, 0.0, -13.0}, {}}));
    // The record's own start value is never written.
    EXPECT_EQ(fake_host::bits(inst.q[2].ac_transfer.re), fake_host::bits(-0.0));
    EXPECT_EQ(inst.q[2].ac_transfer.im, 6.5);
}

TEST_F(Model, HookInRealMode) {
    inst.record.object_index = 12;
    fake_host::state().ac_mode = 0;
    ams__end_computed(&inst.record);
    expect_calls({
        {"vhdl_update_fas_envir", {12}, {}},
        {"IS_AC_MODE", {}, {}},
        {"sim_update_qztf", {}, {&inst.q[2]}},
    });
}

TEST_F(Model, HookInAcMode) {
    inst.record.object_index = 12;
    fake_host::state().ac_mode = 5;
    ams__end_computed(&inst.record);
    expect_calls({
        {"vhdl_update_fas_envir", {12}, {}},
        {"IS_AC_MODE", {}, {}},
        {"ac_update_scalar_ztf_qty", {}, {&inst.q[2]}},
    });
}

} // namespace
