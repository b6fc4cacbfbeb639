/*
 * Builds a Module by recursive descent with one token of look-ahead. parse() lexes the source;
 * module() reads the header and passes each declaration to item(), which fills the Module's lists.
 * Analog blocks go through statement() and on to the expression methods, where expression()
 * handles ?:, binary() the left-associative operators, power() the ** and unary() and primary()
 * the operands. They share the index i_, which moves forward through next() and never back, and
 * the counter depth_, which limits nesting. Whether names are declared and functions known is left
 * to sema.cpp.
 */
#include "parser.h"

#include <cmath>
#include <limits>

#include "lexer.h"

namespace korvelc {

namespace {

// The tokens are set in the constructor and not changed afterwards, so a reference returned by
// cur(), next() or identifier() stays valid while later calls move i_ on. Several methods hold one
// across further parsing.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    Module module() {
        Module m;
        while (peek_is("module") == false) {
            if (at_end()) {
                fail(cur().where, "no module in the source");
            }
            fail(cur().where, "expected 'module', found '" + cur().text + "'");
        }
        m.where = next().where;
        m.name = identifier("the module's name").text;
        if (accept("(")) {
            if (!accept(")")) {
                do {
                    const Token &p = identifier("a port name");
                    m.ports.push_back({p.text, p.where});
                } while (accept(","));
                expect(")");
            }
        }
        expect(";");
        // At the end of the tokens peek_is() is false, so item() is called once more and fails on
        // the end token. A missing endmodule therefore gives an error and not an endless loop.
        while (!peek_is("endmodule")) {
            item(m);
        }
        next();
        if (!at_end()) {
            fail(cur().where, "text after endmodule (one module per file)");
        }
        return m;
    }

  private:
    // i_ is not checked against the size, so the token list must end with a Tok::end token. next()
    // does not step past that token, which keeps i_ valid.
    const Token &cur() const { return t_[i_]; }
    bool at_end() const { return cur().kind == Tok::end; }
    const Token &next() {
        const Token &t = t_[i_];
        if (!at_end()) {
            ++i_;
        }
        return t;
    }
    // A string token does not match, so the text end in quotes is not taken for the keyword.
    bool peek_is(const char *text) const {
        return cur().kind != Tok::string && cur().kind != Tok::end && cur().text == text;
    }
    bool accept(const char *text) {
        if (peek_is(text)) {
            next();
            return true;
        }
        return false;
    }
    [[noreturn]] void unexpected(const std::string &wanted) const {
        if (at_end()) {
            fail(cur().where, "expected " + wanted + " before the end of the file");
        }
        fail(cur().where, "expected " + wanted + ", found '" + cur().text + "'");
    }
    void expect(const char *text) {
        if (!accept(text)) {
            unexpected(std::string("'") + text + "'");
        }
    }
    const Token &identifier(const std::string &what) {
        if (cur().kind != Tok::identifier) {
            unexpected(what);
        }
        return next();
    }
    void names(std::vector<Declared> &into) {
        do {
            const Token &n = identifier("a name");
            into.push_back({n.text, n.where});
        } while (accept(","));
        expect(";");
    }

    void item(Module &m) {
        const Token &t = cur();
        if (t.kind != Tok::identifier) {
            unexpected("a declaration or 'endmodule'");
        }
        const std::string &w = t.text;
        if (w == "input") {
            next();
            names(m.inputs);
        } else if (w == "output") {
            next();
            names(m.outputs);
        } else if (w == "inout") {
            fail(t.where, "inout ports are not supported (one input and one output)");
        } else if (w == "electrical") {
            next();
            names(m.electrical);
        } else if (w == "parameter") {
            next();
            parameters(m);
        } else if (w == "real") {
            next();
            names(m.locals);
        } else if (w == "integer" || w == "string" || w == "genvar") {
            fail(t.where, w + " variables are not supported (locals are real)");
        } else if (w == "localparam") {
            fail(t.where, "localparam is not supported (write a real local)");
        } else if (w == "branch") {
            fail(t.where, "named branches are not supported");
        } else if (w == "analog") {
            next();
            if (peek_is("initial")) {
                fail(cur().where, "analog initial blocks are not supported");
            }
            // Several analog blocks are kept in source order, and the analyser runs them one after
            // another as if they were one.
            m.analog.push_back(statement());
        } else if (w == "ground" || w == "voltage" || w == "current" || w == "thermal" ||
                   w == "wire" || w == "wreal") {
            fail(t.where, "the discipline '" + w + "' is not supported (ports are electrical)");
        } else {
            unexpected("a declaration or 'endmodule'");
        }
    }

