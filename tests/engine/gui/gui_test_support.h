// Gui tests: a mouse whose pointer the test places (window pixels equal
// virtual units: a 1024 x 768 render area filling a window of that size),
// a frame that records the events its controls send, and a plain control
// that the pointer can hover.
#pragma once

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/render_device.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace gui_test {

// A control the pointer hovers wherever its rectangle is.
class box_c : public gui_frameobject_c {
public:
    explicit box_c(const char* name, float bx = 0, float by = 0, float bw = 10, float bh = 10) {
        set_name(name);
        set_position(bx, by);
        set_size(bw, bh);
    }
    bool hit_test_pixel(float, float) override { return true; }
    void takt(float dt, std::int32_t arg) override {
        ++takts;
        gui_frameobject_c::takt(dt, arg);
    }
    int takts = 0;
};

// Records every event; answers `take` for the events listed there.
class recording_frame_c : public gui_frame_c {
public:
    recording_frame_c() = default;
    recording_frame_c(const char* path, float lifetime) : gui_frame_c(path, lifetime, false) {}
    bool handle_event(control_events_e event, const char* name) override {
        events.emplace_back(static_cast<int>(event), name);
        for (int t : take)
            if (t == event) return true;
        return false;
    }
    void on_lifetime_expired() override { ++expired; }
    void get_hint_descriptor(hint_descriptor_s& d) override {
        gui_frame_c::get_hint_descriptor(d);
        d.x = hint_x;
        d.y = hint_y;
    }
    // The events of one name, in order.
    std::vector<int> of(const std::string& name) const {
        std::vector<int> out;
        for (const auto& [e, n] : events)
            if (n == name) out.push_back(e);
        return out;
    }
    std::vector<std::pair<int, std::string>> events;
    std::vector<int> take;
    int expired = 0;
    std::int32_t hint_x = 0, hint_y = 0;
};

class GuiInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace platform;
        InputFeed::instance().reset();
        useVirtualClock(true);
        InputModuleState() = InputModuleState_s{};
        InputFeed::instance().addMouse(u"Mouse", 5);
        InputFeed::instance().setClientSize(1024, 768);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        saved_ = *RenderGetVideoMode();
        RenderMode_t* m = RenderGetVideoMode();
        m->viewWidth = m->width = 1024;
        m->viewHeight = m->height = 768;
        gui_set_virtual_resolution(1024, 768);
        // Texts are drawn at the projection's scale: the one of this mode,
        // not of whatever mode a test before us set.
        gui_update_projection();
        pointer(-100, -100);
    }
    void TearDown() override {
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        *RenderGetVideoMode() = saved_;
        gui_update_projection();
        platform::useVirtualClock(false);
        platform::InputFeed::instance().reset();
    }
    static void pointer(int px, int py) {
        InputGetMouse()->SetPosition(static_cast<float>(px), static_cast<float>(py));
    }

    RenderMode_t saved_{};
};

}  // namespace gui_test
