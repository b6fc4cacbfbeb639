/*
 * Turns analysis results into aligned text tables and CSV text, writes the CSV files, and has
 * gnuplot draw PNG plots from them. Tables and CSV text walk `netlist.print_nodes` in the order in
 * which the results hold their values, one row of values per time or frequency point. Files are
 * written under a ".tmp" name beside their final one and renamed when complete. write_plots needs
 * the CSV files on disk before gnuplot runs, and its script picks columns by number, so the column
 * order in tran_csv and ac_csv and the numbers in the script must change together.
 */
#include "host/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/errors.h"
#include "host/numbers.h"
#include "host/platform.h"

namespace tolvan {

namespace fs = std::filesystem;

namespace {

const double pi = 3.14159265358979323846264338327950288;

// `node` is an index into `netlist.nodes` and must be in range: a negative one would turn into a
// huge size_t.
std::string node_name(const Netlist &netlist, int node) {
    return netlist.nodes[static_cast<std::size_t>(node)].name;
}

// A magnitude of 1 gives 0 dB and 10 gives 20 dB; zero gives minus infinity, which goes on to the
// formatter as it is.
double magnitude_db(std::complex<double> v) {
    return 20.0 * std::log10(std::abs(v));
}
// std::arg keeps the angle within -pi to pi, so a phase that runs past 180 degrees comes back near
// -180: nothing here unwraps it across frequencies.
double phase_deg(std::complex<double> v) {
    return std::arg(v) * 180.0 / pi;
}

// Columns right-aligned to their widest cell, two spaces apart.
void print_table(std::ostream &out, const std::vector<std::string> &header,
                 const std::vector<std::vector<std::string>> &rows) {
    // The header sets the number of columns; each row must have as many cells, since both loops
    // index rows and widths alike.
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        width[c] = header[c].size();
        for (const auto &row : rows) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) {
                text += "  ";
            }
            // The subtraction can't wrap below zero, because the width is the maximum over the
            // header and all the rows. A cell "0.5" in a column 5 wide gets 2 spaces in front.
            text += std::string(width[c] - cells[c].size(), ' ') + cells[c];
        }
        out << text << "\n";
    };
    line(header);
    std::vector<std::string> rule;
    for (std::size_t w : width) {
        rule.push_back(std::string(w, '-'));
    }
    line(rule);
    for (const auto &row : rows) {
        line(row);
    }
}

// In a single-quoted gnuplot string a quote is written by doubling it, so it's becomes 'it''s'.
// Without this a quote in a path or title would end the string early and break the script.
std::string gnuplot_string(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

// Titles pass through gnuplot's enhanced text mode, where these characters are markup (an
// underscore starts a subscript), so they get backslashes before the whole is quoted. File names
// go through gnuplot_string alone, as a path must keep its characters.
std::string gnuplot_title(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '_' || c == '^' || c == '{' || c == '}' || c == '@' || c == '&' || c == '~') {
            escaped += "\\\\";
        }
        escaped += c;
    }
    return gnuplot_string(escaped);
}

} // namespace

void print_op_table(std::ostream &out, const Netlist &netlist, const OpResult &op) {
    out << "Operating point (.op)\n";
    std::vector<std::vector<std::string>> rows;
    const std::vector<int> &nodes = netlist.print_nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Values are indexed by position in the print list, not by node number: with print nodes
        // {4, 2}, `op.values[1]` belongs to node 2.
        rows.push_back({node_name(netlist, nodes[i]), format_brief(op.values[i])});
    }
    print_table(out, {"node", "value"}, rows);
    out << "\n";
}

void print_tran_table(std::ostream &out, const Netlist &netlist, const TranResult &tran) {
    out << "Transient (.tran), " << tran.times.size() << " time points\n";
    const std::vector<int> &nodes = netlist.print_nodes;
    std::vector<std::string> header = {"time"};
    for (int n : nodes) {
        header.push_back(node_name(netlist, n));
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        std::vector<std::string> row = {format_brief(tran.times[m])};
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // The values lie row after row, one per printed node: with 3 nodes, row 2 and node 1
            // are at 2 * 3 + 1 = 7.
            row.push_back(format_brief(tran.values[m * nodes.size() + i]));
        }
        rows.push_back(std::move(row));
    }
    print_table(out, header, rows);
    out << "\n";
}