    // One "real" covers the whole comma list: in "parameter real a = 1 from [0:inf), b = 2;" the
    // loop comes back to read b without a type.
    void parameters(Module &m) {
        if (peek_is("integer") || peek_is("string")) {
            fail(cur().where, cur().text + " parameters are not supported (parameters are real)");
        }
        if (!accept("real")) {
            fail(cur().where, "a parameter needs the type real: parameter real NAME = value;");
        }
        do {
            Parameter p;
            const Token &n = identifier("a parameter name");
            p.name = n.text;
            p.where = n.where;
            expect("=");
            // The default ends by itself at from or exclude: these are identifiers, and binary()
            // stops at a token that is not punctuation.
            p.default_value = expression();
            for (;;) {
                if (peek_is("from")) {
                    if (p.has_range) {
                        fail(cur().where, "parameter " + p.name + " has a second range");
                    }
                    next();
                    range(p);
                } else if (accept("exclude")) {
                    if (peek_is("(") || peek_is("[")) {
                        fail(cur().where, "an excluded range is not supported (exclude a value)");
                    }
                    p.excluded.push_back(bound_value());
                } else {
                    break;
                }
            }
            m.parameters.push_back(std::move(p));
        } while (accept(","));
        expect(";");
    }

    // Each end has its own bracket, so "[0:10)" gives low 0 inclusive and high 10 exclusive. The
    // flag has_range is needed beside the bounds because "(-inf:inf)" leaves both unset and still
    // counts as the one range allowed.
    void range(Parameter &p) {
        p.has_range = true;
        bool low_inclusive = false;
        if (accept("[")) {
            low_inclusive = true;
        } else if (!accept("(")) {
            unexpected("'(' or '[' after from");
        }
        const double low = bound_value();
        expect(":");
        const double high = bound_value();
        bool high_inclusive = false;
        if (accept("]")) {
            high_inclusive = true;
        } else if (!accept(")")) {
            unexpected("')' or ']' closing the range");
        }
        // An infinite end leaves its Bound unset, which in_range() in sema.cpp reads as no limit:
        // "(0:inf)" stores low 0 and no high.
        if (!std::isinf(low)) {
            p.low = Bound{low, low_inclusive};
        }
        if (!std::isinf(high)) {
            p.high = Bound{high, high_inclusive};
        }
    }

    // A bound: a number, inf, either with a sign.
    double bound_value() {
        const Location where = cur().where;
        double sign = 1.0;
        // Signs may repeat and each minus flips the result, so "- -3" is 3. The position was taken
        // before them, so an error points at the first sign.
        while (peek_is("-") || peek_is("+")) {
            if (next().text == "-") {
                sign = -sign;
            }
        }
        if (cur().kind == Tok::number) {
            return sign * next().value;
        }
        if (peek_is("inf")) {
            next();
            return sign * std::numeric_limits<double>::infinity();
        }
        fail(where, "a range bound must be a number or inf");
    }

    // Nesting is bounded so that no source can exhaust the stack.
    class Depth {
      public:
        // Held as a local by statement(), expression(), power() and unary(), it counts the calls
        // now open and gives the level back on every return path. One pair of parentheses passes
        // through the last three, so the limit of 200 is met at about 65 nested pairs.
        Depth(Parser &p) : p_(p) {
            if (++p_.depth_ > max_depth) {
                fail(p_.cur().where, "expressions or statements nested too deeply");
            }
        }
        ~Depth() { --p_.depth_; }
        Depth(const Depth &) = delete;
        Depth &operator=(const Depth &) = delete;

