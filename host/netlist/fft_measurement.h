// A .meas fft card's measurement as the reader reads it once: which metric
// of which .fft's spectrum, and the bins it counts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"

namespace tolvan {

struct FftMeasurement {
    enum class Kind { Enob, Sfdr, Sndr, Snr, Thd };
    Kind kind = Kind::Sndr;
    int node = 0;        // the signal, v(node)
    std::size_t fft = 0; // the first .fft of that signal, into Netlist::ffts
    // MINFREQ= and MAXFREQ= (Hz), NBHARM= and BINSIZ= as written; the .fft's
    // fmin= and fmax= stand in for the first two.
    std::optional<double> minfreq, maxfreq;
    std::optional<int> nbharm;
    int binsiz = 0;
};

// Parses the words after ".meas fft NAME" (as measure_card keeps them).
// `node` gives a node name's index, or -1 for one the circuit does not
// have. Throws InputError naming the word at fault; `fft` is left 0.
FftMeasurement parse_fft_measure(const std::vector<std::string> &tokens,
                                 const std::function<int(const std::string &name)> &node);

} // namespace tolvan
