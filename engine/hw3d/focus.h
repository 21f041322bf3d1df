// The hw3d layer's device-focus list: its own buffers, render targets and
// vertex declarations hear device loss and reset through it. The 3D layer's
// device loop sends both broadcasts in step with its render-object walks.
#pragma once

#include "engine/zv/events.h"

namespace hw3d {

class IHW3DFocus : public zv::EventBase {
public:
    IHW3DFocus() : zv::EventBase(list(), nullptr) {}
    // The flag passes through unchanged from the broadcaster.
    virtual void onDeviceLost(bool all) = 0;
    virtual void onDeviceReset() = 0;
    static zv::SubscriberList& list();
};

// Slot 1 (2) of every subscriber, in list order, under the list's lock.
void broadcastDeviceLost(bool all);
void broadcastDeviceReset();

}  // namespace hw3d
