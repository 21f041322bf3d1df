/*
 * Keeps the list of device-focus subscribers and walks it between begin and end to pass on loss or
 * reset.
 */
#include "engine/hw3d/focus.h"

namespace hw3d {

zv::SubscriberList& IHW3DFocus::list() {
    // Built on first use, so it exists whatever the order of static constructors.
    static zv::SubscriberList focus;
    return focus;
}

void broadcastDeviceLost(bool all) {
    zv::SubscriberList& l = IHW3DFocus::list();
    l.begin(zv::SubscriberList::Forward);
    while (zv::EventBase* s = l.next()) static_cast<IHW3DFocus*>(s)->onDeviceLost(all);
    l.end();
}

void broadcastDeviceReset() {
    zv::SubscriberList& l = IHW3DFocus::list();
    l.begin(zv::SubscriberList::Forward);
    while (zv::EventBase* s = l.next()) static_cast<IHW3DFocus*>(s)->onDeviceReset();
    l.end();
}

}  // namespace hw3d
