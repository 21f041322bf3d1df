#include "engine/qvt/world/devir_frame.h"

Callbacker_T<void>& DevirOnWater() {
    static Callbacker_T<void> event(true);
    return event;
}