      private:
        Parser &p_;
    };
    static constexpr int max_depth = 200;

    // The order of the tests matters: keywords are identifiers too and must be taken out before
    // the last part reads a name as the start of an assignment or an access.
    StmtPtr statement() {
        const Depth depth(*this);
        auto s = std::make_unique<Stmt>();
        s->where = cur().where;
        if (accept(";")) {
            return s;
        }
        if (accept("begin")) {
            s->kind = Stmt::Kind::block;
            if (accept(":")) {
                identifier("a block name");
            }
            while (!accept("end")) {
                // Without this test the end of the file would be reported as a missing statement
                // and not as a missing 'end'.
                if (at_end()) {
                    unexpected("'end'");
                }
                s->body.push_back(statement());
            }
            return s;
        }
        if (accept("if")) {
            s->kind = Stmt::Kind::if_else;
            expect("(");
            s->value = expression();
            expect(")");
            s->body.push_back(statement());
            // The inner statement() has already taken an else that follows it, so an else belongs
            // to the nearest if. body[0] is the then part and body[1] exists just when there is an
            // else; exec() in sema.cpp relies on this.
            if (accept("else")) {
                s->body.push_back(statement());
            }
            return s;
        }
        if (peek_is("@")) {
            fail(cur().where, "events are not supported");
        }
        if (cur().kind != Tok::identifier) {
            unexpected("a statement");
        }
        const std::string &w = cur().text;
        if (w == "case" || w == "for" || w == "while" || w == "repeat" || w == "generate") {
            fail(cur().where, "'" + w + "' statements are not supported");
        }
        if (w[0] == '$') {
            // A system task: kept as its call, which sema refuses with the
            // reason the subset has for it.
            s->kind = Stmt::Kind::task;
            s->value = primary();
            expect(";");
            return s;
        }
        const Token &head = next();
        if (accept("=")) {
            s->kind = Stmt::Kind::assign;
            s->target = head.text;
            s->target_where = head.where;
            s->value = expression();
            expect(";");
            return s;
        }
        if (!peek_is("(")) {
            unexpected("'=' or an access V(...)");
        }
        if (head.text != "V") {
            fail(head.where, head.text == "I"
                                 ? "current contributions are not supported (write V(out) <+ ...)"
                                 : "expected a contribution V(out) <+ ... or an assignment");
        }
        next();
        const Token &node = identifier("a node name");
        s->target = node.text;
        s->target_where = node.where;
        if (peek_is(",")) {
            fail(cur().where, "branch voltages V(a, b) are not supported (V of one port)");
        }
        expect(")");
        if (accept("<+")) {
            s->kind = Stmt::Kind::contribute;
            s->value = expression();
        } else if (accept(":")) {
            s->kind = Stmt::Kind::implicit;
            // The full expression() would read "a == b" as one comparison and leave no "==" to
            // split the equation. The right side has no such limit: in "V(out): a == b == c" it is
            // the comparison b == c, which the analyser refuses as a number.
            s->value = expression_below_equality();
            expect("==");
            s->equals = expression();
        } else {
            unexpected("'<+' or ':' after V(" + node.text + ")");
        }
        expect(";");
        return s;
    }

