/*
 * Splits Verilog-A source into tokens, each with the place where it starts. run() skips blanks and
 * comments, then picks a reader by the first character; the readers take characters through
 * next(), which keeps line and column in step. Directives are resolved on the spot: a known
 * constant becomes a number token and an accepted `include leaves no token. The first thing that
 * cannot be read ends the work with a CompileError.
 */
#include "lexer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

namespace korvelc {

namespace {

bool is_ident_start(char c) {
    // The cast is needed because isalpha is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The scale factors of real literals, as powers of ten.
int scale_exponent(char c) {
    // Case matters: M is 6 and m is -3. Zero means "not a scale factor", which is what number()
    // tests for.
    switch (c) {
    case 'T':
        return 12;
    case 'G':
        return 9;
    case 'M':
        return 6;
    case 'K':
    case 'k':
        return 3;
    case 'm':
        return -3;
    case 'u':
        return -6;
    case 'n':
        return -9;
    case 'p':
        return -12;
    case 'f':
        return -15;
    case 'a':
        return -18;
    default:
        return 0;
    }
}

// The headers whose `include is accepted: they declare the disciplines and
// constants that the subset takes as given.
bool standard_header(const std::string &name) {
    return name == "disciplines.vams" || name == "constants.vams" || name == "discipline.h" ||
           name == "constants.h";
}

// The mathematical constants of constants.vams, as that header spells them.
const char *standard_constant(const std::string &name) {
    // Kept as text so that the token can show the spelling as well as the value. A null result
    // means the name is not a known constant.
    static const char *const table[][2] = {
        {"M_PI", "3.14159265358979323846"},   {"M_TWO_PI", "6.28318530717958647652"},
        {"M_PI_2", "1.57079632679489661923"}, {"M_PI_4", "0.78539816339744830962"},
        {"M_E", "2.7182818284590452354"},     {"M_SQRT2", "1.41421356237309504880"},
        {"M_LN2", "0.69314718055994530942"},  {"M_LN10", "2.30258509299404568402"},
    };
    for (const auto &row : table) {
        if (name == row[0]) {
            return row[1];
        }
    }
    return nullptr;
}

class Lexer {
  public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // Every pass consumes at least one character or fails, so the loop ends. The last token
    // carries the end position and keeps Token's default kind.
    std::vector<Token> run() {
        std::vector<Token> out;
        for (;;) {
            skip_space();
            Token t;
            t.where = here();
            if (at_end()) {
                out.push_back(t);
                return out;
            }
            const char c = peek();
            if (c == '`') {
                directive();
                // directive() hands its result over through pending_, because it may yield one
                // token or none.
                for (Token &p : pending_) {
                    out.push_back(std::move(p));
                }
                pending_.clear();
                continue;
            }
            // A dollar sign may begin a name here, so a system name such as $temperature is read
            // as one identifier.
            if (is_ident_start(c) || c == '$') {
                t.kind = Tok::identifier;
                while (!at_end() && is_ident_char(peek())) {
                    t.text += next();
                }
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
                number(t);
            } else if (c == '"') {
                string_literal(t);
            } else {
                punct(t);
            }
            out.push_back(std::move(t));
        }
    }

  private:
    bool at_end() const { return i_ >= s_.size(); }
    // Gives '\0' past the end, so callers can look ahead without testing the length first.
    char peek(std::size_t ahead = 0) const {
        return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0';
    }
    Location here() const { return {line_, column_}; }
    // Must not be called at the end of the input, as it reads without a check.
    char next() {
        const char c = s_[i_++];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return c;
    }

    void skip_space() {
        for (;;) {
            if (at_end()) {
                return;
            }
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                next();
            } else if (c == '/' && peek(1) == '/') {
                while (!at_end() && peek() != '\n') {
                    next();
                }
            } else if (c == '/' && peek(1) == '*') {
                const Location start = here();
                next();
                next();
                while (!(peek() == '*' && peek(1) == '/')) {
                    if (at_end()) {
                        fail(start, "unterminated comment");
                    }
                    next();
                }
                next();
                next();
            } else {
                return;
            }
        }
    }

    void directive() {
        const Location start = here();
        next();
        std::string name;
        while (!at_end() && is_ident_char(peek())) {
            name += next();
        }
        // Constants are tried first. The token is placed at the backquote, so later errors point
        // to the directive as written.
        if (const char *value = standard_constant(name)) {
            Token t;
            t.kind = Tok::number;
            t.text = value;
            t.where = start;
            t.value = std::strtod(value, nullptr);
            pending_.push_back(std::move(t));
            return;
        }
        if (name != "include") {
            fail(start, "compiler directive `" + name +
                            " is not supported (only `include of the standard headers)");
        }
        // Only blanks and tabs are skipped: the file name has to be on the same line as the
        // directive.
        while (peek() == ' ' || peek() == '\t') {
            next();
        }
        if (peek() != '"') {
            fail(here(), "`include expects a quoted file name");
        }
        // The name is checked and then dropped; no file is opened.
        Token file;
        string_literal(file);
        if (!standard_header(file.text)) {
            fail(start, "`include \"" + file.text +
                            "\" is not supported (only disciplines.vams and constants.vams)");
        }
    }

    // Gathers the digits and a decimal exponent, then converts once. Underscores are left out, so
    // "1_000.5" gives "1000.5". The text keeps the digits without exponent or scale: "4.7k" has
    // the text "4.7" and the value 4700.
    void number(Token &t) {
        t.kind = Tok::number;
        const std::size_t start = i_;
        std::string digits;
        auto take_digits = [&] {
            while (!at_end() &&
                   (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '_')) {
                const char c = next();
                if (c != '_') {
                    digits += c;
                }
            }
        };
        take_digits();
        if (peek() == '.') {
            digits += next();
            take_digits();
        }
        int exponent = 0;
        if (peek() == 'e' || peek() == 'E') {
            // Remembers the position in case no digits follow the 'e'. Restoring the column is
            // enough, because an 'e' and a sign cannot cross a line end. After the rewind, the
            // check further down reports the 'e' itself, as in "2em".
            const std::size_t save = i_;
            const int save_col = column_;
            std::string e(1, next());
            if (peek() == '+' || peek() == '-') {
                e += next();
            }
            if (std::isdigit(static_cast<unsigned char>(peek()))) {
                const bool negative = e.back() == '-';
                while (std::isdigit(static_cast<unsigned char>(peek()))) {
                    // Far beyond a double's range either way; stays an int.
                    exponent = std::min(exponent * 10 + (next() - '0'), 100000);
                }
                if (negative) {
                    exponent = -exponent;
                }
            } else {
                i_ = save;
                column_ = save_col;
            }
        } else if (scale_exponent(peek()) != 0 && !is_ident_char(peek(1))) {
            exponent = scale_exponent(next());
        }
        if (is_ident_char(peek())) {
            fail(here(), std::string("unexpected '") + peek() + "' in a number");
        }
        t.text = digits;
        // One correctly rounded conversion of the literal with its scale.
        const std::string whole = digits + "e" + std::to_string(exponent);
        // For "4.7k" the text converted is "4.7e3". Multiplying 4.7 by 1000 instead would round
        // twice. from_chars also ignores the locale, so the decimal point is read the same
        // everywhere.
        const auto r = std::from_chars(whole.data(), whole.data() + whole.size(), t.value);
        // Covers both ends of the range, 1e400 as well as 1e-400. The message quotes the source
        // itself, with its underscores and scale letter.
        if (r.ec == std::errc::result_out_of_range) {
            fail(t.where, "the number '" + std::string(s_.substr(start, i_ - start)) +
                              "' is out of a double's range");
        }
        if (r.ec != std::errc() || r.ptr != whole.data() + whole.size()) {
            fail(t.where, "malformed number '" + digits + "'");
        }
    }

    // Expects to stand on the opening quote and stores the text without quotes. There are no
    // escapes: a backslash is an ordinary character. The location is set here because directive()
    // passes in a new token.
    void string_literal(Token &t) {
        t.kind = Tok::string;
        t.where = here();
        next();
        while (peek() != '"') {
            // At the end of the input peek() gives '\0', which is not a quote, so the loop is
            // entered and this test ends it.
            if (at_end() || peek() == '\n') {
                fail(t.where, "unterminated string");
            }
            t.text += next();
        }
        next();
    }

    void punct(Token &t) {
        static const char *const two[] = {"<+", "==", "!=", "<=", ">=", "&&", "||", "**"};
        t.kind = Tok::punct;
        // Pairs are tried before single characters, so "<+" is one token and not "<" followed by
        // "+".
        for (const char *p : two) {
            if (peek() == p[0] && peek(1) == p[1]) {
                // A braced list is evaluated from left to right, which keeps the two characters in
                // order.
                t.text = {next(), next()};
                return;
            }
        }
        const char c = peek();
        // '&' and '|' are missing from the list, so they are accepted only when doubled.
        if (std::string_view("()[]{};,:?=<>+-*/!@#%").find(c) == std::string_view::npos) {
            fail(t.where, std::string("unexpected character '") + c + "'");
        }
        t.text = std::string(1, next());
    }

    std::string_view s_;
    std::vector<Token> pending_;
    std::size_t i_ = 0;
    int line_ = 1;
    int column_ = 1;
};

} // namespace

// The tokens hold their own text; the source has to stay alive only during the call.
std::vector<Token> lex(std::string_view source) {
    return Lexer(source).run();
}

} // namespace korvelc
