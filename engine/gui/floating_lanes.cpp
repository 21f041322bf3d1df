/*
 * Constant-initialised rounding vectors, ready before any start-up code of another source file
 * could read them.
 */
#include "engine/gui/floating_lanes.h"

namespace gui_ffo_impl {

constinit const ffo_round_constants_s ffo_round_constants = {
    {0.5f, 0.5f, 0.5f, 0.5f},
    {8388608.0f, 8388608.0f, 8388608.0f, 8388608.0f},
    {0.5, 0.5},
    {kWholeFromHere, kWholeFromHere},
};

}  // namespace gui_ffo_impl
