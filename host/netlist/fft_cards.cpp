// The spectrum cards: .fft v(node) name=value ...
#include "host/netlist/reader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

using Window = FftCard::Window;

// Every window's name and the names it is also known by.
const struct {
    // Names are in lower case because fft_card compares them with the lowered word of the card.
    // Several names may map to one window.
    const char *name;
    Window window;
} window_names[] = {
    {"rect", Window::Rect},
    {"rectangular", Window::Rect},
    {"bart", Window::Bart},
    {"bartlett", Window::Bart},
    {"bartletthann", Window::BartlettHann},
    {"black", Window::Black},
    {"blackman", Window::Blackman},
    {"hamm", Window::Hamm},
    {"hamming", Window::Hamm},
    {"hann", Window::Hann},
    {"hanning", Window::Hann},
    {"harris", Window::Harris},
    {"blackmanharris", Window::Harris},
    {"nuttall", Window::Nuttall},
    {"cosine2", Window::Cosine2},
    {"cosine4", Window::Cosine4},
    {"halfcyclesine", Window::HalfCycleSine},
    {"halfcyclesine3", Window::HalfCycleSine3},
    {"halfcyclesine6", Window::HalfCycleSine6},
};

} // namespace

// First of two steps. It checks what the card alone can tell and keeps the rest as given;
// finish_fft_cards then resolves the node, the time window and the frequencies against the
// transient and the printed nodes.
void fft_card(Reader &r, const Statement &t, const Context &c) {
    const std::string usage = ".fft v(node) [np=N] [window=W] [start=T] [stop=T] [freq=F] "
                              "[fmin=F] [fmax=F] [format=norm|unorm]";
    // The head is five tokens: .fft, v, the opening bracket, the node and the closing bracket. The
    // size is tested first so that the later tokens can be read.
    if (!(t.size() >= 5 && !t[1].expression && lower(t[1].text) == "v" && t[2].text == "(" &&
          !is_separator(t[3]) && !t[3].expression && t[4].text == ")")) {
        r.fail(t.size() > 1 ? t[1].line : t[0].line, ".fft: expected v(node): usage " + usage);
    }
    FftCard card;
    card.line = t[0].line;
    // Options that are not given stay empty, so that finish_fft_cards can tell a missing start
    // from start=0.
    CardState::FftGiven given{t[3], {}, {}, {}, {}, {}};
    // Each option takes three tokens, such as np, = and 1024. An incomplete last group fails the
    // size test before its value is read.
    for (std::size_t i = 5; i < t.size(); i += 3) {
        const Token &name = t[i];
        if (i + 2 >= t.size() || !is_equals(t[i + 1]) || name.expression) {
            r.fail(name.line, ".fft: expected name=value, found '" + excerpt(name.text) + "'");
        }
        const std::string key = lower(name.text);
        const Token &v = t[i + 2];
        // An expression gives an empty word, which matches no window and no format, so these two
        // options take plain words only.
        const std::string word = v.expression ? std::string() : lower(v.text);
        if (key == "window") {
            const auto found = std::find_if(std::begin(window_names), std::end(window_names),
                                            [&word](const auto &w) { return word == w.name; });
            if (found == std::end(window_names)) {
                r.fail(v.line, ".fft: unknown window '" + excerpt(v.text) +
                                   "'; expected rect, bart, bartletthann, black, blackman, "
                                   "hamm, hann, harris, nuttall, cosine2, cosine4, "
                                   "halfcyclesine, halfcyclesine3 or halfcyclesine6");
            }
            card.window = found->window;
        } else if (key == "format") {
            if (word != "norm" && word != "unorm") {
                r.fail(v.line, ".fft: format must be norm or unorm, not '" + excerpt(v.text) + "'");
            }
            card.normalized = word == "norm";
        } else if (key == "np") {
            // The range is tested before the casts, which keeps them within the integer types and
            // refuses NaN. A power of two shares no bit with the number below it: 1024 & 1023 is
            // 0, while 1000 & 999 is 992.
            const double np = value(r, v, ".fft np", c);
            // A power of two from 4 up, so that the transform is a radix-2 one.
            if (!(np >= 4.0 && np <= 16777216.0) || np != std::floor(np) ||
                (static_cast<long>(np) & (static_cast<long>(np) - 1)) != 0) {
                r.fail(v.line, ".fft: np must be a power of two from 4 to 16777216, not " +
                                   excerpt(v.text));
            }
            card.np = static_cast<int>(np);
        } else if (key == "start" || key == "from" || key == "stop" || key == "to") {
            const double time = value(r, v, ".fft " + key, c);
            // Written as a negated comparison so that NaN is refused along with negative times.
            if (!(time >= 0.0)) {
                r.fail(v.line, ".fft: " + key + " must be >= 0");
            }
            (key == "start" || key == "from" ? given.start : given.stop) = time;
        } else if (key == "freq" || key == "fmin" || key == "fmax") {
            const double f = value(r, v, ".fft " + key, c);
            if (!(f >= 0.0)) {
                r.fail(v.line, ".fft: " + key + " must be >= 0");
            }
            (key == "freq" ? given.freq : key == "fmin" ? given.fmin : given.fmax) = f;
        } else if (key == "alfa") {
            value(r, v, ".fft alfa", c); // read for other hosts' netlists: no window uses it
        } else {
            r.fail(name.line, ".fft: unknown parameter '" + excerpt(name.text) + "'");
        }
    }
    // The two lists grow together: finish_fft_cards pairs their entries by index, so neither may
    // be added to, sorted or thinned alone.
    r.netlist.ffts.push_back(card);
    r.cards.ffts.push_back(given);
}