void print_ac_table(std::ostream &out, const Netlist &netlist, const AcResult &ac) {
    out << "AC (.ac), " << ac.frequencies.size() << " frequencies\n";
    const std::vector<int> &nodes = netlist.print_nodes;
    std::vector<std::string> header = {"frequency"};
    for (int n : nodes) {
        header.push_back(node_name(netlist, n) + " dB");
        header.push_back(node_name(netlist, n) + " deg");
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t m = 0; m < ac.frequencies.size(); ++m) {
        std::vector<std::string> row = {format_brief(ac.frequencies[m])};
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // One stored complex value fills two table columns, in the order in which the header
            // names were pushed.
            const std::complex<double> v = ac.values[m * nodes.size() + i];
            row.push_back(format_brief(magnitude_db(v)));
            row.push_back(format_brief(phase_deg(v)));
        }
        rows.push_back(std::move(row));
    }
    print_table(out, header, rows);
    out << "\n";
}

std::string op_csv(const Netlist &netlist, const OpResult &op) {
    std::string text = "node,value\n";
    const std::vector<int> &nodes = netlist.print_nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        text += node_name(netlist, nodes[i]) + "," + format_double(op.values[i]) + "\n";
    }
    return text;
}

// Node i ends up in CSV column i + 2, counted from 1 with the time first; the plot script in
// write_plots counts on that.
std::string tran_csv(const Netlist &netlist, const TranResult &tran) {
    const std::vector<int> &nodes = netlist.print_nodes;
    std::string text = "time";
    for (int n : nodes) {
        text += "," + node_name(netlist, n);
    }
    text += "\n";
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        text += format_double(tran.times[m]);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            text += "," + format_double(tran.values[m * nodes.size() + i]);
        }
        text += "\n";
    }
    return text;
}

// Each node takes four columns, so node i fills CSV columns 2 + 4i to 5 + 4i: real, imaginary,
// decibels, degrees. write_plots computes its column numbers from this layout.
std::string ac_csv(const Netlist &netlist, const AcResult &ac) {
    const std::vector<int> &nodes = netlist.print_nodes;
    std::string text = "frequency";
    for (int n : nodes) {
        const std::string name = node_name(netlist, n);
        text += "," + name + "_re," + name + "_im," + name + "_db," + name + "_deg";
    }
    text += "\n";
    for (std::size_t m = 0; m < ac.frequencies.size(); ++m) {
        text += format_double(ac.frequencies[m]);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::complex<double> v = ac.values[m * nodes.size() + i];
            text += "," + format_double(v.real()) + "," + format_double(v.imag()) + "," +
                    format_double(magnitude_db(v)) + "," + format_double(phase_deg(v));
        }
        text += "\n";
    }
    return text;
}

