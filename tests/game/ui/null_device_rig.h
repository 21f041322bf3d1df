// The null Direct3D device for a screen test that reads draws back: a
// 1024 x 768 device in a headless window with the immediate drawing's
// buffers, made after the device log was reset and gone in reverse order.
#pragma once

#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/draw.h"
#include "platform/d3d9/null_device.h"

#include <memory>

namespace uitest {

class null_device_rig_c {
public:
    null_device_rig_c() {
        platform::d3d9null::reset();
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        if (device_->ok) DrawCreateBuffers();
    }
    ~null_device_rig_c() {
        if (device_->ok) DrawReleaseBuffers();
    }
    null_device_rig_c(const null_device_rig_c&) = delete;
    null_device_rig_c& operator=(const null_device_rig_c&) = delete;
    bool ok() const { return device_->ok; }

private:
    std::unique_ptr<render_bench::BenchDevice> device_;
};

}  // namespace uitest
