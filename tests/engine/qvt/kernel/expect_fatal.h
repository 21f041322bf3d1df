// Fatal errors in tests: the fatal-error unwind hook turns the end of the
// program into an exception, so that a test can see which fatal error a step
// raised and go on.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace fataltest {

// Runs the step and expects it to end in a fatal error whose text contains
// `expected` (by default the failed type test's "NULL pointer conversion").
inline void expect_fatal(const char* what, const std::function<void()>& step,
                         const char* expected = "NULL pointer conversion") {
    FatalErrorHooks hooks;
    hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
    SetFatalErrorHooks(hooks);
    try {
        step();
        ADD_FAILURE() << what << ": no fatal error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << what << ": " << e.what();
    }
    SetFatalErrorHooks(FatalErrorHooks{});
}

}  // namespace fataltest
