// Test helper: captures what the library reports through its three hooks
// for the lifetime of the object, and restores the previous hooks after.
#pragma once

#include "engine/servlib/servlib.h"

#include <string>
#include <vector>

namespace servlib_test {

// Reports land in static lists shared by every object of the class, since the lambdas installed as
// hooks capture nothing and so cannot reach a particular object. Constructing an object empties
// these lists, so a nested capture discards what an outer one had gathered. The texts stay
// readable after destruction, until the next construction.
class hook_capture_c {
public:
    hook_capture_c() : error_(servlib::error_hook), debug_(servlib::debug_print_hook), warning_(servlib::warning_hook) {
        errors().clear();
        debug_prints().clear();
        warnings().clear();
        servlib::error_hook = [](const char* t) { errors().emplace_back(t); };
        servlib::debug_print_hook = [](const char* t) { debug_prints().emplace_back(t); };
        servlib::warning_hook = [](const char* t) { warnings().emplace_back(t); };
    }
    ~hook_capture_c() {
        servlib::error_hook = error_;
        servlib::debug_print_hook = debug_;
        servlib::warning_hook = warning_;
    }
    // A copy would put the saved hooks back a second time, possibly over hooks installed since.
    hook_capture_c(const hook_capture_c&) = delete;
    hook_capture_c& operator=(const hook_capture_c&) = delete;

    static std::vector<std::string>& errors() {
        static std::vector<std::string> v;
        return v;
    }
    static std::vector<std::string>& debug_prints() {
        static std::vector<std::string> v;
        return v;
    }
    static std::vector<std::string>& warnings() {
        static std::vector<std::string> v;
        return v;
    }

private:
    servlib::text_hook_t error_, debug_, warning_;
};

}  // namespace servlib_test