void write_file_atomically(const std::string &path, const std::string &text,
                           const std::string &option) {
    // The temporary file sits in the same directory as the target, so the rename stays within one
    // file system and needn't copy.
    const std::string temporary = path + ".tmp";
    {
        // Binary mode keeps "\n" as one byte on every platform.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
        // tested after the close, not after the write.
        out.close();
        if (!out) {
            // A failure to remove the temporary file is ignored, so that the exception reports the
            // write that failed.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw InputError("tolvan: " + option + ": cannot write " + path);
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw InputError("tolvan: " + option + ": cannot write " + path + ": " + error.message());
    }
}

static void make_directory(const std::string &dir, const std::string &option) {
    std::error_code error;
    fs::create_directories(dir, error);
    // `error` can be clear although `dir` isn't a directory, for instance when a plain file has
    // that name, hence the second test; the message then ends without a system reason.
    if (error || !fs::is_directory(dir)) {
        throw InputError("tolvan: " + option + " " + dir + ": cannot create the directory" +
                         (error ? ": " + error.message() : std::string()));
    }
}

void write_csv_files(const std::string &dir, const std::string &option, const Netlist &netlist,
                     const Results &results) {
    make_directory(dir, option);
    const fs::path base(dir);
    // The files are written one by one, and a failure throws at once, so those written before it
    // stay in the directory.
    if (results.op) {
        write_file_atomically((base / "op.csv").string(), op_csv(netlist, *results.op), option);
    }
    if (results.tran) {
        write_file_atomically((base / "tran.csv").string(), tran_csv(netlist, *results.tran),
                              option);
    }
    if (results.ac) {
        write_file_atomically((base / "ac.csv").string(), ac_csv(netlist, *results.ac), option);
    }
}

bool write_plots(const std::string &dir, const Netlist &netlist, const Results &results,
                 bool csv_written) {
    if (!csv_written) {
        write_csv_files(dir, "--plot", netlist, results);
    }
    // An operating point alone has nothing to draw, so having its CSV file is already success.
    if (!results.tran && !results.ac) {
        return true;
    }
    // Tested only once the CSV files are in place, so that the message can truthfully say where
    // they are.
    if (!platform::program_available("gnuplot")) {
        std::fprintf(stderr,
                     "tolvan: --plot: gnuplot is not installed; wrote the CSV files to %s but "
                     "no plots\n",
                     dir.c_str());
        return false;
    }
    const fs::path base(dir);
    const std::vector<int> &nodes = netlist.print_nodes;
    // The terminal is chosen inside gnuplot, from the list of those it was built with: pngcairo if
    // present, else png. The separator has to match the commas of the CSV files.
    std::string script = "set autoscale xfix\n"
                         "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
                         "  set terminal pngcairo size 1000,650 font 'sans,10' linewidth 1.5\n"
                         "} else {\n"
                         "  set terminal png size 1000,650\n"
                         "}\n"
                         "set datafile separator ','\n"
                         "set grid\n"
                         "set key outside right top\n";
    const std::string title = netlist.title.empty() ? netlist.file : netlist.title;
    // Pairs of temporary and final names. gnuplot draws into the temporary one, and the final name
    // is taken only after gnuplot has ended well.
    std::vector<std::pair<std::string, std::string>> renames;
    if (results.tran) {
        const std::string png = (base / "tran.png").string();
        const std::string data = (base / "tran.csv").string();
        renames.emplace_back(png + ".tmp", png);
        script += "set output " + gnuplot_string(png + ".tmp") + "\n";
        script += "set title " + gnuplot_title(title + " - transient") + "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'value'\nunset logscale x\n";
        script += "plot";
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // "with steps" holds each value level until the next time point and then jumps.
            script += std::string(i > 0 ? "," : "") + " " + gnuplot_string(data) +
                      " using 1:" + std::to_string(i + 2) + " with steps title " +
                      gnuplot_title(node_name(netlist, nodes[i]));
        }
        // "set output" without a name closes the PNG, so that it is complete on disk before the
        // rename.
        script += "\nset output\n";
    }
    if (results.ac) {
        const std::string png = (base / "ac.png").string();
        const std::string data = (base / "ac.csv").string();
        renames.emplace_back(png + ".tmp", png);
        script += "set output " + gnuplot_string(png + ".tmp") + "\n";
        script += "set multiplot layout 2,1 title " + gnuplot_title(title + " - AC") + "\n";
        // The multiplot has a title of its own; a title left from the transient plot would
        // otherwise show again above both panels.
        script += "unset title\nset logscale x\nset format x '%g'\n"
                  "set xlabel 'frequency (Hz)'\n";
        for (int panel = 0; panel < 2; ++panel) {
            script += panel == 0 ? "set ylabel 'magnitude (dB)'\n" : "set ylabel 'phase (deg)'\n";
            script += "plot";
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                // Picks the decibel or degree column of ac_csv: node 1 in the phase panel gives 2
                // + 4 * 1 + 3 = 9.
                const std::size_t column = 2 + 4 * i + (panel == 0 ? 2 : 3);
                script += std::string(i > 0 ? "," : "") + " " + gnuplot_string(data) +
                          " using 1:" + std::to_string(column) + " with lines title " +
                          gnuplot_title(node_name(netlist, nodes[i]));
            }
            script += "\n";
        }
        // Multiplot mode must end first, since gnuplot refuses to change the output while in it.
        script += "unset multiplot\nset output\n";
    }
    const int status = platform::run_with_input("gnuplot", script);
    bool ok = status == 0;
    // Once anything has failed, `ok` stays false and the remaining temporaries are removed instead
    // of renamed; a plot renamed before that keeps its final name.
    for (const auto &[temporary, final_path] : renames) {
        std::error_code error;
        if (ok && fs::exists(temporary)) {
            fs::rename(temporary, final_path, error);
        }
        if (!ok || error) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            ok = false;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "tolvan: --plot: gnuplot failed; the CSV files are in %s\n",
                     dir.c_str());
    }
    return ok;
}

} // namespace tolvan
