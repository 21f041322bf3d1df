// Test helper: the virtual clock for the lifetime of the object; the clock
// mode in force before is restored however the test leaves the scope.
#pragma once

#include "platform/win/clock.h"

namespace platform_test {

class VirtualClockScope {
public:
    VirtualClockScope() : before_(platform::isVirtualClock()) { platform::useVirtualClock(true); }
    ~VirtualClockScope() { platform::useVirtualClock(before_); }
    VirtualClockScope(const VirtualClockScope&) = delete;
    VirtualClockScope& operator=(const VirtualClockScope&) = delete;

private:
    bool before_;
};

}  // namespace platform_test
