// Arithmetic expressions in netlists: parameter values and fields written
// {...} or '...', the B element's expression of node voltages and time, and
// a .meas card's PARAM. The text is parsed once into a flat program
// (postfix), which is evaluated without recursion on values or, for the
// derivatives a B element needs, on values with their gradient over the
// inputs (forward mode), so that derivatives are exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// An expression that does not parse; the message names the character of the
// text where it went wrong.
class ExpressionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The deepest nesting the parser takes (parentheses, calls, signs, powers
// and ternaries, each a level): beyond it the text is refused, so that no
// text can exhaust the stack.
inline constexpr std::size_t expression_depth_limit = 256;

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
// byte `position` of the text.
using VariateSource = std::function<double(Variate kind, std::size_t position)>;

// What a bare name of the text stands for.
struct Binding {
    enum class Kind { Value, Input, Time };
    Kind kind = Kind::Value;
    double value = 0.0;    // Value
    std::size_t input = 0; // Input: its index
    static Binding of_value(double v) { return {Kind::Value, v, 0}; }
    static Binding of_input(std::size_t k) { return {Kind::Input, 0.0, k}; }
    static Binding of_time() { return {Kind::Time, 0.0, 0}; }
};

// A user function (.func name(params) {body}): its body is compiled where
// it is called, its parameters bound to the call's arguments and its other
// names resolved by `names`.
struct UserFunction {
    std::vector<std::string> params; // lower-case
    std::string body;
    int line = 0; // where it is defined
    std::function<Binding(std::string_view name)> names;
};

// How the names of a text are resolved when it is compiled. Each callback
// may throw to refuse what it is given; that exception leaves compile().
struct ExpressionNames {
    // A bare name, lower-case, other than pi: what it stands for. Without
    // it, every name is refused.
    std::function<Binding(std::string_view name)> name;
    // v(node): the input that reads the node. Without it, v() is refused.
    std::function<std::size_t(std::string_view node)> voltage;
    // The variates of the random functions; without it, each call gives its
    // nominal value.
    VariateSource variate;
    // A user function by its lower-case name, or null.
    std::function<const UserFunction *(std::string_view name)> function;
};

// The scratch of evaluations: one per thread that evaluates.
struct ExpressionScratch {
    std::vector<double> values, gradients, locals, local_gradients;
};

// A compiled expression: immutable, shared freely between threads, each
// evaluating with a scratch of its own.
class Expression {
  public:
    // Throws ExpressionError when the text does not parse.
    static Expression compile(std::string_view text, const ExpressionNames &names);

    // The inputs it reads: one more than the highest input index bound.
    std::size_t inputs() const { return inputs_; }

    // The value with input k = inputs[k] (inputs holds at least inputs()).
    double evaluate(std::span<const double> inputs, double time, ExpressionScratch &scratch) const;
    // The same value, and its derivative by each input into `gradient`
    // (inputs.size() entries).
    double evaluate(std::span<const double> inputs, double time, std::span<double> gradient,
                    ExpressionScratch &scratch) const;

    struct Step {
        std::uint32_t code;
        std::uint32_t arg;
    };

  private:
    friend class ExpressionCompiler;
    std::vector<Step> steps_;
    std::vector<double> constants_;
    std::size_t inputs_ = 0, stack_ = 0, locals_ = 0;
    template <bool Gradient>
    double run(std::span<const double> inputs, double time, std::span<double> gradient,
               ExpressionScratch &scratch) const;
};

// The value of a text that reads no inputs and no time. Throws
// ExpressionError.
double evaluate_constant(std::string_view text, const ExpressionNames &names = {});

} // namespace tolvan
