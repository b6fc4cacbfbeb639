/*
 * Reads the words of a .meas fft card into an FftMeasurement, or throws InputError at the first
 * word that does not fit. The words are split again at parentheses and '=', then taken in a fixed
 * order: the metric, the signal v(node), and after that the options in whatever order they were
 * written. Both number helpers move one shared index forward, so the option loop relies on them to
 * step past each value. The caller's function turns the node name into an index.
 */
#include "host/netlist/fft_measurement.h"

#include <algorithm>
#include <cmath>

#include "host/netlist/measurement.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

using Kind = FftMeasurement::Kind;

[[noreturn]] void fail(const std::string &message) {
    throw InputError(".meas: " + message);
}

// The index moves only after a good parse, so the message can still quote w[i].
double number(const std::vector<std::string> &w, std::size_t &i, const std::string &what) {
    if (i >= w.size()) {
        fail("missing number for " + what);
    }
    const SpiceNumber n = parse_spice_number(w[i]);
    if (!n.ok()) {
        fail(what + " is not a number: '" + w[i] + "'");
    }
    ++i;
    return n.value;
}

// Written as !(v >= least) so that NaN is refused too. The 1e9 bound keeps the cast within int:
// 2.5 and 2e9 both fail, 10 passes.
int whole(const std::vector<std::string> &w, std::size_t &i, const std::string &what, int least) {
    const double v = number(w, i, what);
    if (!(v >= least) || v != std::floor(v) || v > 1e9) {
        fail(what + " must be a whole number >= " + std::to_string(least));
    }
    return static_cast<int>(v);
}

} // namespace

FftMeasurement parse_fft_measure(const std::vector<std::string> &tokens,
                                 const std::function<int(const std::string &name)> &node) {
    const std::vector<std::string> w = split_measure_words(tokens);
    FftMeasurement m;
    static const struct {
        const char *name;
        Kind kind;
    } kinds[] = {{"enob", Kind::Enob},
                 {"sfdr", Kind::Sfdr},
                 {"sndr", Kind::Sndr},
                 {"snr", Kind::Snr},
                 {"thd", Kind::Thd}};
    const std::string head = w.empty() ? std::string() : lower(w[0]);
    const auto found = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&head](const auto &k) { return head == k.name; });
    if (found == std::end(kinds)) {
        fail("unknown fft measurement '" + (w.empty() ? std::string() : w[0]) +
             "'; expected ENOB, SFDR, SNDR, SNR or THD");
    }
    m.kind = found->kind;
    // "sfdr v(out) minfreq=1k" arrives as sfdr, v, (, out, ), minfreq, 1k, so the signal fills
    // words 1 to 4 and the options start at 5. The test on w[3] catches an empty v().
    if (w.size() < 5 || lower(w[1]) != "v" || w[2] != "(" || w[3] == ")" || w[4] != ")") {
        fail("expected a signal such as v(node) after " + w[0]);
    }
    m.node = node(w[3]);
    if (m.node < 0) {
        fail("unknown node '" + w[3] + "'");
    }
    for (std::size_t i = 5; i < w.size();) {
        const std::string key = lower(w[i++]);
        if ((key == "minfreq" && m.kind != Kind::Sfdr) ||
            (key == "nbharm" && m.kind != Kind::Thd)) {
            fail(std::string(key == "minfreq" ? "MINFREQ is for SFDR" : "NBHARM is for THD") +
                 ", not " + w[0]);
        }
        if (key == "minfreq" || key == "maxfreq") {
            const double f = number(w, i, key == "minfreq" ? "MINFREQ" : "MAXFREQ");
            if (!(f >= 0.0)) {
                fail((key == "minfreq" ? std::string("MINFREQ") : std::string("MAXFREQ")) +
                     " must be >= 0");
            }
            (key == "minfreq" ? m.minfreq : m.maxfreq) = f;
        } else if (key == "nbharm") {
            m.nbharm = whole(w, i, "NBHARM", 2);
        } else if (key == "binsiz") {
            m.binsiz = whole(w, i, "BINSIZ", 0);
        } else {
            fail("unexpected '" + w[i - 1] + "'");
        }
    }
    // Checked after the loop because the two may come in either order; equal bounds pass.
    if (m.minfreq && m.maxfreq && *m.minfreq > *m.maxfreq) {
        fail("MINFREQ must not be above MAXFREQ");
    }
    return m;
}

} // namespace tolvan
