// log_timer_subscriber_c: the base of the countdowns on the core's game-time
// queue (log_timers) whose pending state belongs in a save. The core's save
// record asks each such subscriber to write what it still waits for; one
// that answers false stops that save.
#pragma once

#include "engine/servlib/maths/timer.h"

namespace servlib {
class storage_folder_c;
}

class log_timer_subscriber_c : public servlib::timer_subscriber_c {
public:
    // Writes the subscriber's pending state into the save's "logtimer"
    // folder; false stops the save.
    virtual bool save_pending(servlib::storage_folder_c& folder) = 0;
};
