// Form effects: the "effects" block read per effect (delay, particle,
// scale), the particle control put on the form's frame at the point under
// the effect's name, tags that start an effect once and remove all of
// theirs, and delayed effects on the core's real-time countdowns that die
// with their form or frame and are cancelled by clear.
#include "game/ui/form_effects.h"

#include "engine/gui/gui_particle.h"
#include "game/core/module_core.h"
#include "tests/engine/input/log_capture.h"
#include "tests/game/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class FormEffects : public uitest::UiTest {
protected:
    UI_Game_c& start() {
        return start_ui(config("", "effects {\n"
                                   "gain {\nparticle=sparks\nscale=0\n}\n"
                                   "big {\nparticle=sparks\nscale=0.5\n}\n"
                                   "late {\nparticle=sparks\ndelay=0.5\n}\n"
                                   "now {\nparticle=sparks\ndelay=-1\n}\n"
                                   "silent {\n}\n"
                                   "chime {\nsound=chime_snd\n}\n"
                                   "}\n"));
    }
    // The particle controls of the frame named after the effect.
    static int count(gui_frame_c* frame, const char* name) {
        int n = 0;
        for (FrameObject_c* o = frame->head(); o != nullptr; o = o->next())
            if (dynamic_cast<gui_particle_c*>(o) != nullptr && std::strcmp(o->name(), name) == 0) ++n;
        return n;
    }
    static gui_particle_c* first(gui_frame_c* frame, const char* name) {
        for (FrameObject_c* o = frame->head(); o != nullptr; o = o->next())
            if (auto* p = dynamic_cast<gui_particle_c*>(o); p != nullptr && std::strcmp(o->name(), name) == 0) return p;
        return nullptr;
    }
    void tick(double dt) { core->realtime_timers.update(dt); }
};

TEST_F(FormEffects, AnEffectIsAParticleAtThePointWithItsScaleAndNothingWithoutABlock) {
    UI_Game_c& ui = start();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    game_form_c& form = *frame->form;
    ASSERT_TRUE(form.effects);
    form_effect_manager_c& fx = *form.effects;

    fx.show_effect(frame, u"gain", 100.0f, 50.0f, nullptr);
    fx.show_effect(frame, u"big", 10.0f, 10.0f, "");
    fx.show_effect(frame, u"missing", 10.0f, 10.0f, "t");
    fx.show_effect(frame, u"silent", 10.0f, 10.0f, "t");
    gui_particle_c* gain = first(frame, "gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_FLOAT_EQ(gain->effect_scale(), 0.12f);  // 0 counts as the default
    EXPECT_EQ(gain->state(), 2u);
    EXPECT_EQ(frame->head(), first(frame, "big"));  // linked at the front
    ASSERT_NE(first(frame, "big"), nullptr);
    EXPECT_FLOAT_EQ(first(frame, "big")->effect_scale(), 0.5f);
    EXPECT_EQ(count(frame, "missing") + count(frame, "silent"), 0);
    EXPECT_TRUE(fx.active().empty());  // untagged effects are not kept
    EXPECT_FALSE(fx.has_effect("t"));
}

TEST_F(FormEffects, ATagStartsItsEffectOnceAndRemovalTakesEveryEffectOfTheTag) {
    UI_Game_c& ui = start();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    form_effect_manager_c& fx = form_effects(*frame->form);

    fx.show_effect(frame, u"gain", 1.0f, 1.0f, "lvl");
    fx.show_effect(frame, u"gain", 2.0f, 2.0f, "lvl");
    fx.show_effect(frame, u"big", 3.0f, 3.0f, "lvl");
    fx.show_effect(frame, u"big", 3.0f, 3.0f, "buy");
    EXPECT_EQ(count(frame, "gain"), 1);
    EXPECT_EQ(count(frame, "big"), 1);
    EXPECT_TRUE(fx.has_effect("lvl"));

    fx.remove_effect(frame, "lvl");
    EXPECT_FALSE(fx.has_effect("lvl"));
    EXPECT_TRUE(fx.has_effect("buy"));
    EXPECT_EQ(count(frame, "gain"), 0);
    EXPECT_EQ(count(frame, "big"), 1);
    fx.show_effect(frame, u"gain", 1.0f, 1.0f, "lvl");  // the tag is free again
    EXPECT_EQ(count(frame, "gain"), 1);

    // A frame that deletes a tagged effect's control ends its record.
    frame->delete_object(first(frame, "big"));
    EXPECT_FALSE(fx.has_effect("buy"));
    EXPECT_EQ(fx.active().size(), 1u);
}

TEST_F(FormEffects, DelayedEffectsWaitForTheCountdownAndNegativeDelaysForTheNextTick) {
    UI_Game_c& ui = start();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    form_effect_manager_c& fx = form_effects(*frame->form);

    fx.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(frame, 5.0f, 5.0f, u"now", "a"));
    fx.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(frame, 5.0f, 5.0f, u"late", nullptr));
    EXPECT_EQ(fx.delayed_count(), 2u);
    EXPECT_EQ(count(frame, "now"), 0);
    tick(0.016);
    EXPECT_EQ(count(frame, "now"), 1);
    EXPECT_TRUE(fx.has_effect("a"));
    EXPECT_EQ(count(frame, "late"), 0);
    EXPECT_EQ(fx.delayed_count(), 1u);
    tick(0.4);
    EXPECT_EQ(count(frame, "late"), 0);
    tick(0.2);
    EXPECT_EQ(count(frame, "late"), 1);
    EXPECT_EQ(fx.delayed_count(), 0u);
}

