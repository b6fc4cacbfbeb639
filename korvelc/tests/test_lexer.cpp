// Real literals: a scale factor reads as the decimal exponent it stands for
// (one rounding, not a product), and the constants of constants.vams.
#include <gtest/gtest.h>

#include <string>

#include "lexer.h"

namespace {

// Values are compared exactly, so an error in the last bit fails. The table also pins the case of
// the suffixes: 2.5m is 2.5e-3 while 2M is 2e6, yet k and K both mean 1e3.
TEST(Lexer, NumbersReadWithOneRounding) {
    const struct {
        const char *text;
        double value;
    } table[] = {
        {"2.5m", 2.5e-3},  {"0.1u", 0.1e-6}, {"3.3n", 3.3e-9},  {"1k", 1e3},
        {"4.7K", 4.7e3},   {"2M", 2e6},      {"1G", 1e9},       {"7T", 7e12},
        {"0.3p", 0.3e-12}, {"9f", 9e-15},    {"2a", 2e-18},     {".5", 0.5},
        {"1_000", 1000.0}, {"1e-3", 1e-3},   {"1.5E+2", 150.0}, {"`M_PI", 3.14159265358979323846},
    };
    for (const auto &row : table) {
        const std::vector<korvelc::Token> t = korvelc::lex(row.text);
        // One number yields two tokens, as the lexer closes the list with a token of its own. The
        // assertion stops the test before t[0] is read from a list of the wrong size.
        ASSERT_EQ(t.size(), 2U) << row.text;
        EXPECT_EQ(t[0].kind, korvelc::Tok::number) << row.text;
        EXPECT_EQ(t[0].value, row.value) << row.text;
    }
}

TEST(Lexer, PositionsAndMalformedNumbers) {
    const std::vector<korvelc::Token> t = korvelc::lex("a /* x\n */ <+\n  b // c\n");
    ASSERT_EQ(t.size(), 4U);
    EXPECT_EQ(t[1].text, "<+");
    EXPECT_EQ(t[1].where.line, 2);
    EXPECT_EQ(t[1].where.column, 5);
    EXPECT_EQ(t[2].where.line, 3);
    EXPECT_EQ(t[2].where.column, 3);
    const struct {
        const char *text;
        const char *message;
    } bad[] = {
        {"1e999", "the number '1e999' is out of a double's range"},
        {"12x", "unexpected 'x' in a number"},
        {"/* open", "unterminated comment"},
        {"\"open", "unterminated string"},
        {"a & b", "unexpected character '&'"},
    };
    for (const auto &row : bad) {
        try {
            korvelc::lex(row.text);
            // Reached when lex returns instead of throwing.
            ADD_FAILURE() << row.text << " lexed";
        } catch (const korvelc::CompileError &e) {
            EXPECT_EQ(e.diagnostic().message, row.message) << row.text;
        }
    }
}

} // namespace
