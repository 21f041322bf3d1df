// The gui particle control: removal once a free control's effect is over,
// the projection over the video mode and the window, the size and position
// in normalised GUI units, and the link with its owning button.
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_particle.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_module.h"
#include "tests/engine/gui/gui_test_support.h"

#include <cstring>

namespace gui_particle_test {

class GuiParticleTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        ParticleFreeRecords();
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        Effect_t* d = ParticleDeclaration_New();
        std::strcpy(d->name, "glow");
        ASSERT_TRUE(ParticleDeclaration_Register(d));
        ASSERT_NE(ParticleInsertRecord("glow", d, {-1, -1, -1, 1}, {1, 1, 1, 1}), nullptr);
    }
    void TearDown() override {
        ModuleParticles_c::Instance()->Shutdown();
        ModuleSinCos_c::Instance()->Shutdown();
        ParticleFreeRecords();
        GuiInputTest::TearDown();
    }
    // A 100 x 40 button at (100, 50) of the frame, its picture missing.
    static void button_desc(gui_button_desc_s& desc, gui_frame_c& frame) {
        desc.frame = &frame;
        desc.x = 100.0f;
        desc.y = 50.0f;
        desc.w = 100.0f;
        desc.h = 40.0f;
        desc.name = "no_such_picture";
    }
    static void expect_matrix(const platform::D3DXMATRIX& a, const platform::D3DXMATRIX& b) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-6f) << r << "," << c;
    }
};

TEST_F(GuiParticleTest, AFreeControlWithoutAnEffectRemovesItselfAtItsFirstUpdate) {
    gui_test::recording_frame_c frame;
    auto* free_control = new gui_particle_c(gui_particle_desc_s{nullptr, 100.0f, 100.0f, 1.0f}, nullptr);
    free_control->set_name("free");
    frame.add_object(free_control, false);
    gui_button_c owner;
    auto* owned = new gui_particle_c(gui_particle_desc_s{nullptr, 10.0f, 10.0f, 1.0f}, &owner);
    owner.focus_particle = owned;
    owned->set_name("owned");
    frame.add_object(owned, false);

    frame.update(0.0);
    EXPECT_EQ(free_control->flags() & 0x802u, 0x802u);
    EXPECT_EQ(owned->flags() & 0x802u, 0u);  // an owned control stays whatever its effect does
    frame.update(0.0);
    EXPECT_EQ(frame.find_object("free", false), nullptr);
    EXPECT_EQ(frame.find_object("owned", false), owned);

    // A running effect keeps a free control.
    auto* glowing = new gui_particle_c(gui_particle_desc_s{"glow", 10.0f, 10.0f, 1.0f}, nullptr);
    glowing->set_name("glowing");
    frame.add_object(glowing, false);
    ParticleEffect_SetActive(glowing->effect(), true);
    frame.update(0.0);
    frame.update(0.0);
    EXPECT_EQ(frame.find_object("glowing", false), glowing);
    EXPECT_NE(glowing->effect()->flags & EMITTER_ALWAYS_VISIBLE, 0u);
    EXPECT_TRUE(glowing->is_running());
}

TEST_F(GuiParticleTest, TheProjectionCoversTheModeCentredInTheWindow) {
    struct Case {
        std::int32_t client_w, client_h;
        float left, right, bottom, top;
    };
    const Case cases[] = {
        {1024, 768, 0.0f, 1.0f, 1.0f, 0.0f},             // client area = mode: the plain unit square
        {1280, 960, -0.125f, 1.125f, 1.125f, -0.125f},   // a larger window: the square centred in it
        {1024, 960, 0.0f, 1.0f, 1.125f, -0.125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client_w) + "x" + std::to_string(c.client_h));
        RenderMode_t* m = RenderGetVideoMode();
        m->width = c.client_w;
        m->height = c.client_h;
        platform::D3DXMATRIX expected;
        platform::D3DXMatrixOrthoOffCenterLH(&expected, c.left, c.right, c.bottom, c.top, -1000.0f, 1000.0f);
        expect_matrix(gui_particle_c::screen_projection(), expected);
    }
}

