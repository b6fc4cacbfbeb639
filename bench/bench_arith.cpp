// The arithmetic of the complex value beside std::complex<double>'s.
#include "bench/bench_main.h"

namespace bench {

// Registers the basic complex operations, each as the runtime's function and its
// std::complex<double> counterpart under one operation name, so that both times land in one table
// row. The two run on the same operands, so their times differ by the code and not by the numbers.
// Binary operations read both operand arrays, unary ones the first alone. Nothing is timed here;
// the benchmarks run later, from main.
void register_arith() {
    // Parts of either sign over several orders of magnitude; divisors stay
    // far from zero and from the scaling threshold, as in circuit values.
    const Region wide{-1e3, 1e3, -1e3, 1e3};
    const OperandSet ops = make_operands(wide, wide, 1);
    using Col = Column;

    // The auto parameters accept functions of complex or double operands: add_binary deduces the
    // types and converts the drawn values to them.
    auto pair = [&](const char *op, const char *counterpart, auto ours, auto theirs) {
        add_binary(Entry{op, counterpart, Col::ours}, ours, ops);
        add_binary(Entry{op, counterpart, Col::standard}, theirs, ops);
    };
    pair("ac_add", "`operator+`", ac_add, std_ops::add);
    pair("real_ac_add", "`double + complex`", real_ac_add, std_ops::real_add);
    pair("ac_real_add", "`complex + double`", ac_real_add, std_ops::add_real);
    pair("ac_sub", "`operator-`", ac_sub, std_ops::sub);
    pair("real_ac_sub", "`double - complex`", real_ac_sub, std_ops::real_sub);
    pair("ac_real_sub", "`complex - double`", ac_real_sub, std_ops::sub_real);
    pair("ac_mul", "`operator*`", ac_mul, std_ops::mul);
    pair("real_ac_mul", "`double * complex`", real_ac_mul, std_ops::real_mul);
    pair("ac_real_mul", "`complex * double`", ac_real_mul, std_ops::mul_real);
    pair("ac_div", "`operator/`", ac_div, std_ops::div);
    pair("real_ac_div", "`double / complex`", real_ac_div, std_ops::real_div);
    pair("ac_real_div", "`complex / double`", ac_real_div, std_ops::div_real);

    auto single = [&](const char *op, const char *counterpart, auto ours, auto theirs) {
        add_unary(Entry{op, counterpart, Col::ours}, ours, ops);
        add_unary(Entry{op, counterpart, Col::standard}, theirs, ops);
    };
    single("ac_minus", "unary `operator-`", ac_minus, std_ops::neg);
    single("ac_plus", "unary `operator+`", ac_plus, std_ops::pos);
    single("real2complex", "`complex(double)`", real2complex, std_ops::from_real);
    // Without a standard entry or a floor, this row gets no ratio or target.
    add_unary(Entry{"ac_abs", "", Col::ours}, ac_abs, ops);
}

} // namespace bench
