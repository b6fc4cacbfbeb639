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

// A host finds every entry through the binding record: the elaboration
// entry, the null-terminated step table and the iteration table. Walked as a
// host walks them, they make elaboration's calls in order, then one real and
// one AC iteration.
TEST_F(Model, TheBindingRecordLeadsThroughElaborationAndIteration) {
    inst.out_value = 5.0;
    inst.z_value = 1.5;
    inst.out_ac = {1.0, -1.0};
    inst.z_ac = {0.5, 0.25};
    elab_funcs.elab_desent(&inst.record, -1);
    elab_funcs.elab_desent(&inst.record, 0);
    for (const elab_step_fn *step = elab_funcs.elab_steps; *step != nullptr; ++step) {
        (*step)(&inst.record);
    }
    for (const each_iter_fn *iter = elab_funcs.each_iter_table; *iter != nullptr; ++iter) {
        (*iter)(&inst.record, 0);
    }
    expect_calls({
        {"vams_calloc", {1, 12}, {}},
        {"add_endComputed", {3}, {&inst.record, hook_address()}},
        {"orva_ask_for_implicit_states", {1}, {}},
        {"initialize_ztf_quantities", {}, {&inst.record}},
        {"bb_RF_der", {}, {}},
        {"index_objet_courant", {}, {}},
        {"Set_Deriv", {2}, {}},
        {"orva_exchange_quantity_idx", {1, 5.0}, {&inst.q[1]}},
        {"fdr_reserve_mat_loc", {1, 83, 1, 83, 1}, {}},
        {"fdr_reserve_mat_loc", {2, 83, 1, 67, 1}, {}},
        {"sim_update_qztf", {}, {&inst.q[2]}},
        {"Solve_State", {1, 5.0 - 2.0 * 1.5}, {}},
        {"ac_update_scalar_ztf_qty", {}, {&inst.q[2]}},
        {"Solve_State_Complex", {1, 0.0, -1.5}, {}},
    });
    EXPECT_EQ(inst.q[0].mode, -1);
    EXPECT_EQ(inst.q[1].mode, 1);
    EXPECT_EQ(inst.record.object_index, fake_host::state().object_index);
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

// The real iteration: the residual y - K z, and with a Jacobian the entries
// 1 and -(dz/dy K), the derivative from the host's transfer descriptor.
TEST_F(Model, RealIteration) {
    const struct {
        const char *name;
        int jacobian;
        double gain, out, z, fnz_deriv;
        double residual, location_two; // wanted values
    } cases[] = {
        {"without a Jacobian", 0, 2.0, 5.0, 1.5, 0.5, 5.0 - 2.0 * 1.5, 0.0},
        {"with a Jacobian", 7, 2.0, 5.0, 1.5, 0.25, 2.0, -0.5},
        {"zero gain: no product with z reaches the residual", 1, 0.0, 3.0, 1e300, 4.0, 3.0, -0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_host::reset();
        Instance instance; // each case on records of its own
        instance.gain.value = c.gain;
        instance.out_value = c.out;
        instance.z_value = c.z;
        fake_host::state().fnz_deriv = c.fnz_deriv;
        ams__each_iter(&instance.record, c.jacobian);
        std::vector<Call> want = {
            {"sim_update_qztf", {}, {&instance.q[2]}},
            {"Solve_State", {1, c.residual}, {}},
        };
        if (c.jacobian != 0) {
            want.insert(want.end(), {
                                        {"fas_add_mat_term_index", {1, 1.0}, {}},
                                        {"get_fnz_deriv", {}, {&instance.ztf_descriptor}},
                                        {"fas_add_mat_term_index", {2, c.location_two}, {}},
                                    });
        }
        expect_calls(want);
    }
}

// The AC iteration: the residual y - K z in complex values, and with a
// Jacobian the entries (1, +0) and -(K h), h the transfer that the host
// writes, or the record's start value where the host writes neither part.
TEST_F(Model, AcIteration) {
    const struct {
        const char *name;
        int jacobian;
        double gain;
        ac_complex out, z;
        bool host_writes;
        ac_complex host_transfer, start;
        ac_complex residual, location_two; // wanted values
    } cases[] = {
        {"without a Jacobian",
         0,
         2.0,
         {1.0, -1.0},
         {0.5, 0.25},
         true,
         {0.25, -0.75},
         {0.0, 0.0},
         {0.0, -1.5},
         {0.0, 0.0}},
        {"with a Jacobian",
         1,
         2.0,
         {1.0, -1.0},
         {0.5, 0.25},
         true,
         {0.25, -0.75},
         {9.0, 9.0},
         {0.0, -1.5},
         {-0.5, 1.5}},
        // -(0 * 0.25) and -(0 * -0.75): zeros in both parts.
        {"zero gain gives zeros at location two",
         1,
         0.0,
         {3.0, 4.0},
         {7.0, -8.0},
         true,
         {0.25, -0.75},
         {9.0, 9.0},
         {3.0, 4.0},
         {-0.0, 0.0}},
        {"the start value where the host writes neither part",
         1,
         2.0,
         {0.0, 0.0},
         {0.0, 0.0},
         false,
         {0.25, -0.75},
         {-0.0, 6.5},
         {0.0, 0.0},
         {0.0, -13.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_host::reset();
        Instance instance; // each case on records of its own
        instance.gain.value = c.gain;
        instance.out_ac = c.out;
        instance.z_ac = c.z;
        instance.q[2].ac_transfer = c.start;
        fake_host::state().ac_deriv_writes = c.host_writes;
        fake_host::state().ac_deriv_re = c.host_transfer.re;
        fake_host::state().ac_deriv_im = c.host_transfer.im;
        ams__each_iter_AC(&instance.record, c.jacobian);
        std::vector<Call> want = {
            {"ac_update_scalar_ztf_qty", {}, {&instance.q[2]}},
            {"Solve_State_Complex", {1, c.residual.re, c.residual.im}, {}},
        };
        if (c.jacobian != 0) {
            want.insert(
                want.end(),
                {
                    {"fas_add_mat_term_index_cmplx", {1, 1.0, +0.0}, {}},
                    {"get_fnz_ac_deriv", {}, {&instance.ztf_descriptor}},
                    {"fas_add_mat_term_index_cmplx", {2, c.location_two.re, c.location_two.im}, {}},
                });
        }
        expect_calls(want);
        // The record's own start value is never written.
        EXPECT_EQ(fake_host::bits(instance.q[2].ac_transfer.re), fake_host::bits(c.start.re));
        EXPECT_EQ(fake_host::bits(instance.q[2].ac_transfer.im), fake_host::bits(c.start.im));
    }
}

// The hook brings the host's environment to the instance's object, then
// updates the z-domain quantity for the analysis the host is in.
TEST_F(Model, Hook) {
    const struct {
        const char *name;
        int ac_mode;
        const char *update;
    } cases[] = {
        {"real mode", 0, "sim_update_qztf"},
        {"AC mode", 5, "ac_update_scalar_ztf_qty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_host::reset();
        inst.record.object_index = 12;
        fake_host::state().ac_mode = c.ac_mode;
        ams__end_computed(&inst.record);
        expect_calls({
            {"vhdl_update_fas_envir", {12}, {}},
            {"IS_AC_MODE", {}, {}},
            {c.update, {}, {&inst.q[2]}},
        });
    }
}

} // namespace