TEST_F(GuiParticleTest, ScaleAndPositionInNormalisedGuiUnits) {
    gui_particle_c p(gui_particle_desc_s{"glow", 512.0f, 192.0f, 0.2f}, nullptr);
    EXPECT_FLOAT_EQ(p.position_x(), 0.5f);
    EXPECT_FLOAT_EQ(p.position_y(), 0.25f);
    EXPECT_FLOAT_EQ(p.w, 8.0f / 1024.0f);
    EXPECT_FLOAT_EQ(p.h, 8.0f / 768.0f);
    EXPECT_EQ(p.z(), 0.0f);
    EXPECT_EQ(p.activation_time(), 1.0f);
    EXPECT_STREQ(p.effect_name(), "glow");
    p.update(0.0);
    platform::D3DXMATRIX s, t, st, expected;
    platform::D3DXMatrixScaling(&s, 0.1f, 0.1f * 1024.0f / 768.0f, 1.0f);
    platform::D3DXMatrixTranslation(&t, 0.5f, 0.25f, 0.0f);
    platform::D3DXMatrixMultiply(&st, &s, &t);
    const platform::D3DXMATRIX plain = gui_particle_c::screen_projection();
    platform::D3DXMatrixMultiply(&expected, &st, &plain);
    expect_matrix(p.particle_projection(), expected);
    EXPECT_NEAR(p.particle_projection()._11, 0.1f * plain._11, 1e-6f);
    EXPECT_NEAR(p.particle_projection()._22, 0.1f * 1024.0f / 768.0f * plain._22, 1e-6f);
}

TEST_F(GuiParticleTest, TheControlAndItsButtonForgetEachOther) {
    auto owner = std::make_unique<gui_button_c>();
    auto control = std::make_unique<gui_particle_c>(gui_particle_desc_s{"glow", 0.0f, 0.0f, 1.0f}, owner.get());
    owner->focus_particle = control.get();
    control.reset();
    EXPECT_EQ(owner->focus_particle, nullptr);

    control = std::make_unique<gui_particle_c>(gui_particle_desc_s{"glow", 0.0f, 0.0f, 1.0f}, owner.get());
    owner->focus_particle = control.get();
    owner.reset();
    EXPECT_EQ(control->owner(), nullptr);  // free: it may finish or be taken over
    auto next = std::make_unique<gui_button_c>();
    control->init(gui_particle_desc_s{nullptr, 256.0f, 384.0f, 0.5f}, next.get());
    next->focus_particle = control.get();
    EXPECT_EQ(control->owner(), next.get());
    EXPECT_FLOAT_EQ(control->position_x(), 0.25f);
    EXPECT_FLOAT_EQ(control->effect_scale(), 0.5f);
    next.reset();
    EXPECT_EQ(control->owner(), nullptr);
}