    ExprPtr make(Expr::Kind kind, std::string text, Location where) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->text = std::move(text);
        e->where = where;
        return e;
    }

    // Both branches go back through expression(), so a ? b : c ? d : e reads as a ? b : (c ? d :
    // e). args holds the condition, then the two branches in source order.
    ExprPtr expression() {
        const Depth depth(*this);
        ExprPtr c = binary(0);
        if (peek_is("?")) {
            auto e = make(Expr::Kind::ternary, "?", next().where);
            e->args.push_back(std::move(c));
            e->args.push_back(expression());
            expect(":");
            e->args.push_back(expression());
            return e;
        }
        return c;
    }

    // The left side of an implicit equation stops before its '=='.
    ExprPtr expression_below_equality() { return binary(3); }

    // Higher numbers bind tighter, and 0 marks a token that ends the expression, such as ")" or
    // ";". The ** is absent because power() has consumed it before binary() looks. An operator
    // added here also needs an entry in binary() of sema.cpp, which treats what its tables lack as
    // && or ||.
    static int precedence(const std::string &op) {
        if (op == "||")
            return 1;
        if (op == "&&")
            return 2;
        if (op == "==" || op == "!=")
            return 3;
        if (op == "<" || op == "<=" || op == ">" || op == ">=")
            return 4;
        if (op == "+" || op == "-")
            return 5;
        if (op == "*" || op == "/")
            return 6;
        return 0;
    }

    // Precedence climbing: takes the operators that bind tighter than above. For a - b - c,
    // binary(0) reads a and binary(5) returns b, because the second minus has 5 <= 5; the loop
    // then makes (a - b) - c. In a + b * c the inner call keeps the *, as 6 > 5.
    ExprPtr binary(int above) {
        ExprPtr left = power();
        for (;;) {
            if (cur().kind != Tok::punct) {
                return left;
            }
            if (cur().text == "%") {
                fail(cur().where, "the operator % is not supported");
            }
            const int p = precedence(cur().text);
            if (p == 0 || p <= above) {
                return left;
            }
            const Token &op = next();
            auto e = make(Expr::Kind::binary, op.text, op.where);
            e->args.push_back(std::move(left));
            e->args.push_back(binary(p));
            left = std::move(e);
        }
    }

    // The exponent recurses, so 2 ** 3 ** 2 is 2 ** 9. The base comes from unary(), so -a ** 2 is
    // (-a) ** 2, and the exponent may carry a sign as in 2 ** -1.
    ExprPtr power() {
        const Depth depth(*this);
        ExprPtr base = unary();
        if (peek_is("**")) {
            auto e = make(Expr::Kind::binary, "**", next().where);
            e->args.push_back(std::move(base));
            e->args.push_back(power());
            return e;
        }
        return base;
    }

    ExprPtr unary() {
        const Depth depth(*this);
        if (peek_is("-") || peek_is("+") || peek_is("!")) {
            const Token &op = next();
            auto e = make(Expr::Kind::unary, op.text, op.where);
            e->args.push_back(unary());
            return e;
        }
        return primary();
    }

    // t stays on the first token while accept() and next() advance, so a node made later still
    // gets that token's text and position.
    ExprPtr primary() {
        const Token &t = cur();
        if (t.kind == Tok::number) {
            auto e = make(Expr::Kind::number, t.text, t.where);
            e->value = next().value;
            return e;
        }
        if (t.kind == Tok::string) {
            return make(Expr::Kind::string, next().text, t.where);
        }
        if (accept("(")) {
            ExprPtr e = expression();
            expect(")");
            return e;
        }
        if (peek_is("{")) {
            // An array literal, as laplace_nd's coefficients: parsed so
            // that the call it stands in is what is refused.
            auto e = make(Expr::Kind::call, "{}", next().where);
            if (!accept("}")) {
                do {
                    e->args.push_back(expression());
                } while (accept(","));
                expect("}");
            }
            return e;
        }
        if (t.kind != Tok::identifier) {
            unexpected("an expression");
        }
        next();
        if (!accept("(")) {
            return make(Expr::Kind::name, t.text, t.where);
        }
        auto e = make(Expr::Kind::call, t.text, t.where);
        if (!accept(")")) {
            do {
                e->args.push_back(expression());
            } while (accept(","));
            expect(")");
        }
        return e;
    }

    std::vector<Token> t_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

} // namespace

// lex() runs over the whole source first, so an error it finds comes before any syntax error, even
// one earlier in the file.
Module parse(std::string_view source) {
    return Parser(lex(source)).module();
}

} // namespace korvelc
