// The particle frame object: switching its frame off and on, the hidden
// flag, a second effect replacing the first, the collapse at depth 0, the
// fitting into the rectangle, and the description command.
#include "engine/qvt/frames/frame_particle.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_module.h"
#include "tests/engine/qvt/frames/frames_render_support.h"

#include <cmath>
#include <cstring>

namespace frame_particle_test {

class FrameParticleTest : public frames_render_test::FramesRenderTest {
protected:
    void SetUp() override {
        FramesRenderTest::SetUp();
        // Records are global and found by name, so those of an earlier test must not answer for
        // this one.
        ParticleFreeRecords();
    }
    // Frames are deleted before the modules shut down, because their particle objects hold effects
    // of the particle module. The modules then stop in the reverse of their starting order.
    void TearDown() override {
        while (Frame_c* f = first_frame()) delete f;
        if (particles_) {
            ModuleParticles_c::Instance()->Shutdown();
            ModuleSinCos_c::Instance()->Shutdown();
        }
        ParticleFreeRecords();
        FramesRenderTest::TearDown();
    }
    // Brings up the device, the sine table and the particle module, then registers two effects
    // with different boxes. The box of "spark" is 4 x 4 x 1 and centred on (1, 0, 0), away from
    // the origin, so the fitting test can tell whether it was centred.
    void start() {
        start_device(1024, 768);
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        // Set only once both modules are up, so that TearDown() does not stop them otherwise.
        particles_ = true;
        spark_ = effect("spark", {-1.0f, -2.0f, -0.5f, 1.0f}, {3.0f, 2.0f, 0.5f, 1.0f});
        smoke_ = effect("smoke", {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    }
    // Makes a declaration, registers it and adds a record of the same name with its box, which is
    // what set_particle() is later asked for. The name is copied without a length check, so it has
    // to fit the field.
    static Effect_t* effect(const char* name, Vec4_t lo, Vec4_t hi) {
        Effect_t* d = ParticleDeclaration_New();
        std::strcpy(d->name, name);
        EXPECT_TRUE(ParticleDeclaration_Register(d));
        EXPECT_NE(ParticleInsertRecord(name, d, lo, hi), nullptr);
        return d;
    }
    // Live particles of the declaration in the object's effect.
    static void emit(FrameParticle_c& p, Effect_t* d, int n) {
        for (int i = 0; i < n; ++i) ASSERT_NE(ParticleAllocate(p.effect(), d), nullptr);
    }
    // Sums the lists whose effect is d; a null d counts every list, whoever owns it.
    static std::int32_t live(const FrameParticle_c& p, const Effect_t* d) {
        std::int32_t n = 0;
        for (int i = 0; i < Emitter_t::kLists; ++i)
            if (p.effect()->listEffects[i] == d || d == nullptr) n += p.effect()->listCounts[i];
        return n;
    }
    // The object joins its frame before it gets an effect, so the effect takes up the frame's on
    // or off state as it is attached.
    static FrameParticle_c* add(Frame_c& f, const char* name) {
        auto* p = new FrameParticle_c;
        p->x = 0.25f;
        p->y = 0.25f;
        p->set_size(0.5f, 0.5f);
        f.add_object(p, false);
        EXPECT_TRUE(p->set_particle(name));
        return p;
    }

    bool particles_ = false;
    Effect_t* spark_ = nullptr;
    Effect_t* smoke_ = nullptr;
};

TEST_F(FrameParticleTest, SwitchingTheFrameOffDropsTheParticlesAndOnShowsTheEffect) {
    start();
    Frame_c f(true);
    FrameParticle_c* p = add(f, "spark");
    EXPECT_NE(p->effect()->flags & EMITTER_HIDDEN, 0u);  // hidden once attached
    f.set_active(true);
    EXPECT_EQ(p->effect()->flags & EMITTER_HIDDEN, 0u);
    emit(*p, spark_, 3);
    EXPECT_EQ(live(*p, nullptr), 3);
    // Switching off empties the lists as well as hiding the effect: the three particles are gone,
    // not waiting for the next switch on.
    f.set_active(false);
    EXPECT_EQ(live(*p, nullptr), 0);
    EXPECT_NE(p->effect()->flags & EMITTER_HIDDEN, 0u);
    f.set_active(true);
    EXPECT_EQ(p->effect()->flags & EMITTER_HIDDEN, 0u);
    EXPECT_NE(p->effect()->flags & EMITTER_ALWAYS_VISIBLE, 0u);
    EXPECT_TRUE(p->is_running());
}

TEST_F(FrameParticleTest, TheHiddenFlagHidesTheEffectAtOnce) {
    start();
    Frame_c f(true);
    FrameParticle_c* p = add(f, "spark");
    f.set_active(true);
    emit(*p, spark_, 2);
    // No frame update follows, so the hiding and the dropping must happen within set_flags()
    // itself.
    p->set_flags(FRAME_STATE_HIDDEN, true);
    EXPECT_NE(p->effect()->flags & EMITTER_HIDDEN, 0u);
    EXPECT_EQ(live(*p, nullptr), 0);
    EXPECT_FALSE(p->is_visible());
    p->set_flags(FRAME_STATE_HIDDEN, false);
    EXPECT_EQ(p->effect()->flags & EMITTER_HIDDEN, 0u);
    // Other flags leave the effect alone.
    emit(*p, spark_, 1);
    p->set_flags(FRAME_STATE_NO_SNAP, true);
    EXPECT_EQ(live(*p, nullptr), 1);
}

TEST_F(FrameParticleTest, ASecondEffectLeavesOnlyItsOwnParticles) {
    start();
    Frame_c f(false);
    FrameParticle_c* p = add(f, "spark");
    // Four sparks are alive when the effect is replaced; none may be left among the two smoke
    // particles counted below.
    emit(*p, spark_, 4);
    ASSERT_TRUE(p->set_particle("smoke"));
    emit(*p, smoke_, 2);
    EXPECT_EQ(live(*p, spark_), 0);
    EXPECT_EQ(live(*p, smoke_), 2);
    EXPECT_EQ(p->effect()->effect, smoke_);
    EXPECT_STREQ(p->effect_name(), "smoke");
    // An unknown name answers false and keeps nothing running.
    EXPECT_FALSE(p->set_particle("nothing"));
    // The failed call has also ended the smoke that was running, so a caller cannot count on the
    // old effect after a false answer.
    EXPECT_EQ(live(*p, nullptr), 0);
    EXPECT_EQ(p->effect_template(), nullptr);
}

TEST_F(FrameParticleTest, FittingPlacesTheBoxAtDepthZAndZeroCollapsesIt) {
    start();
    Frame_c f(false);
    FrameParticle_c* p = add(f, "spark");
    // Depth 0 comes last, after two ordinary fits, so the collapse is checked on an object that
    // already had a size.
    for (const float z : {1.0f, 2.0f, 0.0f}) {
        SCOPED_TRACE(z);
        p->set_z(z);
        p->apply_settings();
        const auto* box = p->box();
        for (const auto& corner : {box[0], box[1]}) {
            EXPECT_TRUE(std::isfinite(corner.x) && std::isfinite(corner.y) && std::isfinite(corner.z));
        }
        // Centred on the origin, moved to depth z.
        EXPECT_NEAR((box[0].z + box[1].z) / 2.0f, z, 1e-5f);
        // The size follows z, so at 0 the box shrinks to a single point in x and y. The world
        // matrix must still hold numbers, not the NaN of a division by zero.
        if (z == 0.0f) {
            EXPECT_FLOAT_EQ(box[0].x, box[1].x);
            EXPECT_FLOAT_EQ(box[0].y, box[1].y);
            EXPECT_FALSE(std::isnan(p->effect()->world._41));
        } else {
            EXPECT_GT(box[1].x - box[0].x, 0.0f);
            EXPECT_GT(box[1].y - box[0].y, 0.0f);
        }
    }
    // A larger z gives a larger effect in the same rectangle.
    p->set_z(1.0f);
    p->apply_settings();
    // Measured after the collapse at 0, which shows that the fit starts afresh each time and not
    // from the flattened box.
    const float one = p->box()[1].x - p->box()[0].x;
    p->set_z(2.0f);
    p->apply_settings();
    // The width is proportional to the depth: z = 2 gives twice the width found at z = 1.
    EXPECT_NEAR(p->box()[1].x - p->box()[0].x, 2.0f * one, 1e-4f);
}

TEST_F(FrameParticleTest, TheDescriptionCommandSetsTheEffect) {
    // The six numbers after the effect name are three for the rotation and then three for the
    // scale.
    write("fx.txt",
          "frame_object_begin particle\nframe_object_name fx\nframe_object_position 0.1 0.1 0.3 0.3\n"
          "frame_object_zcoord 0.5\nframe_object_particle smoke 0.1 0.2 0.3 2 3 4\nframe_object_end\n");
    start();
    // Built after start(), because the script names "smoke" and its record has to exist by then.
    Frame_c f("fx.txt", false);
    auto* p = dynamic_cast<FrameParticle_c*>(f.find_object("fx", true));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind(), FRAME_KIND_PARTICLE);
    EXPECT_STREQ(p->effect_name(), "smoke");
    EXPECT_FLOAT_EQ(p->z(), 0.5f);
    EXPECT_FLOAT_EQ(p->rotation()[1], 0.2f);
    // The fourth component does not come from the script, which gives only three; the object fills
    // in 1.
    EXPECT_FLOAT_EQ(p->rotation()[3], 1.0f);
    EXPECT_FLOAT_EQ(p->scale()[2], 4.0f);
    EXPECT_EQ(p->particle_instance(), p);
}

}  // namespace frame_particle_test
