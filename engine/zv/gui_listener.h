// What a message-box button (or any gui button's click hook) does when the
// player presses it. The control that holds the listener calls answer once
// per press; a true result tells the control to forget the listener without
// deleting it (the listener has taken care of its own lifetime), false
// leaves it where it is.
#pragma once

class gui_listener_c {
public:
    virtual ~gui_listener_c() = default;
    virtual bool answer() = 0;
};
