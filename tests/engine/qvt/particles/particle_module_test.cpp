// The particle module: table sizes, drawing index buffers, particle groups
// and their free chain, the emitter's particle list, the declaration
// registry, colour packing and the group statistics.
#include "engine/qvt/particles/particle_module.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/maths/random.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Starts the module with the large tables before each test and stops it afterwards. The tests
// allocate particles through emitters and declarations, then read the manager's tables directly to
// check that the group lists, the free chain, the emitter's particle list and the live counts
// still agree.
class ParticleModuleTest : public ::testing::Test {
protected:
    // Also used by tests that need other sizes. They must call Shutdown first, because the sizes
    // follow from the value the global has during Initialize.
    void start(std::int32_t picmip) {
        g_r_picmip = picmip;
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        ASSERT_NE(g_particleManager, nullptr);
    }
    void SetUp() override { start(0); }
    void TearDown() override {
        // A test may shut the module down itself and leave early on a failed assertion, so the
        // state is asked for first.
        if (ModuleParticles_c::Instance()->IsInitialized()) ModuleParticles_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
    }
    // groupIndex selects which of an emitter's 16 group lists receives the declaration's
    // particles. Declarations used on one emitter need different indices to keep their groups
    // apart.
    Effect_t* declare(const char* name, std::int32_t groupIndex = 0) {
        Effect_t* d = ParticleDeclaration_New();
        std::snprintf(d->name, sizeof d->name, "%s", name);
        d->groupIndex = groupIndex;
        EXPECT_TRUE(ParticleDeclaration_Register(d));
        return d;
    }
    // A group is a run of 32 neighbouring particles, so index 31 belongs to group 0 and index 32
    // to group 1.
    static std::int32_t groupOf(const Particle_t* p) { return ParticleIndex(p) / 32; }
    // The emitter's particle list from its head.
    static std::vector<std::int32_t> chain(const Emitter_t* e) {
        std::vector<std::int32_t> out;
        for (std::uint16_t i = e->particleHead; i != kParticleNone; i = g_particleManager->particles[i].next) {
            out.push_back(i);
            // The largest table has 32768 particles, so a longer walk means that the list has
            // become a ring. Stopping here turns an endless loop into a failed comparison.
            if (out.size() > 40000) break;
        }
        return out;
    }

    // Initialised when the fixture is constructed, which is before SetUp changes the global.
    std::int32_t savedPicmip_ = g_r_picmip;
};

TEST_F(ParticleModuleTest, PicmipChoosesTheTableAndBufferSizes) {
    struct Case {
        std::int32_t picmip, particles, groups;
    };
    // The particle count is 32 times the group count: 1024 groups give 32768 particles, 512 give
    // 16384. Value 2 chooses the same sizes as value 1.
    for (const Case c : {Case{0, 32768, 1024}, Case{1, 16384, 512}, Case{2, 16384, 512}}) {
        ModuleParticles_c::Instance()->Shutdown();
        start(c.picmip);
        const ParticleManager_t& m = *g_particleManager;
        EXPECT_EQ(m.maxParticles, c.particles) << c.picmip;
        EXPECT_EQ(m.groupCount, c.groups) << c.picmip;
        // The start index has to fit in 16 signed bits. The largest one, 32 * 1023 = 32736, still
        // does.
        EXPECT_EQ(m.groups[c.groups - 1].first, static_cast<std::int16_t>(32 * (c.groups - 1)));
        EXPECT_EQ(m.groups[c.groups - 1].nextFree, kParticleGroupNone);
        // A new free chain runs through the groups in ascending order, from group 0 to the last,
        // which ends it.
        EXPECT_EQ(m.groups[c.groups - 2].nextFree, c.groups - 1);
        EXPECT_EQ(m.freeGroup, 0);
        ASSERT_NE(m.quadVertices, nullptr);
        ASSERT_NE(m.triangleVertices, nullptr);
        // Each particle has room for four vertices of 24 bytes here and for three in the triangle
        // buffer. With 32768 particles that is 3145728 and 2359296 bytes.
        EXPECT_EQ(m.quadVertices->_dataSize, static_cast<std::uint32_t>(4 * c.particles * 24));
        EXPECT_EQ(m.triangleVertices->_dataSize, static_cast<std::uint32_t>(3 * c.particles * 24));
        EXPECT_EQ(m.quadVertices->m_iFVF, 0x142u);
        EXPECT_EQ(m.vertexFormat, 0x142u);
    }
}

