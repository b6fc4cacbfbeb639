// One model instance laid out as a host lays it out: the gain, the three
// quantities and the values they point at. The model keeps pointers into
// these records, so an InstanceRecords never moves or copies.
#pragma once

#include "model/host_interface.h"

struct InstanceRecords {
    double in_value = 0.0, out_value = 0.0, z_value = 0.0;
    ac_complex in_ac{0.0, 0.0}, out_ac{0.0, 0.0}, z_ac{0.0, 0.0};
    int ztf_descriptor = 0; // stands in for the host's transfer descriptor
    generic_record gain{1.0};
    generic_record *generics[1] = {&gain};
    quantity_record q[3] = {
        {&in_value, &in_ac, 0, nullptr, {0.0, 0.0}},
        {&out_value, &out_ac, 0, nullptr, {0.0, 0.0}},
        {&z_value, &z_ac, 0, &ztf_descriptor, {0.0, 0.0}},
    };
    quantity_record *quantities[3] = {&q[0], &q[1], &q[2]};
    model_instance record{generics, quantities, 0, 0};

    InstanceRecords() = default;
    InstanceRecords(const InstanceRecords &) = delete;
    InstanceRecords &operator=(const InstanceRecords &) = delete;
};