TEST_F(FormEffects, AScreenEffectWaitsItsDelayAtTheNamedControlOfTheFormsFrame) {
    UI_Game_c& ui = start();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    game_form_c& form = *frame->form;
    form_effect_manager_c& fx = form_effects(form);
    fx.show_effect(frame, u"gain", 100.0f, 50.0f, nullptr);  // a control to aim at
    ASSERT_NE(first(frame, "gain"), nullptr);

    form.play_screen_effect("late", "no_such_control");
    form.play_screen_effect(nullptr, "gain");
    EXPECT_EQ(fx.delayed_count(), 0u);
    form.play_screen_effect("late", "gain");
    EXPECT_EQ(fx.delayed_count(), 1u);
    tick(0.4);
    EXPECT_EQ(count(frame, "late"), 0);
    tick(0.2);
    EXPECT_EQ(count(frame, "late"), 1);
    EXPECT_EQ(fx.delayed_count(), 0u);
}

TEST_F(FormEffects, ClearCancelsThePendingAndADeadFrameOrFormShowsNothing) {
    UI_Game_c& ui = start();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    form_effect_manager_c& fx = form_effects(*frame->form);

    fx.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(frame, 5.0f, 5.0f, u"now", nullptr));
    fx.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(frame, 5.0f, 5.0f, u"late", nullptr));
    fx.clear();
    EXPECT_EQ(fx.delayed_count(), 0u);
    tick(1.0);
    EXPECT_EQ(count(frame, "now") + count(frame, "late"), 0);

    // The frame goes first: the effect fires into nothing and is dropped.
    auto* other = new game_form_c::super_frame_c(nullptr, root.at("probe_layout.txt").c_str());
    fx.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(other, 5.0f, 5.0f, u"now", "x"));
    delete other;
    tick(0.016);
    EXPECT_EQ(fx.delayed_count(), 0u);
    EXPECT_FALSE(fx.has_effect("x"));

    // The form goes: its manager cancels what was pending.
    const std::uint32_t before = core->realtime_timers.size();
    fx.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(frame, 5.0f, 5.0f, u"late", nullptr));
    EXPECT_EQ(core->realtime_timers.size(), before + 1);
    ui.close_form("map");
    game_form_c::super_frame_c::delete_marked();
    EXPECT_EQ(core->realtime_timers.size(), before);
}

TEST_F(FormEffects, ASoundPlaysOnceWhenItsEffectStarts) {
    UI_Game_c& ui = start();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    form_effect_manager_c& fx = form_effects(*frame->form);
    // Without sound tables the sound service reports the name it was asked
    // for: one report is one play.
    testing_support::LogCapture log;
    fx.show_effect(frame, u"chime", 1.0f, 1.0f, nullptr);
    EXPECT_EQ(log.count(u"sample info not found [chime_snd]"), 1);
    EXPECT_EQ(count(frame, "chime"), 0);  // no particle
    fx.show_effect(frame, u"silent", 1.0f, 1.0f, nullptr);
    EXPECT_EQ(log.records.size(), 1u);
}

}  // namespace