// A button with a focus effect, the free control that a later button takes
// over, and the focus showing and hiding the effect.
TEST_F(GuiParticleTest, AButtonWithAnEffectTakesOverAFreeControlOrMakesOne) {
    gui_test::recording_frame_c frame;
    gui_button_desc_s desc;
    button_desc(desc, frame);
    gui_button_c* first = gui_button_c::create_button_ex(desc, "glow", true);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name(), "create_button_ex");
    EXPECT_EQ(first->picture(gui_button_c::STATE_PRESSED).x, 101.0f);
    EXPECT_EQ(first->picture(gui_button_c::STATE_PRESSED).y, 51.0f);
    EXPECT_EQ(first->picture(gui_button_c::STATE_PRESSED).w, 98.0f);
    EXPECT_EQ(first->picture(gui_button_c::STATE_PRESSED).h, 38.0f);
    EXPECT_EQ(first->picture(gui_button_c::STATE_NORMAL).w, 100.0f);
    gui_particle_c* effect = first->focus_particle;
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->owner(), first);
    EXPECT_TRUE(frame.holds(effect));
    EXPECT_EQ(frame.top_object(), effect);  // linked at the top after its button
    EXPECT_FLOAT_EQ(effect->position_x(), 150.0f / 1024.0f);  // the button's centre
    EXPECT_FLOAT_EQ(effect->position_y(), 70.0f / 768.0f);
    EXPECT_FLOAT_EQ(effect->effect_scale(), 0.2f);
    EXPECT_STREQ(effect->effect_name(), "glow");
    EXPECT_NE(effect->flags() & FRAME_STATE_HIDDEN, 0u);  // hidden until the button has the focus
    const std::uint32_t objects = frame.object_count();

    // A second button of the same frame while the first holds its effect:
    // a control of its own.
    desc.x = 300.0f;
    gui_button_c* second = gui_button_c::create_button_ex(desc, "glow", true);
    ASSERT_NE(second->focus_particle, nullptr);
    EXPECT_NE(second->focus_particle, effect);
    EXPECT_EQ(frame.object_count(), objects + 2);

    // The first button goes: its control stays, cleared, hidden and free,
    // and the next button takes it over instead of making another.
    frame.delete_object(first);
    EXPECT_TRUE(frame.holds(effect));
    EXPECT_EQ(effect->owner(), nullptr);
    EXPECT_NE(effect->flags() & FRAME_STATE_HIDDEN, 0u);
    for (const ParticleGroup_t* list : effect->effect()->lists) EXPECT_EQ(list, nullptr);
    const std::uint32_t before_third = frame.object_count();
    desc.x = 500.0f;
    desc.y = 100.0f;
    gui_button_c* third = gui_button_c::create_button_ex(desc, "glow", true);
    EXPECT_EQ(third->focus_particle, effect);
    EXPECT_EQ(effect->owner(), third);
    EXPECT_FLOAT_EQ(effect->position_x(), 550.0f / 1024.0f);
    EXPECT_FLOAT_EQ(effect->position_y(), 120.0f / 768.0f);
    EXPECT_EQ(frame.object_count(), before_third + 1);  // only the button was added

    // A free control already marked for removal is not taken: the frame
    // deletes it at its next update.
    frame.delete_object(third);
    effect->set_flags(GUI_STATE_REMOVE, true);
    gui_button_c* fourth = gui_button_c::create_button_ex(desc, "glow", true);
    EXPECT_NE(fourth->focus_particle, effect);
    EXPECT_EQ(fourth->focus_particle->owner(), fourth);
}

TEST_F(GuiParticleTest, TheFocusShowsTheButtonsEffectAndLeavingHidesIt) {
    gui_test::recording_frame_c frame;
    gui_button_desc_s desc;
    button_desc(desc, frame);
    gui_button_c* b = gui_button_c::create_button_ex(desc, "glow", true);
    gui_particle_c* effect = b->focus_particle;
    ASSERT_NE(effect, nullptr);
    struct step_s {
        int px, py;
        std::int32_t state;
        bool hidden;
    };
    const step_s steps[] = {
        {120, 60, gui_button_c::STATE_FOCUSED, false},   // enters: shown
        {130, 70, gui_button_c::STATE_FOCUSED, false},   // stays: unchanged
        {400, 400, gui_button_c::STATE_NORMAL, true},    // leaves: hidden
        {150, 70, gui_button_c::STATE_FOCUSED, false},   // again
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(std::to_string(s.px) + "," + std::to_string(s.py));
        pointer(s.px, s.py);
        b->mouse_over(true);
        EXPECT_EQ(b->state(), s.state);
        EXPECT_EQ((effect->flags() & FRAME_STATE_HIDDEN) != 0, s.hidden);
        EXPECT_EQ((effect->effect()->flags & EMITTER_HIDDEN) != 0, s.hidden);  // the effect itself
    }
    b->forget_particle();
    EXPECT_EQ(b->focus_particle, nullptr);
    pointer(400, 400);
    b->mouse_over(true);  // a button without its effect leaves the control alone
    EXPECT_EQ(effect->flags() & FRAME_STATE_HIDDEN, 0u);
    effect->set_owner(nullptr);
}

}  // namespace gui_particle_test
