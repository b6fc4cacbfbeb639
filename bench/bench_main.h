// Shared pieces of the benchmark suite: operand sets, the loop that times
// one operation over them, and the registry the results table is built from.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/std_ops.h"
#include "runtime/ac_functions.h"

namespace bench {

// Operands per timed pass; small enough to stay in the first-level cache.
inline constexpr std::size_t kOperands = 1024;

// A rectangle of the complex plane from which operands are drawn uniformly.
struct Region {
    double re_lo, re_hi, im_lo, im_hi;
};

// Two operand arrays drawn from fixed seeds, one per operand position.
struct OperandSet {
    std::vector<ac_complex> first, second;
};

OperandSet make_operands(Region first, Region second, unsigned seed);

// Conversions of a drawn operand to the type an operation takes.
template <class T>
T as(const ac_complex &z);
template <>
inline ac_complex as<ac_complex>(const ac_complex &z) {
    return z;
}
template <>
inline double as<double>(const ac_complex &z) {
    return z.re;
}
template <>
inline std::int64_t as<std::int64_t>(const ac_complex &z) {
    return static_cast<std::int64_t>(z.re);
}
template <>
inline std_ops::C as<std_ops::C>(const ac_complex &z) {
    return {z.re, z.im};
}

// Which column of the results table a benchmark belongs to.
enum class Column { ours, standard, floor };

struct Entry {
    std::string op;          // runtime operation
    std::string counterpart; // what it is compared with; empty if nothing
    Column column;
};

// Registers one benchmark under "<column>/<op>" and records it in the table.
void add_entry(const Entry &entry, void (*fn)(benchmark::State &, const void *), const void *ctx);

// Times f over every operand of a prepared array set, one call per operand.
template <class R, class A>
void run_unary(benchmark::State &state, R (*f)(A), const std::vector<A> &a) {
    std::vector<R> out(a.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            out[i] = f(a[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

template <class R, class A, class B>
void run_binary(benchmark::State &state, R (*f)(A, B), const std::vector<A> &a,
                const std::vector<B> &b) {
    std::vector<R> out(a.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            out[i] = f(a[i], b[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

// Registers f over the operand set, converting the drawn operands once.
template <class R, class A>
void add_unary(const Entry &entry, R (*f)(A), const OperandSet &ops) {
    struct Ctx {
        R (*f)(A);
        std::vector<A> a;
    };
    auto *ctx = new Ctx{f, {}};
    for (const auto &z : ops.first) {
        ctx->a.push_back(as<A>(z));
    }
    add_entry(
        entry,
        [](benchmark::State &state, const void *p) {
            const auto *c = static_cast<const Ctx *>(p);
            run_unary(state, c->f, c->a);
        },
        ctx);
}

template <class R, class A, class B>
void add_binary(const Entry &entry, R (*f)(A, B), const OperandSet &ops) {
    struct Ctx {
        R (*f)(A, B);
        std::vector<A> a;
        std::vector<B> b;
    };
    auto *ctx = new Ctx{f, {}, {}};
    for (std::size_t i = 0; i < ops.first.size(); ++i) {
        ctx->a.push_back(as<A>(ops.first[i]));
        ctx->b.push_back(as<B>(ops.second[i]));
    }
    add_entry(
        entry,
        [](benchmark::State &state, const void *p) {
            const auto *c = static_cast<const Ctx *>(p);
            run_binary(state, c->f, c->a, c->b);
        },
        ctx);
}

// The cost floor of a function: the mathematics-library calls that its
// formula makes, on the arguments that the formula hands them, prepared
// beforehand so that only the calls are timed.
struct FloorArgs {
    double v[12];
};
using FloorFn = double (*)(FloorArgs);
using PrepareFn = FloorArgs (*)(ac_complex, ac_complex);

void add_floor(const std::string &op, FloorFn f, PrepareFn prepare, const OperandSet &ops);

// Registration of each group of benchmarks.
void register_arith();
void register_functions();
void register_real_ops();
void register_model();

} // namespace bench
