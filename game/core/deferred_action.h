// A deferred action: scheduled with ModuleCore_c::post_deferred, it runs its
// action at the next update of the core's real-time queue.
#pragma once

#include "engine/servlib/maths/timer.h"

class deferred_action_c : public servlib::timer_subscriber_c {
public:
    virtual void action() = 0;

private:
    void on_timer(std::uint32_t) final { action(); }
};
