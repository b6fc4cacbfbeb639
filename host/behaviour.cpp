/*
 * Refuses a behavioural element by throwing an InputError that starts with the card's name.
 */
#include "host/behaviour.h"

#include "host/errors.h"

namespace tolvan {

std::function<double(std::span<const double> inputs, double time)>
behaviour(const ElementCard &card) {
    throw InputError(card.name + ": behavioural sources are not available in this build");
}

} // namespace tolvan
