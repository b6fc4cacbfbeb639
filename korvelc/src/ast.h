// The parsed module: declarations as written, statements and expressions as
// trees. Names are not resolved yet; that is sema's work.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic.h"

namespace korvelc {

struct Expr {
    enum class Kind { number, string, name, call, unary, binary, ternary };
    Kind kind = Kind::number;
    std::string text; // name, callee, operator, or string contents
    double value = 0.0;
    Location where;
    std::vector<std::unique_ptr<Expr>> args;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt {
    enum class Kind { block, if_else, assign, contribute, implicit, task, empty };
    Kind kind = Kind::empty;
    Location where;
    std::string target; // assign: variable; contribute/implicit: the node in V(node)
    Location target_where;
    ExprPtr value;  // assign, contribute: the value; implicit: left side; if: condition
    ExprPtr equals; // implicit: right side
    std::vector<std::unique_ptr<Stmt>> body; // block; if: [then, else?]
};
using StmtPtr = std::unique_ptr<Stmt>;

struct Bound {
    double value = 0.0;
    bool inclusive = false;
};

struct Parameter {
    std::string name;
    Location where;
    ExprPtr default_value;
    std::optional<Bound> low;  // absent: unbounded (or -inf)
    std::optional<Bound> high; // absent: unbounded (or inf)
    bool has_range = false;
    std::vector<double> excluded;
};

struct Declared {
    std::string name;
    Location where;
};

struct Module {
    std::string name;
    Location where;
    std::vector<Declared> ports;
    std::vector<Declared> inputs, outputs, electrical;
    std::vector<Parameter> parameters;
    std::vector<Declared> locals;
    std::vector<StmtPtr> analog; // the analog blocks' statements in order
};

} // namespace korvelc
