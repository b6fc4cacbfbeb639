// Recursive descent over the tokens into a Module. Constructs outside the
// subset that have a shape of their own (events, integer and string
// declarations, ports of other directions) are refused here, with the
// position of their first token.
#pragma once

#include <string_view>

#include "ast.h"

namespace korvelc {

Module parse(std::string_view source);

} // namespace korvelc
