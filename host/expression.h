// Arithmetic expressions in netlists: parameter values and fields written
// {...} or '...', and the B element's expression of node voltages and time.
// Evaluation is muParser's, with SPICE numbers (suffixes, unit letters) as
// its literals.
#pragma once

#include <cstddef>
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

// Netlist expression text in the evaluator's syntax: `**` becomes `^`, a µ
// in a number becomes u, function names and `pi` are lower-cased, each other
// bare name is replaced by `name(name)` and each `v(node)` by
// `voltage(node)` (`v(a, b)` by the difference of the two). The callbacks
// may throw.
std::string rewrite_expression(std::string_view text,
                               const std::function<std::string(std::string_view)> &name,
                               const std::function<std::string(std::string_view)> &voltage);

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
