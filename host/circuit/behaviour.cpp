#include "host/circuit/behaviour.h"

#include <memory>

#include "host/text/expression.h"

namespace tolvan {

std::function<double(std::span<const double> inputs, double time)>
behaviour(const ElementCard &card) {
    // Each circuit compiles its own copy: an expression's variables are its
    // own, so circuits on other threads never share one.
    auto expression = std::make_shared<CompiledExpression>(card.expression, card.inputs.size());
    return [expression](std::span<const double> inputs, double time) {
        return expression->evaluate(inputs, time);
    };
}

} // namespace tolvan