TEST_F(ParticleModuleTest, IndexBuffersHoldQuadsAndATriangleRun) {
    const ParticleManager_t& m = *g_particleManager;
    ASSERT_NE(m.quadIndices, nullptr);
    ASSERT_NE(m.triangleIndices, nullptr);
    // The sizes are in bytes, with two per index: 1024 quads of 6 indices, and 4096 indices for
    // the triangles.
    ASSERT_EQ(m.quadIndices->size(), 6144u * 2);
    ASSERT_EQ(m.triangleIndices->size(), 4096u * 2);
    const auto* q = reinterpret_cast<const std::uint16_t*>(m.quadIndices->shadow());
    const auto* t = reinterpret_cast<const std::uint16_t*>(m.triangleIndices->shadow());
    ASSERT_NE(q, nullptr);
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 1024; ++k) {
        // A quad is two triangles that share the edge from its first to its third vertex. Quad 1
        // uses 4, 5, 6 and 4, 6, 7, and quad 1023 ends at vertex 4095.
        const int expected[6] = {4 * k, 4 * k + 1, 4 * k + 2, 4 * k, 4 * k + 2, 4 * k + 3};
        for (int j = 0; j < 6; ++j) ASSERT_EQ(q[6 * k + j], expected[j]) << "quad " << k << " index " << j;
    }
    // 4095 is 3 * 1365, so the run covers whole triangles and the last index belongs to none.
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(t[i], i);
    EXPECT_EQ(t[4095], 0);  // left unwritten
}

// Fills group 0, spills one particle into group 1, and then empties group 0 while group 1 stays in
// use. This shows that a group returns to the free chain with its last particle, and that a partly
// used group is filled before a free one is taken.
TEST_F(ParticleModuleTest, TheThirtyThirdParticleTakesASecondGroupAndEmptiedGroupsAreReusedFirst) {
    Effect_t* d = declare("spark", 3);
    Emitter_t* e = Emitter_t::Create();
    std::vector<Particle_t*> ps;
    for (int i = 0; i < 33; ++i) ps.push_back(ParticleAllocate(e, d));
    for (int i = 0; i < 32; ++i) {
        ASSERT_NE(ps[i], nullptr);
        // An empty group hands out its slots in ascending order, so the first 32 particles have
        // the indices 0 to 31.
        EXPECT_EQ(ParticleIndex(ps[i]), i);
        EXPECT_EQ(ps[i]->flags, PARTICLE_ALIVE);
    }
    ASSERT_NE(ps[32], nullptr);
    EXPECT_EQ(groupOf(ps[32]), 1);
    EXPECT_EQ(Particle_GetEmitter(ps[32]), e);
    EXPECT_EQ(Particle_GetEffect(ps[5]), d);
    EXPECT_EQ(e->particleCount, 33);
    // The count is kept in four places: for the emitter, for its list 3, for the declaration and
    // for the whole manager. Allocating and freeing must change them together.
    EXPECT_EQ(e->listCounts[3], 33);
    EXPECT_EQ(d->liveCount, 33);
    EXPECT_EQ(g_particleManager->liveParticles, 33);
    // One bit per slot, so a full group has all 32 bits set.
    EXPECT_EQ(g_particleManager->groups[0].liveMask, 0xFFFFFFFFu);
    // The newer group heads both lists.
    EXPECT_EQ(e->lists[3], &g_particleManager->groups[1]);
    EXPECT_EQ(d->groups, &g_particleManager->groups[1]);
    EXPECT_EQ(e->lists[3]->nextInEmitter, &g_particleManager->groups[0]);
    EXPECT_EQ(g_particleManager->freeGroup, 2);

    // Emptying group 0 puts it at the head of the free chain.
    for (int i = 0; i < 32; ++i) ParticleFree(ps[i]);
    EXPECT_EQ(g_particleManager->freeGroup, 0);
    // The freed group is put in front of group 2, which was the head until then.
    EXPECT_EQ(g_particleManager->groups[0].nextFree, 2);
    EXPECT_EQ(e->lists[3], &g_particleManager->groups[1]);
    // Group 0 must have left both the emitter's list and the declaration's list, since another
    // owner may take it next.
    EXPECT_EQ(e->lists[3]->nextInEmitter, nullptr);
    EXPECT_EQ(d->groups->nextInEffect, nullptr);
    EXPECT_EQ(ps[7]->lifetime, 0);
    EXPECT_EQ(ps[7]->flags, 0);
    EXPECT_EQ(e->particleCount, 1);
    EXPECT_EQ(g_particleManager->liveParticles, 1);
    EXPECT_EQ(chain(e), std::vector<std::int32_t>{32});

    // Group 1 fills (31 more), and the 33rd takes group 0 again.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(groupOf(ParticleAllocate(e, d)), 1);
    Particle_t* again = ParticleAllocate(e, d);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ParticleIndex(again), 0);
    // Taking group 0 from the chain makes its successor, group 2, the head again.
    EXPECT_EQ(g_particleManager->freeGroup, 2);
}

