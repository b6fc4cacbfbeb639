#include "host/text/numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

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
        c = lower_char(c);
    }
    return out;
}

bool lower_equals(std::string_view text, std::string_view key) {
    if (text.size() != key.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower_char(text[i]) != key[i]) {
            return false;
        }
    }
    return true;
}

namespace {

// The common forms at once: [+-] digits [. digits] [e [+-] digits], a few
// digits of each, then nothing, unit letters, or a one-letter scale and
// unit letters. The text goes to from_chars as written, the scale joined to
// its exponent, so the value is the one the general reading gives: both are
// the double nearest to the same decimal value. False (nothing read) for
// any other text, and wherever from_chars reports a range error.
bool read_common_number(std::string_view text, double &value) {
    const std::size_t n = text.size();
    // from_chars reads a minus sign, not a plus sign.
    const std::size_t mantissa_start = n > 0 && text[0] == '+' ? 1 : 0;
    std::size_t i = n > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    std::size_t fraction_digits = 0;
    std::uint64_t mantissa = 0; // the digits as an integer, while 19 or fewer
    for (; i < n && is_digit(text[i]); ++i) {
        ++digits;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && is_digit(text[i]); ++i) {
            ++digits;
            ++fraction_digits;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
    }
    const std::size_t max_digits = 30;
    if (digits == 0 || digits > max_digits) {
        return false;
    }
    const std::size_t mantissa_end = i;
    int exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < n && text[i] == '-';
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t first = i;
        for (; i < n && is_digit(text[i]) && i - first < 4; ++i) {
            exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == first || (i < n && is_digit(text[i]))) {
            return false;
        }
        exponent = negative ? -exponent : exponent;
    }
    if (i < n) {
        const char c = lower_char(text[i]);
        if (c == 'm' && i + 2 < n &&
            ((lower_char(text[i + 1]) == 'e' && lower_char(text[i + 2]) == 'g') ||
             (lower_char(text[i + 1]) == 'i' && lower_char(text[i + 2]) == 'l'))) {
            return false;
        }
        static const std::string_view suffixes = "fpnumkgt";
        static const int scales[] = {-15, -12, -9, -6, -3, 3, 9, 12};
        const std::size_t which = suffixes.find(c);
        if (which != std::string_view::npos) {
            exponent += scales[which];
        }
        for (; i < n; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80 || !is_letter(text[i])) {
                return false;
            }
        }
    }
    // A mantissa and a power of ten that are both exact doubles give the
    // nearest double to their product or quotient in one rounding, the
    // value from_chars reads.
    const int scale = exponent - static_cast<int>(fraction_digits);
    if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const double m = static_cast<double>(mantissa);
        const double magnitude = scale < 0 ? m / powers[-scale] : m * powers[scale];
        value = text[0] == '-' ? -magnitude : magnitude;
        return true;
    }
    char buffer[64];
    const std::size_t length = mantissa_end - mantissa_start;
    std::memcpy(buffer, text.data() + mantissa_start, length);
    char *end = buffer + length;
    if (exponent != 0) {
        *end++ = 'e';
        end = std::to_chars(end, buffer + sizeof buffer, exponent).ptr;
    }
    const std::from_chars_result read = std::from_chars(buffer, end, value);
    return read.ec == std::errc() && read.ptr == end;
}

} // namespace

