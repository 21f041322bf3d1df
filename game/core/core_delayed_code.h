// Deferred code: scheduled with ModuleCore_c::post_deferred, its run()
// is called once at the next update of the core's real-time queue.
#pragma once

#include "engine/servlib/maths/timer.h"

class core_delayed_code_c : public servlib::timer_subscriber_c {
public:
    virtual void run() = 0;

private:
    void on_timer(std::uint32_t) final { run(); }
};