TEST_F(ParticleModuleTest, TheEmitterListLinksNewestFirstAndUnlinksAnywhere) {
    Effect_t* d = declare("dust");
    Emitter_t* e = Emitter_t::Create();
    Particle_t* p[4];
    for (auto& x : p) x = ParticleAllocate(e, d);
    // All four particles are in group 0. The list holds particle indices and puts each new
    // particle at its head, so it runs against the order of allocation.
    EXPECT_EQ(chain(e), (std::vector<std::int32_t>{3, 2, 1, 0}));
    struct Case {
        int kill;
        std::vector<std::int32_t> left;
    };
    // The kills cover the three positions in a list. From 3, 2, 1, 0 the first removes a middle
    // entry, the second the head and the third the tail.
    for (const Case& c : {Case{2, {3, 1, 0}}, Case{3, {1, 0}}, Case{0, {1}}}) {
        ParticleFree(p[c.kill]);
        EXPECT_EQ(chain(e), c.left) << "after killing " << c.kill;
        for (std::size_t i = 0; i < c.left.size(); ++i) {
            const Particle_t& q = g_particleManager->particles[c.left[i]];
            // The back links are checked as well, because unlinking has to repair both directions.
            // The head has no predecessor.
            EXPECT_EQ(q.prev, i == 0 ? kParticleNone : c.left[i - 1]);
        }
    }
    // A dead particle of a live group changes nothing.
    ParticleFree(p[2]);
    // The slot was freed in the loop above while particle 1 keeps the group in use. Counting it a
    // second time would bring the emitter to 0 too early.
    EXPECT_EQ(e->particleCount, 1);
    ParticleFree(p[1]);
    EXPECT_EQ(e->particleHead, kParticleNone);
    // With its last particle gone, the group leaves the emitter's and the declaration's lists, and
    // both become empty.
    EXPECT_EQ(e->lists[0], nullptr);
    EXPECT_EQ(d->groups, nullptr);
    // Now the group's mask is empty: nothing happens.
    p[1]->lifetime = 9;
    // The alive flag is forged on a slot whose group is already free. The empty mask has to stop
    // the call, or the counts would fall below 0 and the group would enter the free chain twice.
    p[1]->flags = PARTICLE_ALIVE;
    ParticleFree(p[1]);
    EXPECT_EQ(p[1]->lifetime, 9);
    EXPECT_EQ(g_particleManager->liveParticles, 0);
    EXPECT_EQ(e->particleCount, 0);
    EXPECT_EQ(g_particleManager->freeGroup, 0);
}

