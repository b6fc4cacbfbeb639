/*
 * Turns analysis results into the bytes of a rawfile. The *_raw_plot functions describe a result
 * as a RawPlot: names, types, a point count and a `row` callback that reads the result on demand,
 * so the values are not copied into the plot. write_rawfile asks for one row at a time, encodes it
 * as text or binary, and passes it through a Sink that groups the bytes into larger pieces. It
 * returns nothing, so a caller that must know of a failed write has to note it in its own `write`.
 */
#include "host/output/rawfile.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tolvan {

namespace {

// Bytes gathered before they go to `write`.
constexpr std::size_t chunk = std::size_t(1) << 16;

// Collects the file's bytes and hands them on in chunks; once `write` has
// failed it drops the rest.
class Sink {
  public:
    explicit Sink(const std::function<bool(std::string_view)> &write) : write_(write) {
        // The extra room lets a short item that carries the buffer past the chunk size fit without
        // reallocating; a longer one makes the string grow.
        buffer_.reserve(chunk + 256);
    }
    bool ok() const { return ok_; }
    void add(std::string_view text) {
        buffer_.append(text);
        // Items are not split, so a piece can exceed the chunk size by less than the length of its
        // last item: 65530 bytes plus an item of 16 go out as 65546.
        if (buffer_.size() >= chunk) {
            flush();
        }
    }
    // Clears the buffer after a failure too, so dropped output does not pile up in memory. An
    // empty buffer causes no call of `write`.
    void flush() {
        if (ok_ && !buffer_.empty()) {
            ok_ = write_(buffer_);
        }
        buffer_.clear();
    }

  private:
    // A reference, not a copy: the function must outlive the sink.
    const std::function<bool(std::string_view)> &write_;
    std::string buffer_;
    bool ok_ = true;
};

// 17 significant digits in %e form ("-1.2500000000000000e-03"): every
// double reads back as itself.
std::string_view exact(double value, char (&text)[40]) {
    // Precision 16 counts the digits after the point, which with the one before it makes 17. The
    // longest finite result has 24 characters (sign, 17 digits, point, e, sign, three exponent
    // digits), so 40 is enough and the error code needs no check. The view points into `text` and
    // holds until the buffer is used again.
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 16);
    return {text, static_cast<std::size_t>(result.ptr - text)};
}

// Shifting the bits out from the lowest byte gives the same file on a host of either byte order.
// The value 1.0, with the bits 3FF0000000000000 in hex, becomes six zero bytes, then F0 and 3F.
void add_little_endian(std::string &out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xffu));
    }
}

void write_header(Sink &sink, const std::string &title, const std::string &date,
                  const RawPlot &plot, bool binary) {
    // Checked before anything of this plot is added, as the loop below indexes both lists
    // together. Plots before it may already have gone to `write` when this throws.
    if (plot.types.size() != plot.variables.size()) {
        throw std::logic_error("rawfile plot '" + plot.name + "': one type per variable");
    }
    sink.add("Title: " + title + "\nDate: " + date + "\nPlotname: " + plot.name +
             "\nFlags: " + (plot.complex ? "complex" : "real") +
             "\nNo. Variables: " + std::to_string(plot.variables.size()) +
             "\nNo. Points: " + std::to_string(plot.points) + "\nVariables:\n");
    for (std::size_t i = 0; i < plot.variables.size(); ++i) {
        sink.add('\t' + std::to_string(i) + '\t' + plot.variables[i] + '\t' + plot.types[i] + '\n');
    }
    // In a binary plot the first double starts right after this line's newline, so nothing may be
    // added between the header and the rows.
    sink.add(binary ? "Binary:\n" : "Values:\n");
}

} // namespace

// Uses fixed English names rather than the locale's, so the date looks the same on every host. A
// time that localtime cannot convert gives an empty date.
std::string rawfile_date(std::time_t when) {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm *t = std::localtime(&when);
    if (t == nullptr) {
        return "";
    }
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, so 11 and 126 stand for December 2026. The
    // remainders keep the indices within the name tables.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d  %d", days[t->tm_wday % 7],
                  months[t->tm_mon % 12], t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
                  t->tm_year + 1900);
    return text;
}

