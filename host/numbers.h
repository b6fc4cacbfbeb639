// Numbers as netlists write them, and doubles as the host prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// A number with an optional scale suffix (f p n u m k meg g t, any case) and
// optional trailing unit letters ("10kHz", "1ms"). Empty when malformed.
std::optional<double> parse_spice_number(std::string_view text);

// The shortest of %.15g / %.17g that reads back as the same double.
std::string format_double(double value);

// Six significant digits, for tables and messages meant to be read.
std::string format_brief(double value);

// Lower-case copy (ASCII), for case-insensitive names and keywords.
std::string lower(std::string_view text);

} // namespace tolvan