TEST_F(ParticleModuleTest, AFullTableGivesNullAndStoppingReturnsEveryGroup) {
    ModuleParticles_c::Instance()->Shutdown();
    // The smaller table is quicker to fill. Its 16384 slots are 512 groups, and 313 + 199 uses
    // them all.
    start(1);
    Effect_t* d = declare("flood");
    Emitter_t* a = Emitter_t::Create();
    Emitter_t* b = Emitter_t::Create();
    for (int i = 0; i < 10016; ++i) ASSERT_NE(ParticleAllocate(a, d), nullptr);  // 313 groups
    for (int i = 0; i < 6368; ++i) ASSERT_NE(ParticleAllocate(b, d), nullptr);  // the other 199
    EXPECT_EQ(ParticleAllocate(a, d), nullptr);
    EXPECT_EQ(ParticleAllocate(b, d), nullptr);
    EXPECT_EQ(ParticleAllocate(nullptr, d), nullptr);
    EXPECT_EQ(ParticleAllocate(a, nullptr), nullptr);
    // With the chain empty and the existing groups full, allocation has to return null, so callers
    // must check the result.
    EXPECT_EQ(g_particleManager->freeGroup, kParticleGroupNone);
    // Only a's particles go. The 6368 that remain are b's, although both emitters use the same
    // declaration.
    ParticleEffect_Stop(a, true);
    EXPECT_EQ(g_particleManager->liveParticles, 6368);
    EXPECT_EQ(d->liveCount, 6368);
    // a's 313 groups are free again.
    int freeGroups = 0;
    for (std::uint16_t g = g_particleManager->freeGroup; g != kParticleGroupNone;
         g = g_particleManager->groups[g].nextFree)
        ++freeGroups;
    EXPECT_EQ(freeGroups, 313);
    Particle_t* p = ParticleAllocate(b, d);  // b's groups are full: a freed one
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Particle_GetEmitter(p), b);
    // Releasing the groups leaves the emitter itself in place: its count is still read below, and
    // it is stopped separately at the end.
    ParticleEffect_ReleaseGroups(b, true);
    EXPECT_EQ(g_particleManager->liveParticles, 0);
    EXPECT_EQ(b->particleCount, 0);
    EXPECT_EQ(d->groups, nullptr);
    ParticleEffect_Stop(b, true);
}

// The allocator looks for room in the emitter's list by index and does not require the group to
// belong to the same declaration. The second particle therefore shares the first one's group, and
// a line on standard output reports it.
TEST_F(ParticleModuleTest, AGroupOfAnotherDeclarationIsReportedAndUsed) {
    Effect_t* first = declare("one", 2);
    Effect_t* second = declare("two", 2);  // the same list of the emitter
    Emitter_t* e = Emitter_t::Create();
    ASSERT_NE(ParticleAllocate(e, first), nullptr);
    testing::internal::CaptureStdout();
    Particle_t* p = ParticleAllocate(e, second);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    // The line ends with the group's new state: 2 particles, and mask 0x3 with the two lowest
    // slots in use.
    EXPECT_EQ(out, "[ ParticleSpawn ] wrong particle group allocation 'two' -> 'one', group - reuse, particles 2 / 0x3\n");
    // The declaration is a property of the group, so the particle belongs to "one" although "two"
    // was asked for.
    EXPECT_EQ(Particle_GetEffect(p), first);
    // A declaration whose list index is outside the 16 gets nothing.
    Effect_t* stray = declare("stray", 16);
    EXPECT_EQ(ParticleAllocate(e, stray), nullptr);
    stray->groupIndex = -1;
    EXPECT_EQ(ParticleAllocate(e, stray), nullptr);
}

