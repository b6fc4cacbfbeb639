/*
 * Splits a physical line into tokens by looking each byte up in a 256-entry table, and prepares
 * netlist text for quoting in messages. tokenize appends to the caller's statement and advances
 * the caller's count, so the token limit spans all the lines that share that count. Tokens view
 * the line's bytes without copying, so the text behind the line must outlive them. Failure comes
 * back as message text, with the tokens accepted before it left in the statement.
 */
#include "host/netlist/tokens.h"

#include <array>

#include "host/netlist/netlist.h"

namespace tolvan::reader {

std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8 text, pass through whole; as a negative
        // char they would test below 0x20. A tab (0x09) becomes \x09, one hex digit per half byte.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string excerpt(std::string_view text) {
    if (text.size() <= quote_limit) {
        return std::string(text);
    }
    // text[end] is the first byte to be dropped, and exists because the text is longer than the
    // limit. If a three-byte character starts at 59, byte 60 is a continuation, so the cut moves
    // back to 59.
    std::size_t end = quote_limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end; // a UTF-8 continuation byte: cut before its character
    }
    return std::string(text.substr(0, end)) + "...";
}

// The expression flag matters: {=} also has the text "=", yet is a value and not a separator.
bool is_separator(const Token &t) {
    return !t.expression && t.text.size() == 1 &&
           (t.text[0] == '=' || t.text[0] == ',' || t.text[0] == '(' || t.text[0] == ')');
}

namespace {

// What a byte is to the tokenizer.
enum class Byte : unsigned char { Word, Space, Separator, Expression, Comment, Dollar };

// Value-initialisation makes each byte a Word unless set below, which relies on Word being the
// first enumerator. '}' stays a Word: it has meaning only to the scan that a '{' starts.
constexpr std::array<Byte, 256> byte_kinds = [] {
    std::array<Byte, 256> kinds{};
    for (const char c : {' ', '\t', '\r', '\f', '\v'}) {
        kinds[static_cast<unsigned char>(c)] = Byte::Space;
    }
    for (const char c : {'=', ',', '(', ')'}) {
        kinds[static_cast<unsigned char>(c)] = Byte::Separator;
    }
    kinds[static_cast<unsigned char>('{')] = Byte::Expression;
    kinds[static_cast<unsigned char>('\'')] = Byte::Expression;
    kinds[static_cast<unsigned char>(';')] = Byte::Comment;
    kinds[static_cast<unsigned char>('$')] = Byte::Dollar;
    return kinds;
}();

} // namespace

std::string tokenize(std::string_view line, int number, std::size_t column, Statement &out,
                     std::size_t &count) {
    auto too_long = [] {
        return "the statement has more than " + std::to_string(statement_token_limit) +
               " words and separators, the most this host reads";
    };
    auto push = [&](std::string_view text, bool expression, std::size_t at) {
        // Tested before appending, so the token that reaches the limit is accepted and the next
        // one refused.
        if (count >= statement_token_limit) {
            return false;
        }
        ++count;
        out.push_back({text, number, expression, static_cast<int>(column + at)});
        return true;
    };
    // A word runs until a byte that is not a word's; '$' is a word's byte
    // inside a word and after a separator or an expression.
    bool after_space = true;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        const Byte kind = byte_kinds[static_cast<unsigned char>(c)];
        // A comment ends the line successfully: the tokens before it stand and the result is
        // empty.
        if (kind == Byte::Comment || (kind == Byte::Dollar && after_space)) {
            break;
        }
        // Set after the '$' test, for the next round to use: "a $b" stops at the '$', "a$b" is one
        // word, and "=$b" gives "=" and "$b".
        after_space = kind == Byte::Space;
        if (kind == Byte::Word || kind == Byte::Dollar) {
            std::size_t end = i + 1;
            while (end < line.size()) {
                const Byte next = byte_kinds[static_cast<unsigned char>(line[end])];
                if (next != Byte::Word && next != Byte::Dollar) {
                    break;
                }
                ++end;
            }
            if (!push(line.substr(i, end - i), false, i)) {
                return too_long();
            }
            i = end;
            continue;
        }
        if (kind == Byte::Separator) {
            if (!push(line.substr(i, 1), false, i)) {
                return too_long();
            }
        } else if (kind == Byte::Expression) {
            std::size_t end = i + 1;
            if (c == '\'') {
                end = line.find('\'', end);
            } else {
                // Braces nest, quotes do not: in {a{b}c} the depth goes 1, 2, 1, 0 and the token's
                // text is a{b}c.
                for (int depth = 1; end < line.size(); ++end) {
                    depth += line[end] == '{' ? 1 : line[end] == '}' ? -1 : 0;
                    if (depth == 0) {
                        break;
                    }
                }
            }
            // An unclosed quote shows as npos, an unclosed brace as a scan that ran to the line's
            // end.
            if (end == std::string_view::npos || end >= line.size()) {
                return std::string("expression ") + c + "... is not closed on its line";
            }
            if (!push(line.substr(i + 1, end - i - 1), true, i)) {
                return too_long();
            }
            // On the closing delimiter, which the increment below steps over; a word instead
            // leaves i on the first byte it did not take.
            i = end;
        }
        ++i;
    }
    return std::string();
}

} // namespace tolvan::reader
