// The world frame's events: drawing callbacks that the frame runs at fixed
// points of each rendered view. A location puts its own pass (its sky) on
// DevirOnWater; the frame fires it after the landscape, before the water
// surfaces. Each event is a callback list run newest first, not entered
// again while it runs; the Devir module's shutdown empties them.
#pragma once

#include "engine/zv/callbacker.h"

Callbacker_T<void>& DevirOnWater();