// Names are compared with their case and in full, and the first declaration registered under a
// name keeps it.
TEST_F(ParticleModuleTest, DeclarationsAreFoundByExactNameAndNeverReplaced) {
    Effect_t* fire = declare("fire");
    EXPECT_EQ(ParticleDeclaration_Find("fire"), fire);
    EXPECT_EQ(ParticleDeclaration_Find(""), nullptr);
    EXPECT_EQ(ParticleDeclaration_Find(nullptr), nullptr);
    EXPECT_EQ(ParticleDeclaration_Find("Fire"), nullptr);
    EXPECT_EQ(ParticleDeclaration_Find("fir"), nullptr);
    Effect_t* other = ParticleDeclaration_New();
    std::strcpy(other->name, "fire");
    // A refused declaration is not taken over by the registry, so the caller still has to delete
    // it.
    EXPECT_FALSE(ParticleDeclaration_Register(other));
    EXPECT_EQ(ParticleDeclaration_Find("fire"), fire);
    EXPECT_EQ(g_particleManager->declarationCount, 1);
    ParticleDeclaration_Delete(other);  // never registered: the first stays
    EXPECT_EQ(ParticleDeclaration_Find("fire"), fire);
    Effect_t* unnamed = ParticleDeclaration_New();
    EXPECT_FALSE(ParticleDeclaration_Register(unnamed));
    ParticleDeclaration_Delete(unnamed);

    // A name of 64 characters or more is stored and found cut to 63.
    const std::string longName(70, 'x');
    Effect_t* cut = ParticleDeclaration_New();
    // Copies no terminator and relies on the name being cleared in a new declaration. The lookup
    // cuts its argument to 63 characters too, so 70 and 63 characters find the same entry.
    std::memcpy(cut->name, longName.data(), 63);
    ASSERT_TRUE(ParticleDeclaration_Register(cut));
    EXPECT_EQ(ParticleDeclaration_Find(longName.c_str()), cut);
    EXPECT_EQ(ParticleDeclaration_Find(longName.substr(0, 63).c_str()), cut);

    // Deleting kills the declaration's particles in their emitters.
    Emitter_t* e = Emitter_t::Create();
    // 40 particles take two groups, 32 and 8, so deleting the declaration has to release more than
    // one group.
    for (int i = 0; i < 40; ++i) ASSERT_NE(ParticleAllocate(e, fire), nullptr);
    ParticleDeclaration_Delete(fire);
    EXPECT_EQ(ParticleDeclaration_Find("fire"), nullptr);
    // The declaration with the long name is the one left.
    EXPECT_EQ(g_particleManager->declarationCount, 1);
    EXPECT_EQ(e->particleCount, 0);
    EXPECT_EQ(e->lists[0], nullptr);
    EXPECT_EQ(e->particleHead, kParticleNone);
    EXPECT_EQ(g_particleManager->liveParticles, 0);
    // The name is free again.
    Effect_t* again = declare("fire");
    EXPECT_EQ(ParticleDeclaration_Find("fire"), again);
    ParticleDeclaration_DeleteAll();
    EXPECT_EQ(ParticleDeclaration_Find("fire"), nullptr);
    EXPECT_EQ(g_particleManager->declarationCount, 0);
}

// 70 particles occupy three groups, and none is freed before Shutdown.
TEST_F(ParticleModuleTest, ShutdownWithLiveParticlesLeavesNothing) {
    Effect_t* d = declare("ember");
    Emitter_t* e = Emitter_t::Create();
    for (int i = 0; i < 70; ++i) ParticleAllocate(e, d);
    ModuleParticles_c::Instance()->Shutdown();
    EXPECT_EQ(g_particleManager, nullptr);
    // These calls have to work with no manager at all: the count is 0, and the lookup and the
    // creation give null.
    EXPECT_EQ(ParticleEmitterCount(), 0);
    EXPECT_EQ(ParticleDeclaration_Find("ember"), nullptr);
    EXPECT_EQ(ParticleDeclaration_New(), nullptr);
    // A second start must find none of the earlier particles or declarations.
    start(0);
    EXPECT_EQ(g_particleManager->liveParticles, 0);
    EXPECT_EQ(ParticleDeclaration_Find("ember"), nullptr);
}

