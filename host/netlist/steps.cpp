/*
 * Turns a netlist's sweep cards into the concrete list of override sets, one per run. step_points
 * has card_rows expand each card into rows, taken from a .data table or made from the numbers of
 * step_values, and then combines the rows of all cards by counting, with the first card as the
 * fastest digit. step_values also stands alone, with a command name for its messages. Sizes are
 * held against step_limit before the values or combinations are generated, so that a tiny
 * increment ends in an InputError at the card's line and not in a huge allocation.
 */
#include "host/netlist/steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "host/text/errors.h"

namespace tolvan {

namespace {

[[noreturn]] void too_many(const Netlist &netlist, const StepCard &card, const char *what,
                           const char *command = ".step") {
    throw InputError(netlist.where(card.line, std::string(command) + ": more than " +
                                                  std::to_string(step_limit) + " " + what +
                                                  ", the most this host runs"));
}

// Value k of a Lin card: start + k * increment, halved where that
// overflows between two finite ends.
double lin_value(const StepCard &card, std::size_t k) {
    // From -1.5e308 by 1e308, k = 2 gives a product of 2e308, which is infinite; the halved form
    // gives 2 * (-0.75e308 + 1e308) = 0.5e308.
    const double v = card.start + static_cast<double>(k) * card.increment;
    if (std::isfinite(v)) {
        return v;
    }
    return 2.0 * (card.start / 2.0 + static_cast<double>(k) * (card.increment / 2.0));
}

// The rows of one card: each the overrides it contributes to a point.
std::vector<StepPoint> card_rows(const Netlist &netlist, const StepCard &card) {
    std::vector<StepPoint> rows;
    if (card.kind == StepCard::Kind::Data) {
        // The names are compared exactly: step_card and data_table both store them in lower case.
        const auto table = std::find_if(netlist.data.begin(), netlist.data.end(),
                                        [&](const DataTable &d) { return d.name == card.data; });
        if (table == netlist.data.end()) {
            throw InputError(netlist.where(card.line, ".step data=" + card.data +
                                                          ": no .data table of that name"));
        }
        // A table's rows do not pass through step_values, so their number is checked here, before
        // they are copied.
        if (table->rows.size() > step_limit) {
            too_many(netlist, card, "steps");
        }
        for (const std::vector<double> &row : table->rows) {
            StepPoint point;
            // params[i] exists for each value because data_table cuts rows of exactly
            // params.size() values.
            for (std::size_t i = 0; i < row.size(); ++i) {
                point.emplace_back(table->params[i], row[i]);
            }
            rows.push_back(std::move(point));
        }
        return rows;
    }
    for (const double v : step_values(netlist, card)) {
        rows.push_back({{card.param, v}});
    }
    return rows;
}

} // namespace

// Takes the ranges that step_card checks as given: a nonzero increment that leads from start
// towards stop, or, for Dec and Oct, start above 0, stop not below it and at least one point.
std::vector<double> step_values(const Netlist &netlist, const StepCard &card, const char *command) {
    std::vector<double> values;
    const double limit = static_cast<double>(step_limit);
    switch (card.kind) {
    case StepCard::Kind::List:
        if (card.list.size() > step_limit) {
            too_many(netlist, card, "values", command);
        }
        values = card.list;
        break;
    case StepCard::Kind::Lin: {
        // A quotient a little below a whole number (rounding) still reaches
        // stop; the point there is stop itself.
        // stop - start may overflow where the quotients do not: the count
        // is then taken from them.
        double quotient = (card.stop - card.start) / card.increment;
        if (!std::isfinite(quotient)) {
            quotient = card.stop / card.increment - card.start / card.increment;
        }
        // From 0 to 0.3 by 0.1 the quotient is 2.9999999999999996; the added 1e-9 lifts it to 3
        // spans, so 4 values.
        const double spans = std::floor(quotient + 1e-9);
        // Written as a negated <= so that a NaN is refused too, before the cast to an integer,
        // which is undefined for NaN or a value out of range.
        if (!(spans + 1.0 <= limit)) {
            too_many(netlist, card, "values", command);
        }
        const auto count = static_cast<std::size_t>(spans) + 1;
        // Each value is computed from k, not added to the one before, so rounding errors do not
        // pile up along the sweep.
        for (std::size_t k = 0; k < count; ++k) {
            const double v = lin_value(card, k);
            const bool last = k + 1 == count;
            values.push_back(last && std::fabs(v - card.stop) <= 1e-9 * std::fabs(card.increment)
                                 ? card.stop
                                 : v);
        }
        break;
    }
    case StepCard::Kind::Dec:
    case StepCard::Kind::Oct: {
        const bool decade = card.kind == StepCard::Kind::Dec;
        const double base = decade ? 10.0 : 2.0;
        const double spans =
            decade ? std::log10(card.stop / card.start) : std::log2(card.stop / card.start);
        // From 1 to 50 with 2 points per decade: 1.699 * 2 = 3.398, floored to 3, so i runs from 0
        // to 3 and gives 1, 3.16, 10 and 31.6. Unlike Lin, the last value is not set to stop.
        const double count = std::floor(spans * card.points + 1e-9);
        if (!(count + 1.0 <= limit)) {
            too_many(netlist, card, "values", command);
        }
        for (long i = 0; i <= static_cast<long>(count); ++i) {
            values.push_back(card.start * std::pow(base, static_cast<double>(i) / card.points));
        }
        break;
    }
    case StepCard::Kind::Data:
        throw InputError(netlist.where(card.line, ".step data=" + card.data +
                                                      ": a table's rows are not single values"));
    }
    return values;
}

std::vector<StepPoint> step_points(const Netlist &netlist) {
    std::vector<std::vector<StepPoint>> cards;
    // The empty product: without cards it stays 1, and the loop below makes one point with no
    // overrides.
    std::size_t total = 1;
    for (const StepCard &card : netlist.steps) {
        cards.push_back(card_rows(netlist, card));
        // Both factors are at most step_limit: the product fits.
        total *= cards.back().size();
        if (total > step_limit) {
            too_many(netlist, card, "steps");
        }
    }
    // Each Monte Carlo run repeats every point: the product is checked
    // before any step is made of it.
    if (netlist.mc && total * static_cast<std::size_t>(netlist.mc->runs) > step_limit) {
        throw InputError(netlist.where(
            netlist.mc->line, ".mc: " + std::to_string(netlist.mc->runs) + " runs of " +
                                  std::to_string(total) + " .step points are more than " +
                                  std::to_string(step_limit) + " steps, the most this host runs"));
    }
    std::vector<StepPoint> points;
    points.reserve(total);
    for (std::size_t index = 0; index < total; ++index) {
        StepPoint point;
        std::size_t rest = index;
        for (const std::vector<StepPoint> &rows : cards) {
            // The index is read as a number whose digits pick the rows. With cards of 2 and 3
            // rows, index 5 takes row 5 % 2 = 1 of the first, then 5 / 2 = 2 takes row 2 of the
            // second. A card with no rows makes total 0, so this division by its size is not
            // reached.
            const StepPoint &row = rows[rest % rows.size()];
            rest /= rows.size();
            point.insert(point.end(), row.begin(), row.end());
        }
        points.push_back(std::move(point));
    }
    return points;
}

} // namespace tolvan
