// A .meas card's measurement as the reader reads it once: what it takes,
// the signals it reads, its window and the points it looks for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/text/expression.h"

namespace tolvan {

struct Measurement {
    enum class Kind {
        Avg,       // integral over the window / its width
        Min,       // smallest value in the window (its edges included)
        Max,       // largest value in the window
        Pp,        // Max - Min
        Rms,       // sqrt(integral of y^2 over the window / its width)
        Integ,     // trapezoidal integral over the window
        MinAt,     // x of the last smallest value in the window
        MaxAt,     // x of the last largest value in the window
        FindAt,    // y at x = at
        FindWhen,  // y at the x of `when`
        When,      // the x of `when`
        TrigTarg,  // x of `targ` - x of `trig`
        DerivAt,   // dy/dx at x = at: the slope of the samples' segment there
        DerivWhen, // dy/dx at the x of `when`
        Param,     // the value of `deferred`'s one expression (Field::Value)
    };

    // Which crossing of a level counts. A rise is a step from below the
    // level to it or above; a fall one from above to it or below; a cross
    // either. A signal that touches the level and turns back makes one.
    struct Crossing {
        enum class Edge { Rise, Fall, Cross };
        Edge edge = Edge::Cross;
        int count = 1;     // the count-th one, from 1
        bool last = false; // the last one instead
    };

    // A point on the x axis: where signal `item` meets `value` (or signal
    // `other`, when that is not -1), counting from `td`; or, with `at`, the
    // point x = at itself.
    struct Event {
        int item = 0;
        int other = -1;
        double value = 0.0;
        Crossing crossing;
        double td = 0.0;
        std::optional<double> at;
    };

    // A numeric field written {...} that names earlier measures: its value
    // is known only once they are taken (with_earlier).
    enum class Field {
        Value, // PARAM's
        From,
        To,
        Td, // of a statistic's window
        At,
        WhenValue,
        WhenTd,
        WhenAt,
        WhenCount,
        TargValue,
        TargTd,
        TargAt,
        TargCount,
    };
    struct Deferred {
        Field field = Field::Value;
        std::string text;                             // as written, for messages
        std::shared_ptr<const Expression> expression; // earlier measure k is its input k
        std::vector<std::size_t> measures;            // the card index of each input
    };

    Kind kind = Kind::Avg;
    AnalysisCard::Kind analysis = AnalysisCard::Kind::Tran;
    // The signals the measurement reads; measure() takes their values in
    // this order, and the indices below point into it.
    std::vector<PrintItem> items;
    std::vector<std::string> names; // each item as written, "v(out)", for messages
    int item = 0;                   // the measured signal (statistics, FIND)
    // The window [from, to] (FROM=, TO=, and TD= for statistics), clipped to
    // the sampled range. It also bounds the crossings of WHEN and FIND WHEN.
    std::optional<double> from, to;
    std::optional<double> td; // a statistic's TD: the window starts no earlier
    double at = 0.0;          // FIND AT=, DERIV AT=
    Event when;               // WHEN, FIND ... WHEN; the trigger of TRIG/TARG
    Event targ;               // the target of TRIG/TARG
    std::vector<Deferred> deferred;
};

// A {...} field's value now, or, when it names earlier measures, its
// compiled expression (earlier measure k as its input k) and those measures'
// card indices. `expression` throws InputError for what it cannot read.
struct FieldExpression {
    std::optional<double> value;
    std::shared_ptr<const Expression> expression;
    std::vector<std::size_t> measures;
};
using ExpressionReader = std::function<FieldExpression(const std::string &text)>;

// A .meas card's tokens as words: '=', '(' and ')' split off and '='
// dropped, so that "VAL=0.5", "VAL = 0.5" and "VAL", "0.5" read alike, and so
// do "v(out)" and "v ( out )"; an expression {...} stays one word.
std::vector<std::string> split_measure_words(const std::vector<std::string> &tokens);

// Parses the words after ".meas tran|ac NAME" (the netlist's tokens: '=',
// '(' and ')' may be words of their own or inside others). `analysis`
// decides which forms are allowed (VDB, VP, VM, VR, VI only in AC) and
// whether TD counts (not in AC). `node` gives a node name's index, or -1
// for a name the circuit does not have. Throws InputError with a message
// that names the word at fault.
Measurement parse_measure(const std::vector<std::string> &tokens, AnalysisCard::Kind analysis,
                          const std::function<int(const std::string &name)> &node);
// The same, with `expression` reading each word written {...} (and PARAM's
// expression); without it a {...} word is an error.
Measurement parse_measure(const std::vector<std::string> &tokens, AnalysisCard::Kind analysis,
                          const std::function<int(const std::string &name)> &node,
                          const ExpressionReader &expression);

// `measurement` with its deferred fields set from the values of the
// earlier measures (by card index). Empty, with `why` saying so, when one
// of those could not be taken or a field's value is not allowed there.
std::optional<Measurement> with_earlier(const Measurement &measurement,
                                        const std::vector<std::optional<double>> &earlier,
                                        const std::vector<std::string> &names, std::string &why);

} // namespace tolvan