void write_rawfile(const std::string &title, const std::string &date,
                   const std::vector<RawPlot> &plots, bool binary,
                   const std::function<bool(std::string_view)> &write) {
    Sink sink(write);
    std::vector<std::complex<double>> row;
    std::string item;
    char number[40];
    for (const RawPlot &plot : plots) {
        write_header(sink, title, date, plot, binary);
        // Testing ok() here stops the work of fetching and formatting rows once a write has
        // failed. Headers of later plots are still built, and the sink drops them.
        for (std::size_t point = 0; point < plot.points && sink.ok(); ++point) {
            // Resets each value to zero, so a cell the callback leaves alone does not keep the
            // previous point's value. The callback must not change the row's size, as the header
            // has already announced it.
            row.assign(plot.variables.size(), {});
            plot.row(point, row);
            if (!binary) {
                // The index stands only before the point's first value. Point 0 with the values 0
                // and 1.5 reads " 0", a tab and 0.0000000000000000e+00, then on the next line a
                // tab and 1.5000000000000000e+00, then a blank line.
                sink.add(' ' + std::to_string(point));
            }
            // Binary: the doubles. ASCII: " INDEX" above, then "\tVALUE" (or
            // "\tRE,IM") per variable on lines of their own, and a blank
            // line after the point.
            for (const std::complex<double> &v : row) {
                item.clear();
                // Binary values have no separators; a reader finds them by counting. Three
                // variables take 24 bytes a point in a real plot and 48 in a complex one.
                if (binary) {
                    add_little_endian(item, v.real());
                    if (plot.complex) {
                        add_little_endian(item, v.imag());
                    }
                } else {
                    item += '\t';
                    item += exact(v.real(), number);
                    if (plot.complex) {
                        item += ',';
                        item += exact(v.imag(), number);
                    }
                    item += '\n';
                }
                sink.add(item);
            }
            if (!binary) {
                sink.add("\n");
            }
        }
    }
    // The last bytes rarely fill a chunk; without this call the end of the file would be lost.
    sink.flush();
}