// The components come in as red, green, blue, alpha and are packed with alpha in the top byte,
// then red, green and blue. In the first case 2.0 is held at 255, -1.0 at 0, and 0.5 becomes
// 127.5, which rounds to 128, or 0x80. A NaN is packed as 0.
TEST(ParticlePackColourTest, ClampsScalesAndRounds) {
    struct Case {
        float c[4];
        std::uint32_t packed;
    };
    const Case cases[] = {
        {{2.0f, -1.0f, 0.5f, 1.0f}, 0xFFFF0080u},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000u},
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0xFFFFFFFFu},
        {{0.2f, 0.4f, 0.6f, 0.8f}, 0xCC336699u},
        {{0.001f, 0.003f, 0.998f, 0.5f}, 0x800001FEu},
        // Halves go to the even neighbour: 0.5, 2.5, 1.5, 3.5.
        {{0.5f / 255.0f, 2.5f / 255.0f, 1.5f / 255.0f, 3.5f / 255.0f}, 0x04000202u},
        {{std::nanf(""), 0.0f, 0.0f, 1.0f}, 0xFF000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(ParticlePackColour(c.c), c.packed) << std::hex << c.packed;
}

// The result is low + (high - low) * draw / 32767. Seed 1 yields 41, 18467 and 6334 in turn, so
// the three calls depend on their order.
TEST(ParticleRandRangeTest, DrawsFromTheProcessGenerator) {
    servlib::crt_random().seed(1);
    EXPECT_FLOAT_EQ(ParticleRandRange(0.0f, 32767.0f), 41.0f);
    EXPECT_FLOAT_EQ(ParticleRandRange(10.0f, 10.0f + 32767.0f * 2.0f), 10.0f + 18467.0f * 2.0f);
    // The upper bound may lie below the lower one. The width is then -10, and the result is about
    // 3.07.
    EXPECT_FLOAT_EQ(ParticleRandRange(5.0f, -5.0f), 5.0f - 10.0f * 6334.0f / 32767.0f);
}

TEST_F(ParticleModuleTest, StatisticsCountFullEmptyAndPartlyUsedGroups) {
    // The statistics are computed by this call and are not kept up to date in between, so it is
    // repeated after the allocations.
    ParticlePoolStatistics();
    EXPECT_EQ(g_particleManager->emptyGroups, 1024);
    EXPECT_EQ(g_particleManager->partlyUsedGroups, 0);
    EXPECT_EQ(g_particleManager->groupFillPercent, 0.0f);  // no partly used group: 0, not 0/0
    Effect_t* d = declare("mist");
    // A list index of its own gives this declaration a separate group. With index 0 its particles
    // would go into the half-used group of "mist".
    Effect_t* d2 = declare("haze", 1);
    Emitter_t* e = Emitter_t::Create();
    for (int i = 0; i < 40; ++i) ParticleAllocate(e, d);  // one full, one of 8
    for (int i = 0; i < 16; ++i) ParticleAllocate(e, d2);
    ParticlePoolStatistics();
    EXPECT_EQ(g_particleManager->fullGroups, 1);
    EXPECT_EQ(g_particleManager->partlyUsedGroups, 2);
    // Three groups are in use: 32 and 8 particles of "mist" and 16 of "haze".
    EXPECT_EQ(g_particleManager->emptyGroups, 1021);
    // The fill covers partly used groups only: 8 + 16 = 24 particles in 64 slots, which is 37.5
    // percent. The full group does not count.
    EXPECT_FLOAT_EQ(g_particleManager->groupFillPercent, 24.0f * 100.0f / 64.0f);
}

}  // namespace
