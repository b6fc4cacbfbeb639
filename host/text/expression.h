// Arithmetic expressions in netlists: parameter values and fields written
// {...} or '...', and the B element's expression of node voltages and time.
// Evaluation is muParser's, with SPICE numbers (suffixes, unit letters) as
// its literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvan {

// An expression that does not parse or evaluate; the message is the
// expression library's.
class ExpressionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The standard variate a random function scales: gauss and agauss a normal
// one (mean 0, standard deviation 1), unif and aunif a uniform one in
// [-1, 1).
enum class Variate { Normal, Uniform };

// The variate of one random function call in one Monte Carlo run: a hash of
// the seed, the run and the call's identity, so that it depends on nothing
// else (not on how often or in which order expressions are evaluated).
// The same arguments give bitwise the same value on every platform.
double random_variate(std::uint64_t seed, std::uint64_t run, std::uint64_t call, Variate kind);

// Supplies the variate of the random function call whose name starts at
// byte `position` of the rewritten text's source.
using VariateSource = std::function<double(Variate kind, std::size_t position)>;

// Netlist expression text in the evaluator's syntax: `**` becomes `^`, a µ
// in a number becomes u, function names and `pi` are lower-cased, each other
// bare name is replaced by `name(name)` and each `v(node)` by
// `voltage(node)` (`v(a, b)` by the difference of the two). Each call of a
// random function (gauss, agauss, unif, aunif) takes its variate from
// `variate` as an extra first argument; without `variate` it is 0, so that
// the call gives its nominal value. The callbacks may throw.
std::string rewrite_expression(std::string_view text,
                               const std::function<std::string(std::string_view)> &name,
                               const std::function<std::string(std::string_view)> &voltage,
                               const VariateSource &variate = {});

// The value of rewritten text that reads no variables. Throws
// ExpressionError.
double evaluate_constant(const std::string &text);

// A rewritten expression of `inputs` variables `__v0` ... and `time`,
// compiled once and evaluated many times. Each object holds its own
// evaluator and variables: one per thread, no shared mutable state.
class CompiledExpression {
  public:
    // Throws ExpressionError when the text does not parse.
    CompiledExpression(const std::string &text, std::size_t inputs);
    CompiledExpression(CompiledExpression &&) noexcept;
    CompiledExpression &operator=(CompiledExpression &&) noexcept;
    ~CompiledExpression();

    std::size_t inputs() const;
    // The value with __v<k> = inputs[k]; `inputs` holds inputs() values.
    // Throws ExpressionError on a wrong count or an evaluation error.
    double evaluate(std::span<const double> inputs, double time);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tolvan
