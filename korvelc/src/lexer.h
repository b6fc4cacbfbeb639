// Tokens of the Verilog-A subset. Comments and white space are skipped; the
// `include of a standard header is consumed here, every other compiler
// directive is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostic.h"

namespace korvelc {

enum class Tok {
    end,
    identifier, // also system names ($abstime) and keywords
    number,
    string,
    punct, // operators and separators, the text says which
};

struct Token {
    Tok kind = Tok::end;
    std::string text;
    double value = 0.0;
    Location where;
};

std::vector<Token> lex(std::string_view source);

} // namespace korvelc
