// Listeners told when the hero's primary companion changes: every listener
// links itself at the tail of one list while it lives; the companion swap
// broadcasts to them from the head.
#pragma once

#include "engine/zv/auto_list.h"

namespace qx {

class IHeroCompanionEvent : public zv::AutoListNodeOf<IHeroCompanionEvent> {
public:
    ~IHeroCompanionEvent() override = default;
    // The previous primary companion's template and the new one (either may
    // be null).
    virtual void on_companion_changed(const char* previous, const char* current) = 0;

    // Calls every listener, head first.
    static void broadcast(const char* previous, const char* current) {
        forEach([&](IHeroCompanionEvent* listener) { listener->on_companion_changed(previous, current); });
    }
};

}  // namespace qx