// Has to run once the analyses and the printed nodes are all known, since a card may stand before
// the .tran or print command it depends on.
void finish_fft_cards(Reader &r) {
    Netlist &netlist = r.netlist;
    const auto tran =
        std::find_if(netlist.analyses.begin(), netlist.analyses.end(),
                     [](const AnalysisCard &a) { return a.kind == AnalysisCard::Kind::Tran; });
    for (std::size_t k = 0; k < netlist.ffts.size(); ++k) {
        FftCard &card = netlist.ffts[k];
        const CardState::FftGiven &given = r.cards.ffts[k];
        // Tested inside the loop, so a netlist without .fft cards needs no transient.
        if (tran == netlist.analyses.end()) {
            r.fail(card.line, ".fft needs a transient: add .tran");
        }
        const int *found = r.nodes.index.find(given.node.text, NodeKey{&netlist.nodes});
        if (found == nullptr || lower_equals(given.node.text, "gnd") || *found == 0) {
            r.fail(given.node.line, ".fft: unknown node '" + excerpt(given.node.text) + "'");
        }
        const auto printed =
            std::find(netlist.print_nodes.begin(), netlist.print_nodes.end(), *found);
        if (printed == netlist.print_nodes.end()) {
            r.fail(given.node.line, ".fft: node " + excerpt(given.node.text) +
                                        " is not printed; .fft reads the printed nodes");
        }
        card.node = *found;
        // The position among the printed nodes, not the node's number. It stays valid only while
        // the order of print_nodes does not change.
        card.column = static_cast<std::size_t>(printed - netlist.print_nodes.begin());
        card.start = given.start.value_or(tran->tstart);
        card.stop = given.stop.value_or(tran->tstop);
        // Beyond keeping the window inside the transient, this makes the width below greater than
        // zero, which the divisions by it need.
        if (card.start < tran->tstart || card.stop > tran->tstop || !(card.start < card.stop)) {
            r.fail(card.line, ".fft: the window start=" + format_brief(card.start) +
                                  " to stop=" + format_brief(card.stop) +
                                  " must lie within the transient's " + format_brief(tran->tstart) +
                                  " to " + format_brief(tran->tstop) + ", start below stop");
        }
        const double width = card.stop - card.start;
        // Bins lie 1/width apart, so f * width is the bin number, rounded to the nearest. With a
        // window of 1 ms, 3 kHz falls in bin 3 and 3.2 kHz does too.
        auto bin = [width](double f) { return std::round(f * width); };
        if (given.freq) {
            const double h = bin(*given.freq);
            // Bin 0 is the constant part and cannot be a fundamental. With np=1024 the last bin is
            // 512, which for a 1 ms window is 512 kHz.
            if (!(h >= 1.0 && h <= card.np / 2)) {
                r.fail(card.line, ".fft: freq=" + format_brief(*given.freq) +
                                      " is not between the first bin " + format_brief(1.0 / width) +
                                      " and the last " + format_brief(card.np / 2 / width));
            }
            card.first_harmonic = static_cast<int>(h);
        }
        // Limits past the last bin count as the last bin.
        const double last = card.np / 2;
        // -1 marks a limit that was not given, as 0 is a real bin. The minimum is taken before the
        // cast, so a huge frequency cannot overflow the int: with np=1024 and 1 ms, 1 MHz gives
        // 1000 and is cut to 512.
        card.fmin_bin = given.fmin ? static_cast<int>(std::min(bin(*given.fmin), last)) : -1;
        card.fmax_bin = given.fmax ? static_cast<int>(std::min(bin(*given.fmax), last)) : -1;
    }
}

} // namespace tolvan::reader
