// multivar_T: a writer holds the value until it unlocks, recursively for its
// thread, excluding other threads; misuse is reported through the error hook.
#include "engine/servlib/memory/multivar.h"

#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using servlib_test::hook_capture_c;

TEST(Multivar, WritersAreRecursiveAndExcludeOtherThreads) {
    hook_capture_c hooks;
    servlib::multivar_T<int> value("test::value");
    std::atomic<bool> other_done{false};
    std::thread other;
    {
        auto outer = value.lock_write();
        outer.value() = 1;
        {
            auto inner = value.lock_write();  // the same thread again
            inner.value() += 1;
        }
        other = std::thread([&] {
            auto w = value.lock_write();
            w.value() *= 10;
            other_done = true;
        });
        // The other thread cannot get in while this writer holds the value.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        EXPECT_FALSE(other_done.load());
        EXPECT_EQ(outer.value(), 2);
    }
    other.join();
    EXPECT_TRUE(other_done.load());
    EXPECT_EQ(value.lock_write().value(), 20);
    EXPECT_TRUE(hook_capture_c::errors().empty());
}

TEST(Multivar, MisuseIsReported) {
    hook_capture_c hooks;
    servlib::multivar_T<int> value("test::misuse");
    auto w = value.lock_write();
    w.unlock();
    w.unlock();
    w.value() = 3;  // still answers the value
    value.unlock_write();
    ASSERT_EQ(hook_capture_c::errors().size(), 3u);
    EXPECT_EQ(hook_capture_c::errors()[0], "test::misuse: variable not locked");
    EXPECT_EQ(hook_capture_c::errors()[1], "test::misuse: variable not locked");
    EXPECT_EQ(hook_capture_c::errors()[2], "test::misuse: try to unlock not locked variable (write)");
    EXPECT_EQ(value.lock_write().value(), 3);
}

}  // namespace
