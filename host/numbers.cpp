/*
 * Checks a netlist number's syntax by hand, folds its exponent and scale suffix into one power of
 * ten, and leaves the conversion to strtod. The formatters go the other way, through snprintf.
 */
#include "host/numbers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolvan {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        // The cast is needed because tolower is undefined for negative values other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::optional<double> parse_spice_number(std::string_view text) {
    // Mantissa: [+-] digits [. digits] | [+-] . digits, then [eE [+-] digits].
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "+" do not.
    std::size_t digits = 0;
    while (i < n && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::size_t mantissa_end = i;
    long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool negative = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            negative = text[j] == '-';
            ++j;
        }
        if (j >= n || !is_digit(text[j])) {
            return std::nullopt; // an exponent marker without digits
        }
        while (j < n && is_digit(text[j])) {
            // Stops growing at six digits, at most 999999, so a long exponent cannot overflow; its
            // other digits are still consumed.
            if (exponent < 100000) {
                exponent = exponent * 10 + (text[j] - '0');
            }
            ++j;
        }
        exponent = negative ? -exponent : exponent;
        i = j;
    }

    // The scale suffix joins the decimal exponent, so that "4.7u" reads as
    // exactly the double that "4.7e-6" does.
    const std::string rest = lower(text.substr(i));
    std::size_t unit_start = 0;
    // Tested before the single letters, or "5meg" would read as 5 milli with the unit "eg".
    if (rest.rfind("meg", 0) == 0) {
        exponent += 6;
        unit_start = 3;
    } else if (!rest.empty()) {
        static const std::string suffixes = "fpnumkgt";
        // Parallel to suffixes: 'u' is at index 3, so its scale is -6. A written exponent adds up
        // with it: "2e3k" becomes 2e6.
        static const int scales[] = {-15, -12, -9, -6, -3, 3, 9, 12};
        const std::size_t which = suffixes.find(rest[0]);
        if (which != std::string::npos) {
            exponent += scales[which];
            unit_start = 1;
        }
    }
    // What follows the suffix must be letters only: "10kHz" passes, "10k5" does not. Without a
    // suffix, as in "10V", the check starts at the first letter.
    for (std::size_t j = unit_start; j < rest.size(); ++j) {
        if (!is_letter(rest[j])) {
            return std::nullopt;
        }
    }
    const std::string decimal =
        std::string(text.substr(0, mantissa_end)) + "e" + std::to_string(exponent);
    const double value = std::strtod(decimal.c_str(), nullptr);
    // Too large for a double, such as 1e999, counts as malformed.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string format_brief(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string format_double(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    // 0.1 survives 15 digits, but 0.1 + 0.2 needs 17. A NaN never equals itself, so the finite
    // test keeps it from a pointless second formatting.
    if (std::strtod(buffer, nullptr) != value && std::isfinite(value)) {
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
    }
    return buffer;
}

} // namespace tolvan