SpiceNumber parse_spice_number(std::string_view text) {
    using Status = SpiceNumber::Status;
    if (double value = 0.0; read_common_number(text, value)) {
        return {Status::Ok, value};
    }
    // Mantissa: [+-] digits [. digits] | [+-] . digits, then [eE [+-] digits].
    std::size_t i = 0;
    const std::size_t n = text.size();
    const bool negative = i < n && text[i] == '-';
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::string digits; // every mantissa digit, without the point
    while (i < n && is_digit(text[i])) {
        digits += text[i++];
    }
    const std::size_t integer_part = digits.size();
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) {
            digits += text[i++];
        }
    }
    const std::size_t fraction_digits = digits.size() - integer_part;
    if (digits.empty()) {
        return {};
    }
    // The exponent saturates far beyond any double's, yet far below where
    // adding the mantissa's length could overflow.
    const std::int64_t exponent_cap = 1'000'000'000'000'000;
    std::int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool negative_exponent = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            negative_exponent = text[j] == '-';
            ++j;
        }
        if (j >= n || !is_digit(text[j])) {
            return {}; // an exponent marker without digits
        }
        while (j < n && is_digit(text[j])) {
            exponent = std::min(exponent * 10 + (text[j] - '0'), exponent_cap);
            ++j;
        }
        exponent = negative_exponent ? -exponent : exponent;
        i = j;
    }

    // The scale suffix joins the decimal exponent, so that "4.7u" reads as
    // exactly the double that "4.7e-6" does.
    std::size_t integer_digits = digits.size() - fraction_digits;
    const std::string rest = lower(text.substr(i));
    std::size_t unit_start = 0;
    if (rest.rfind("meg", 0) == 0) {
        exponent += 6;
        unit_start = 3;
    } else if (rest.rfind("mil", 0) == 0) {
        // A thousandth of an inch, 254e-7: the digits times 254, exactly.
        int carry = 0;
        for (std::size_t j = digits.size(); j-- > 0;) {
            const int product = (digits[j] - '0') * 254 + carry;
            digits[j] = static_cast<char>('0' + product % 10);
            carry = product / 10;
        }
        std::string lead;
        for (; carry > 0; carry /= 10) {
            lead.insert(lead.begin(), static_cast<char>('0' + carry % 10));
        }
        digits.insert(0, lead);
        integer_digits += lead.size();
        exponent -= 7;
        unit_start = 3;
    } else if (rest.rfind("\xc2\xb5", 0) == 0 || rest.rfind("\xce\xbc", 0) == 0) {
        exponent -= 6; // the micro sign or mu, as u
        unit_start = 2;
    } else if (!rest.empty()) {
        static const std::string suffixes = "fpnumkgt";
        static const int scales[] = {-15, -12, -9, -6, -3, 3, 9, 12};
        const std::size_t which = suffixes.find(rest[0]);
        if (which != std::string::npos) {
            exponent += scales[which];
            unit_start = 1;
        }
    }
    for (std::size_t j = unit_start; j < rest.size(); ++j) {
        if (!is_letter(rest[j])) {
            return {};
        }
    }

    // Scientific form d.ddd...e<E> of the significant digits, so that the
    // conversion sees a small exponent however many zeros lead or the
    // exponent is written with.
    const double zero = negative ? -0.0 : 0.0;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return {Status::Ok, zero};
    }
    const std::size_t last = digits.find_last_not_of('0');
    const std::int64_t scientific_exponent =
        exponent + static_cast<std::int64_t>(integer_digits) - static_cast<std::int64_t>(first) - 1;
    // Doubles span 4.9e-324 to 1.8e308: beyond a margin of that, the
    // digits cannot matter.
    if (scientific_exponent > 400) {
        return {Status::OutOfRange, 0.0};
    }
    if (scientific_exponent < -400) {
        return {Status::Ok, zero};
    }
    std::string scientific = negative ? "-" : "";
    scientific += digits[first];
    if (last > first) {
        scientific += '.';
        scientific.append(digits, first + 1, last - first);
    }
    scientific += 'e' + std::to_string(scientific_exponent);
    double value = 0.0;
    const char *end = scientific.data() + scientific.size();
    const std::from_chars_result read = std::from_chars(scientific.data(), end, value);
    if (read.ec == std::errc::result_out_of_range) {
        // from_chars reports both overflow and underflow to zero this way.
        return scientific_exponent > 0 ? SpiceNumber{Status::OutOfRange, 0.0}
                                       : SpiceNumber{Status::Ok, zero};
    }
    if (read.ec != std::errc() || read.ptr != end) {
        return {}; // cannot happen: the text is well formed by construction
    }
    return {Status::Ok, value};
}

std::string format_brief(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string format_double(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    if (std::strtod(buffer, nullptr) != value && std::isfinite(value)) {
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
    }
    return buffer;
}

} // namespace tolvan
