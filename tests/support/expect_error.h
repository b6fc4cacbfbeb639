// The exception that a piece of code must throw, for the errors whose
// message is part of what the code promises. An exception of another type
// goes on out of the check and fails the test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvan_test {

// The message of the `Error` that `action` throws; nothing when it returns.
template <class Error, class Action>
std::optional<std::string> thrown_message(Action &&action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error &error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// How much of the thrown message the expected text is.
enum class Match { Whole, Start, Part };

// Whether `action` throws an `Error` whose message is `expected` (Whole),
// starts with it (Start) or holds it (Part).
template <class Error, class Action>
testing::AssertionResult throws_message(Action &&action, std::string_view expected,
                                        Match match = Match::Whole) {
    const std::optional<std::string> message = thrown_message<Error>(std::forward<Action>(action));
    if (!message) {
        return testing::AssertionFailure() << "nothing was thrown";
    }
    const bool matches = match == Match::Whole   ? *message == expected
                         : match == Match::Start ? message->rfind(expected, 0) == 0
                                                 : message->find(expected) != std::string::npos;
    if (matches) {
        return testing::AssertionSuccess();
    }
    const char *relation = match == Match::Whole   ? "is not"
                           : match == Match::Start ? "does not start with"
                                                   : "does not hold";
    return testing::AssertionFailure() << "the message\n  " << *message << "\n"
                                       << relation << "\n  " << expected;
}

} // namespace tolvan_test
