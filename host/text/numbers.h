// Numbers as netlists write them, and doubles as the host prints them.
#pragma once

#include <string>
#include <string_view>

namespace tolvan {

// A number read from a netlist: its value, or why it has none.
struct SpiceNumber {
    enum class Status { Ok, Malformed, OutOfRange };
    Status status = Status::Malformed;
    double value = 0.0;

    bool ok() const { return status == Status::Ok; }
};

// A number with an optional scale suffix (f p n u m k meg g t, any case; µ
// as u; mil, 25.4e-6) and
// optional trailing unit letters ("10kHz", "1ms"), correctly rounded however
// many digits it has. OutOfRange when its magnitude rounds beyond the largest
// double; a magnitude below the smallest rounds to a (signed) zero.
SpiceNumber parse_spice_number(std::string_view text);

// The shortest of %.15g / %.17g that reads back as the same double.
std::string format_double(double value);

// Six significant digits, for tables and messages meant to be read.
std::string format_brief(double value);

// A byte in lower case: ASCII only, whatever the locale, so that names and
// keywords compare the same everywhere.
inline char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-case copy (ASCII), for case-insensitive names and keywords.
std::string lower(std::string_view text);

// lower(text) == key, without the copy.
bool lower_equals(std::string_view text, std::string_view key);

} // namespace tolvan
