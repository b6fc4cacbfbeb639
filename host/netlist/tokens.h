// The tokenizer: a physical line split into words, separators and
// expressions, and the token records the reader's units share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::reader {

// A token's text: a view of the netlist text it was read from, which lives
// as long as its ParsedNetlist (the top text, or an included file's), or of
// the string a token made by the reader is made from, for that call.
class Word {
  public:
    Word() = default;
    Word(std::string_view text) : text_(text) {}
    Word(const std::string &text) : text_(text) {}
    Word(const char *text) : text_(text) {}

    std::string_view view() const { return text_; }
    std::string str() const { return std::string(text_); }
    operator std::string_view() const { return text_; }
    operator std::string() const { return std::string(text_); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // As std::string's: the byte after the last reads as '\0' (an
    // expression token's text may be empty).
    char operator[](std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    char front() const { return text_.front(); }
    char back() const { return text_.back(); }
    auto begin() const { return text_.begin(); }
    auto end() const { return text_.end(); }

    friend bool operator==(const Word &a, const Word &b) { return a.text_ == b.text_; }
    friend std::string operator+(const std::string &a, const Word &b) {
        return std::string(a).append(b.text_);
    }
    friend std::string operator+(std::string &&a, const Word &b) {
        return std::move(a.append(b.text_));
    }
    friend std::string operator+(const char *a, const Word &b) {
        return std::string(a).append(b.text_);
    }
    friend std::string operator+(const Word &a, const std::string &b) {
        return std::string(a.text_).append(b);
    }
    friend std::string operator+(const Word &a, const char *b) {
        return std::string(a.text_).append(b);
    }

  private:
    std::string_view text_;
};

struct Token {
    Word text; // an expression's without its braces or quotes
    int line;
    bool expression = false; // written {...} or '...'
    int column = 0;          // the byte where it starts in its line
};

// Where an expression's text starts: its first token's line id and column,
// which identify the random calls in it.
struct Site {
    int line = 0;
    int column = 0;
};

using Statement = std::vector<Token>;

bool is_separator(const Token &t);

inline bool is_equals(const Token &t) {
    return !t.expression && t.text.size() == 1 && t.text[0] == '=';
}

// Splits one physical line into tokens appended to `out`. Whitespace
// separates; '=', ',', '(' and ')' are tokens of their own; {...} and '...'
// are one expression token each; ';', and '$' at the start or after
// whitespace, start a comment. An empty string when done, else why not:
// the statement would grow beyond statement_token_limit, or an expression
// is not closed. `column` is where `line` starts in its physical line.
// `count` is the statement's tokens so far, and grows with each one.
std::string tokenize(std::string_view line, int number, std::size_t column, Statement &out,
                     std::size_t &count);

// `text` with each control character written as \xNN, for messages that
// quote the netlist's words (a NUL would cut them short).
std::string printable(const std::string &text);

// The most bytes of the netlist's own text a message quotes: a name or an
// expression whole, while a megabyte-long line stays one readable line.
constexpr std::size_t quote_limit = 60;
// `text` as a message quotes it: at most quote_limit bytes (cut at a UTF-8
// character's start), then "..." when longer.
std::string excerpt(std::string_view text);

} // namespace tolvan::reader