std::string rawfile_text(const std::string &title, const std::string &date,
                         const std::vector<RawPlot> &plots, bool binary) {
    std::string text;
    // The callback always accepts its piece, so the text comes out whole, held in memory at once.
    write_rawfile(title, date, plots, binary, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

namespace {

// A printed current's column is named i(V1) already: no node name holds a
// parenthesis.
bool is_current(const std::string &column) {
    return column.starts_with("i(");
}

std::vector<std::string> node_variables(const std::vector<std::string> &nodes,
                                        std::vector<std::string> first) {
    // Appends to the names passed in, so the scale stays first: "time" with the nodes out and
    // i(V1) gives time, v(out), i(V1).
    for (const std::string &node : nodes) {
        first.push_back(is_current(node) ? node : "v(" + node + ")");
    }
    return first;
}

// Must walk the nodes just as node_variables does. write_header compares only the two lengths, so
// a difference in order would label values with the wrong type.
std::vector<std::string> node_types(const std::vector<std::string> &nodes,
                                    std::vector<std::string> first) {
    for (const std::string &node : nodes) {
        first.push_back(is_current(node) ? "current" : "voltage");
    }
    return first;
}

// The printed nodes' names of `netlist`, in the order of a result's columns.
std::vector<std::string> printed_names(const Netlist &netlist) {
    std::vector<std::string> names;
    for (int node : netlist.print_nodes) {
        names.push_back(netlist.nodes[static_cast<std::size_t>(node)].name);
    }
    return names;
}

RawPlot op_raw_plot(const std::vector<std::string> &nodes, const OpResult &op) {
    RawPlot plot{"Operating Point",     false, node_variables(nodes, {}),
                 node_types(nodes, {}), 1,     nullptr};
    // The operating point has no scale, so values start at row[0], and its single point makes the
    // index irrelevant. `op.values` may hold more than the printed nodes, but not fewer.
    plot.row = [&op](std::size_t, std::vector<std::complex<double>> &row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = op.values[i];
        }
    };
    return plot;
}

// Each row of a sweep's values holds `width` nodes, the printed ones first.
// The swept variable is named by what it is, as a sweep of a device's value
// is: a source's v(v-sweep), a parameter's param-sweep.
RawPlot dc_raw_plot(const std::vector<std::string> &nodes, std::size_t width, const DcResult &dc) {
    // A parameter is recognised first, so one whose name starts with i still gives param-sweep.
    // Otherwise the first letter decides: I1 gives i(i-sweep), V1 gives v(v-sweep), and so does an
    // empty source list.
    const bool parameter = !dc.parameters.empty() && dc.parameters[0];
    // A swept current source's scale is a current, as ngspice names it.
    const bool current = !parameter && !dc.sources.empty() && !dc.sources[0].empty() &&
                         (dc.sources[0][0] == 'i' || dc.sources[0][0] == 'I');
    RawPlot plot{"DC transfer characteristic",
                 false,
                 node_variables(nodes, {parameter ? "param-sweep"
                                        : current ? "i(i-sweep)"
                                                  : "v(v-sweep)"}),
                 node_types(nodes, {parameter ? "param-sweep"
                                    : current ? "current"
                                              : "voltage"}),
                 dc.sweep.size(),
                 nullptr};
    const std::size_t count = nodes.size();
    // `width` and `count` are captured by value because they end with this function, while the
    // result is captured by reference and must stay alive. With width 3 and two printed nodes,
    // point 4 reads values 12 and 13; value 14 belongs to a node that is not printed.
    plot.row = [&dc, width, count](std::size_t point, std::vector<std::complex<double>> &row) {
        row[0] = dc.sweep[point];
        for (std::size_t i = 0; i < count; ++i) {
            row[i + 1] = dc.values[point * width + i];
        }
    };
    return plot;
}

// Each row of a sweep's values holds `width` nodes, the printed ones first.
RawPlot tran_raw_plot(const std::vector<std::string> &nodes, std::size_t width,
                      const TranResult &tran) {
    RawPlot plot{
        "Transient Analysis", false,  node_variables(nodes, {"time"}), node_types(nodes, {"time"}),
        tran.times.size(),    nullptr};
    const std::size_t printed = nodes.size();
    plot.row = [&tran, width, printed](std::size_t point, std::vector<std::complex<double>> &row) {
        // The time takes the first cell, so printed node i lands in cell i + 1, in step with the
        // names that start with "time".
        row[0] = tran.times[point];
        for (std::size_t i = 0; i < printed; ++i) {
            row[i + 1] = tran.values[point * width + i];
        }
    };
    return plot;
}

RawPlot ac_raw_plot(const std::vector<std::string> &nodes, std::size_t width, const AcResult &ac) {
    RawPlot plot{"AC Analysis",
                 true,
                 node_variables(nodes, {"frequency"}),
                 node_types(nodes, {"frequency"}),
                 ac.frequencies.size(),
                 nullptr};
    const std::size_t printed = nodes.size();
    plot.row = [&ac, width, printed](std::size_t point, std::vector<std::complex<double>> &row) {
        // The frequency goes into a complex cell with a zero imaginary part, since a complex plot
        // writes its scale as a pair too.
        row[0] = ac.frequencies[point];
        for (std::size_t i = 0; i < printed; ++i) {
            row[i + 1] = ac.values[point * width + i];
        }
    };
    return plot;
}

} // namespace

RawPlot op_raw_plot(const OpResult &op) {
    // The vector as first argument selects the helper above rather than the overload that takes a
    // Netlist.
    return op_raw_plot(op.columns.nodes, op);
}
RawPlot dc_raw_plot(const DcResult &dc) {
    return dc_raw_plot(dc.columns.nodes, dc.columns.width(), dc);
}
RawPlot tran_raw_plot(const TranResult &tran) {
    return tran_raw_plot(tran.columns.nodes, tran.columns.width(), tran);
}
RawPlot ac_raw_plot(const AcResult &ac) {
    return ac_raw_plot(ac.columns.nodes, ac.columns.width(), ac);
}

RawPlot op_raw_plot(const Netlist &netlist, const OpResult &op) {
    // The temporary list of names need only last for the call: the plot keeps its own strings, and
    // the callback does not refer to the list.
    return op_raw_plot(printed_names(netlist), op);
}
RawPlot dc_raw_plot(const Netlist &netlist, const DcResult &dc) {
    // A row of values holds the measured nodes after the printed ones, so the stride counts both:
    // two printed and one measured make 3. Leaving the measured ones out would shift every point
    // after the first.
    return dc_raw_plot(printed_names(netlist),
                       netlist.print_nodes.size() + netlist.measured_nodes.size(), dc);
}
RawPlot tran_raw_plot(const Netlist &netlist, const TranResult &tran) {
    return tran_raw_plot(printed_names(netlist),
                         netlist.print_nodes.size() + netlist.measured_nodes.size(), tran);
}
RawPlot ac_raw_plot(const Netlist &netlist, const AcResult &ac) {
    // The stride has to match how the analysis laid out its values, as in the DC and transient
    // versions; only the printed nodes reach the file.
    return ac_raw_plot(printed_names(netlist),
                       netlist.print_nodes.size() + netlist.measured_nodes.size(), ac);
}

} // namespace tolvan
