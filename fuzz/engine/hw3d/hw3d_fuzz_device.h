// The hw3d fuzz targets' manager: bound once to a null device (a 'DF16'
// capable one, so every profile path runs), shut down at exit.
#pragma once

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include "platform/d3d9/null_device.h"

#include <cstdlib>

namespace hw3d_fuzz {

inline hw3d::ManagerImpWinDx9* manager() {
    static hw3d::ManagerImpWinDx9* m = [] {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        platform::d3d9null::reset();
        // Nobody reads the device's call log here: kept on, it grew by a
        // line per device call of every input, and an input that leaves
        // more allocations than it frees makes libFuzzer run it again
        // under a whole-heap leak scan.
        platform::d3d9null::set_call_log(false);
        hw3d::Manager::init(64, 64);
        hw3d::ManagerImpWinDx9* made = hw3d::ManagerImpWinDx9::instance();
        hw3d::initHw3dParam param;
        param.width = param.height = 64;
        param.colorFormat = 1;
        if (!made->init() || !made->initRender(param)) std::abort();
        std::atexit([] { hw3d::Manager::term(); });
        return made;
    }();
    return m;
}

}  // namespace hw3d_fuzz
