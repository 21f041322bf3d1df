// Attach points and the attachment framework: point folders, transforms,
// tags, the trigger condition, the start/stop cycle and the scene-object
// attachment's placement in the scene world.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "game/atoms/attach_point.h"
#include "game/atoms/attachment.h"
#include "game/core/daytime.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/atoms/attachment_scene_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;

// ---- a recording attachment kind ---------------------------------------------------------------

struct attach_log_s {
    // Counts calls to the overrides below, except creates, which rises only when initialize()
    // finds no resource yet.
    int creates = 0;
    int starts = 0;
    int releases = 0;
    int resets = 0;
    int deactivations = 0;
    int transforms = 0;
};

// Stands in for a real effect: instead of drawing, it counts the calls the framework makes and
// keeps the last matrix it was given. A test ends the effect by clearing alive, then reads log,
// flags and placed to see how update() reacted.
class recording_attachment_c : public attachment_smart_c {
public:
    recording_attachment_c() { last() = this; }
    static recording_attachment_c*& last() {
        static recording_attachment_c* made = nullptr;
        return made;
    }
    static attachment_base_c* make() { return new recording_attachment_c; }

    // Counts the call even when there is no resource to drop, so log.releases is the number of
    // calls and not of resources freed.
    void release(bool) override {
        ++log.releases;
        resource = false;
        flags &= ~ATTACH_ACTIVE;
    }
    // Goes through release(), so one reset raises both log.resets and log.releases. With the
    // resource gone, the next initialize() creates a new one.
    void reset() override {
        ++log.resets;
        release(true);
    }
    int kind() const override { return ATTACHMENT_PARTICLE; }
    bool activate() override {
        flags |= ATTACH_ACTIVE;
        return true;
    }
    // Leaves resource and alive as they are, unlike release(), so a later activation can go on
    // with the same resource.
    void deactivate() override {
        ++log.deactivations;
        flags &= ~ATTACH_ACTIVE;
    }
    // Copies the matrix, since the caller's array need not outlive the call. The translation sits
    // in placed[12] to placed[14] and still contains the jitter.
    void apply_transform(const float world[16], const attachment_context_s&) override {
        ++log.transforms;
        std::memcpy(placed, world, sizeof placed);
    }
    // May be called repeatedly: only a call without a resource creates one and sets alive again.
    // This is what lets log.creates tell a re-creation from a plain update.
    bool initialize(const attachment_context_s&) override {
        if (!resource) {
            resource = true;
            alive = true;
            ++log.creates;
        }
        return true;
    }
    bool is_alive() const override { return alive; }
    void on_start(const attachment_context_s&) override { ++log.starts; }
    bool has_resource() const override { return resource; }

    attach_log_s log;
    bool resource = false;
    bool alive = false;
    float placed[16] = {};
};

// Installs the recording kind under one folder name for a scope.
class kind_scope_c {
public:
    // Keeps what attachment_register_kind returns for the name, so the destructor can register it
    // again. The name is held as a bare pointer and must outlive the scope; string literals do.
    // Scopes on the same name must end in reverse order, or an older factory is put back too
    // early.
    explicit kind_scope_c(const char* name, attachment_factory_t factory = &recording_attachment_c::make)
        : name_(name), saved_(attachment_register_kind(name, factory)) {}
    ~kind_scope_c() { attachment_register_kind(name_, saved_); }

private:
    const char* name_;
    attachment_factory_t saved_;
};

// An atom that may be animated, with locators and a box of its own.
class locator_atom_c final : public test_atom_c {
public:
    // The animated flag decides whether a bone point (folder "0") can be made on this atom.
    locator_atom_c(const atom_create_params_s& params, bool animated) : test_atom_c(params), animated_(animated) {}
    bool is_animated() override { return animated_; }
    // Returns null for an index with no entry, which makes a bone point fall back to the atom's
    // own matrix. The pointer goes into the map's vector and is good until that entry is
    // reassigned or erased.
    const float* get_locator_matrix(int index) override {
        auto it = locators.find(index);
        return it != locators.end() ? it->second.data() : nullptr;
    }
    // Counts and nothing more; it leaves ATOM_PALETTE_STALE set, so a cleared flag shows that the
    // caller cleared it.
    void update_palette() override { ++palette_updates; }
    // All zero except element 5, the y of the second corner. With the atom at y = 0, box_top is
    // therefore the box height.
    void get_bbox(float out[8]) override {
        std::memset(out, 0, sizeof(float) * 8);
        out[5] = box_top;
    }

    std::map<int, std::vector<float>> locators;
    int palette_updates = 0;
    float box_top = 0.0f;

private:
    bool animated_;
};

// Returns the new folder after handing it to the parent, so that a test can go on filling it. The
// parent holds it from then on; callers must not delete it.
servlib::storage_folder_c* add_folder(servlib::storage_folder_c& parent, const char* name) {
    auto* f = new servlib::storage_folder_c(name);
    parent.add(f);
    return f;
}

void add_text(servlib::storage_folder_c& f, const char* key, const char* value) {
    f.add(new servlib::storage_str_c(key, servlib::str_c(value)));
}

// Row-major matrix with a uniform scale s on the diagonal and the translation in elements 12 to
// 14. identity_with(10, 0, 0, 2) gives m[0] = m[5] = m[10] = 2 and m[12] = 10.
std::vector<float> identity_with(float x, float y, float z, float s = 1.0f) {
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, x, y, z, 1};
}

// The attachment's matrix without its jitter.
void remove_jitter(const attachment_base_c& a, float m[16]) {
    // The jitter is added to the last row, elements 12 to 15. Taking it off lets a test compare
    // positions to 1e-5 rather than to the size of the jitter.
    for (int i = 0; i < 4; ++i) m[12 + i] -= a.jitter()[i];
}

// Registers the recording kind as "particle" for the life of the fixture, and holds the definition
// that params points to. Atoms made from params are locals of the test bodies, so they are gone
// before the definition is.
class AttachTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        definition = make_definition("lamp", "static");
        params.definition = definition.get();
        // The context is shared by the whole process and atom updates write into it; without this,
        // one test's hour or box height would carry over into the next.
        attachment_context() = attachment_context_s{};
    }
    // The name matters: the warning tests look for "see atom lamp" in the text.
    std::unique_ptr<locator_atom_c> make_atom(bool animated) {
        auto atom = std::make_unique<locator_atom_c>(params, animated);
        atom->set_name(servlib::str_c("lamp"));
        return atom;
    }
    kind_scope_c particle{"particle"};
    std::unique_ptr<servlib::storage_folder_c> definition;
    atom_create_params_s params;
};

// ---- attach points -----------------------------------------------------------------------------

TEST_F(AttachTest, BoneSlotIsClampedAndReadAsTheLibraryReadsNumbers) {
    // Slots are held to 0..8: "12" gives 8 and "-3" gives 0. 0xABC is 2748, so "abc" ends at 8
    // too, while "xyz" has no readable number and gives 0.
    struct slot_case_s {
        const char* text;
        std::int32_t slot;
    };
    // "abc" reads as hexadecimal 0xABC, as the library reads number texts.
    const slot_case_s cases[] = {{"12", 8}, {"-3", 0}, {"xyz", 0}, {"abc", 8}, {"4", 4}, {"", 0}};
    auto atom = make_atom(true);
    for (const slot_case_s& c : cases) {
        servlib::storage_folder_c point("0");
        // An empty text stands for a missing key, not for a key with an empty value.
        if (c.text[0] != 0) add_text(point, "slot", c.text);
        add_folder(point, "particle");
        std::unique_ptr<attach_point_c> made = attach_point_c::create(atom.get(), point);
        ASSERT_NE(made, nullptr) << c.text;
        // Must be an ASSERT: the static_cast below is valid only for a bone point, whose kind is
        // 0.
        ASSERT_EQ(made->kind(), 0);
        EXPECT_EQ(static_cast<attach_point_bone_c*>(made.get())->slot(), c.slot) << c.text;
    }
}

TEST_F(AttachTest, AtomPointCoordLiftsAttachmentsOrLeavesTheIdentity) {
    auto atom = make_atom(false);
    // With a null base, get_transform() starts from this matrix, so x = 10 and z = -2 must come
    // through unchanged.
    std::memcpy(atom->matrix, identity_with(10, 0, -2).data(), sizeof atom->matrix);
    struct coord_case_s {
        const char* text;
        float lift;
    };
    // A coord needs its full seven numbers. "1/2/3" is dropped as a whole; had its three numbers
    // been used, the position would be (11, 2, 1) and not (10, 0, -2).
    const coord_case_s cases[] = {{"0/1.5/0/0/0/0/1", 1.5f}, {"1/2/3", 0.0f}, {"", 0.0f}};
    for (const coord_case_s& c : cases) {
        servlib::storage_folder_c point("1");
        if (c.text[0] != 0) add_text(point, "coord", c.text);
        add_folder(point, "particle");
        std::unique_ptr<attach_point_c> made = attach_point_c::create(atom.get(), point);
        ASSERT_NE(made, nullptr) << c.text;
        float m[16];
        made->get_transform(m, nullptr);
        EXPECT_FLOAT_EQ(m[12], 10.0f) << c.text;
        EXPECT_FLOAT_EQ(m[13], c.lift) << c.text;
        EXPECT_FLOAT_EQ(m[14], -2.0f) << c.text;
        EXPECT_FLOAT_EQ(m[0], 1.0f) << c.text;
        // A given base replaces the atom's matrix.
        const std::vector<float> base = identity_with(0, 100, 0);
        // The coord still applies on top of the given base: 100 + 1.5 = 101.5 for the first case,
        // and plain 100 for the other two.
        made->get_transform(m, base.data());
        EXPECT_FLOAT_EQ(m[13], 100.0f + c.lift) << c.text;
    }
}

TEST_F(AttachTest, PointFoldersThatMakeNothingAreSkipped) {
    // With a null factory the "mesh" folder below yields no attachment, so its point ends up empty
    // and is dropped like the one that has none.
    kind_scope_c mesh_kind("mesh", nullptr);  // a kind name with no kind installed
    servlib::storage_folder_c* main = definition->find_folder("main");
    ASSERT_NE(main, nullptr);
    servlib::storage_folder_c folder("attachments");
    add_text(*add_folder(folder, "1"), "coord", "0/1/0/0/0/0/1");  // no attachment at all
    // The one point of the five that survives. Of its three children only the folder named
    // "particle" becomes an attachment: the string entry of the same name is not a folder, and
    // "Particle" differs in case.
    servlib::storage_folder_c* kept = add_folder(folder, "1");
    add_folder(*kept, "particle");
    add_text(*kept, "particle", "not a folder");
    add_folder(*kept, "Particle");  // names compare exactly
    add_folder(*add_folder(folder, "2"), "particle");
    add_folder(*add_folder(folder, "1"), "mesh");
    add_folder(*add_folder(folder, "0"), "particle");  // bone point on an atom that is not animated

    auto atom = make_atom(false);
    atom->build_attach_points(folder);
    // Stops the test on a wrong count, because the next line indexes point 0.
    ASSERT_EQ(atom->attach_point_count(), 1u);
    EXPECT_EQ(atom->attach_point(0)->attachment_count(), 1u);
    EXPECT_TRUE(warned_with("Unknown type of attach point: 2 (see atom lamp)"));
    EXPECT_TRUE(warned_with("Bone attach point on an atom that is not animated (see atom lamp)"));
}

TEST_F(AttachTest, AttachmentsAreMadeByTheirExactKindName) {
    servlib::storage_folder_c lower("particle");
    servlib::storage_folder_c upper("Particle");
    servlib::storage_folder_c other("smoke");
    // create() hands back a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<attachment_base_c> made(attachment_base_c::create(lower));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind(), ATTACHMENT_PARTICLE);
    EXPECT_EQ(attachment_base_c::create(upper), nullptr);
    EXPECT_EQ(attachment_base_c::create(other), nullptr);
    {
        // Hides the fixture's factory for this block. When the scope ends, the recording kind is
        // registered again.
        kind_scope_c none("particle", nullptr);
        EXPECT_EQ(attachment_base_c::create(lower), nullptr);
    }
}

TEST_F(AttachTest, BonePointFollowsItsLocatorOrTheAtom) {
    auto atom = make_atom(true);
    std::memcpy(atom->matrix, identity_with(1, 2, 3).data(), sizeof atom->matrix);
    servlib::storage_folder_c point("0");
    point.add(new servlib::storage_int_c("slot", 2));
    add_folder(point, "particle");
    std::unique_ptr<attach_point_c> made = attach_point_c::create(atom.get(), point);
    ASSERT_NE(made, nullptr);
    float m[16];
    // Locator 2 does not exist yet, so the atom's matrix is used and the palette is not touched.
    made->get_transform(m, nullptr);
    EXPECT_FLOAT_EQ(m[12], 1.0f);
    EXPECT_FLOAT_EQ(m[14], 3.0f);
    EXPECT_EQ(atom->palette_updates, 0);

    atom->locators[2] = identity_with(7, 8, 9);
    atom->flags |= ATOM_PALETTE_STALE;
    // A bone point with a locator takes its place from the locator alone: the result is x = 7, not
    // 100 or 107.
    const std::vector<float> ignored = identity_with(100, 100, 100);
    made->get_transform(m, ignored.data());
    EXPECT_FLOAT_EQ(m[12], 7.0f);
    EXPECT_FLOAT_EQ(m[13], 8.0f);
    EXPECT_EQ(atom->palette_updates, 1);
    EXPECT_EQ(atom->flags & ATOM_PALETTE_STALE, 0u);
    // The stale flag was cleared by the call before, so the palette is not rebuilt a second time.
    made->get_transform(m, nullptr);
    EXPECT_EQ(atom->palette_updates, 1);
}

TEST_F(AttachTest, TagsFindTheFirstAndTheNearestToThePickRay) {
    auto atom = make_atom(false);
    atom->box_top = 2.0f;  // position y is 0: box height 2
    servlib::storage_folder_c folder("attachments");
    // Holds three attachments: one without a tag, then "fire" at x = 5 and "fire" at x = 9. The
    // order counts, since the search by tag stops at the first match.
    servlib::storage_folder_c* p1 = add_folder(folder, "1");
    add_folder(*p1, "particle");  // untagged
    servlib::storage_folder_c* a = add_folder(*p1, "particle");
    add_text(*a, "tag", "fire");
    add_text(*a, "trans", "5/0/0/0/0/0/1");
    servlib::storage_folder_c* b = add_folder(*p1, "particle");
    add_text(*b, "tag", "fire");
    add_text(*b, "trans", "9/0/0/0/0/0/1");
    servlib::storage_folder_c* p2 = add_folder(folder, "1");
    servlib::storage_folder_c* c = add_folder(*p2, "particle");
    add_text(*c, "tag", "smoke");
    add_text(*c, "bboxtop", "1");
    atom->build_attach_points(folder);
    ASSERT_EQ(atom->attach_point_count(), 2u);

    float m[16];
    ASSERT_TRUE(atom->find_attach_point(servlib::str_c("fire"), m, nullptr));
    // The tolerance leaves room for the jitter, which is at most 0.00173 on an axis.
    EXPECT_NEAR(m[12], 5.0f, 0.002f);  // the first of the two
    ASSERT_TRUE(atom->find_attach_point(servlib::str_c("smoke"), m, nullptr));
    EXPECT_NEAR(m[13], 2.0f, 0.002f);  // lifted by the box height
    EXPECT_FALSE(atom->find_attach_point(servlib::str_c("Fire"), m, nullptr));

    // The ray runs along z through (9, 0): "fire" at x = 9 is the nearest;
    // measured in 3D, the ray's height matters too.
    core->pick_ray = core_ray_s{{9.0f, 0.0f, -50.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
    servlib::str_c tag;
    float distance = 0.0f;
    // The other "fire" is 4 away from this ray, so a distance near 0 shows that x = 9 was chosen.
    // The jitter counts in x and y here, at most 0.00173 * 1.414 = 0.00245, hence the limit of
    // 0.003.
    atom->attach_point(0)->find_nearest(tag, distance, atom->box_height());
    EXPECT_STREQ(tag.c_str(), "fire");
    EXPECT_NEAR(distance, 0.0f, 0.003f);
    // Now the ray passes through (0, 2), where "smoke" was lifted to; the nearer "fire" at (5, 0)
    // is about 5.4 away. The search covers both points of the atom, and the direction has length
    // 2, so it need not be a unit vector.
    core->pick_ray = core_ray_s{{0.0f, 2.0f, -50.0f, 1.0f}, {0.0f, 0.0f, 2.0f, 0.0f}};
    EXPECT_STREQ(atom->nearest_attach_point().c_str(), "smoke");

    servlib::storage_folder_c bare("1");
    add_folder(bare, "particle");
    std::unique_ptr<attach_point_c> untagged = attach_point_c::create(atom.get(), bare);
    ASSERT_NE(untagged, nullptr);
    // Filled beforehand to show that find_nearest() empties the tag when nothing is tagged, and
    // does not just leave it alone. The distance then becomes 1.0e30, larger than any real
    // candidate.
    tag = servlib::str_c("left over");
    untagged->find_nearest(tag, distance, 0.0f);
    EXPECT_EQ(tag.length(), 0u);
    EXPECT_EQ(distance, 1.0e30f);
}

TEST(AttachPickRay, DistanceIsMeasuredInAllThreeCoordinates) {
    struct ray_case_s {
        float o[3], d[3], p[3];
        float distance;
    };
    // The ray is treated as an endless line. For the first case the part along z drops out and
    // sqrt(9 + 16) = 5 remains. The last direction has length 3 and must be normalized or divided
    // out.
    const ray_case_s cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {3, 4, 10}, 5.0f},   // off the line in x and y
        {{0, 0, 0}, {1, 0, 0}, {5, 0, 2}, 2.0f},    // z counts
        {{1, 1, 1}, {0, 0, 0}, {1, 1, 3}, 2.0f},    // no direction: distance to the origin
        {{0, 0, 0}, {0, 3, 0}, {0, -7, 0}, 0.0f},   // behind the origin is on the line
    };
    for (const ray_case_s& c : cases) EXPECT_NEAR(distance_to_pick_ray(c.o, c.d, c.p), c.distance, 1e-5f);
}

// ---- record and placement ----------------------------------------------------------------------

TEST_F(AttachTest, ConditionKeysAndTheirDefaults) {
    struct condition_case_s {
        const char* key;
        const char* value;
        float time_from, time_to, frame_from, frame_to;
        std::uint32_t surface;
        std::int32_t relation;
    };
    // Out-of-range values are treated differently by key. Hours and surfaces are clamped: 30/-1
    // becomes 24/0 and 300 becomes 255. A logic_state outside the range falls back to 0, so 7 does
    // not become 6. A time needs exactly two numbers, whereas a frame may give just its start and
    // keeps 10000 as its end.
    const condition_case_s cases[] = {
        {"time", "20/4", 20, 4, 0, 10000, 255, 0},
        {"time", "30/-1", 24, 0, 0, 10000, 255, 0},
        {"time", "8", 0, 24, 0, 10000, 255, 0},
        {"time", "1/2/3", 0, 24, 0, 10000, 255, 0},
        {"frame", "5", 0, 24, 5, 10000, 255, 0},
        {"frame", "5/10", 0, 24, 5, 10, 255, 0},
        {"surface", "300", 0, 24, 0, 10000, 255, 0},
        {"surface", "-2", 0, 24, 0, 10000, 0, 0},
        {"surface", "7", 0, 24, 0, 10000, 7, 0},
        {"logic_state", "7", 0, 24, 0, 10000, 255, 0},
        {"logic_state", "-1", 0, 24, 0, 10000, 255, 0},
        {"logic_state", "6", 0, 24, 0, 10000, 255, 6},
    };
    for (const condition_case_s& c : cases) {
        servlib::storage_folder_c folder("particle");
        add_text(folder, c.key, c.value);
        add_text(folder, "animation", "Idle");
        attachment_condition_s cond;
        cond.load(folder);
        const std::string what = std::string(c.key) + "=" + c.value;
        EXPECT_FLOAT_EQ(cond.time_from, c.time_from) << what;
        EXPECT_FLOAT_EQ(cond.time_to, c.time_to) << what;
        EXPECT_FLOAT_EQ(cond.frame_from, c.frame_from) << what;
        EXPECT_FLOAT_EQ(cond.frame_to, c.frame_to) << what;
        EXPECT_EQ(cond.surface, c.surface) << what;
        EXPECT_EQ(cond.relation, c.relation) << what;
        // The animation name is lowered when loaded; test() relies on that and compares it
        // exactly.
        EXPECT_STREQ(cond.animation.c_str(), "idle") << what;
    }
}

TEST_F(AttachTest, ConditionTestHoursFramesSurfaceAnimationRelation) {
    struct test_case_s {
        const char* time;
        const char* frame;
        float hour, at_frame;
        bool strict, passes;
    };
    // A window whose start is later than its end runs over midnight: 20/4 takes 22 and 3 but not
    // 12. Equal hours, 8/8, mean the whole day, and 30/-1, clamped to 24/0, leaves just midnight.
    // Without strict the end frame is ignored: 5/10 passes at 12 but still fails at 3. With
    // strict, the end frame itself, 10, still passes.
    const test_case_s cases[] = {
        {"20/4", "", 22, 0, true, true},   {"20/4", "", 3, 0, true, true},     {"20/4", "", 12, 0, true, false},
        {"8/8", "", 0, 0, true, true},     {"8/8", "", 15, 0, true, true},     {"30/-1", "", 0, 0, true, true},
        {"30/-1", "", 24, 0, true, true},  {"30/-1", "", 12, 0, true, false},  {"6/18", "", 5.5f, 0, true, false},
        {"", "5", 0, 4, false, false},     {"", "5", 0, 9999, true, true},     {"", "5/10", 0, 12, true, false},
        {"", "5/10", 0, 12, false, true},  {"", "5/10", 0, 3, false, false},   {"", "5/10", 0, 10, true, true},
    };
    for (const test_case_s& c : cases) {
        servlib::storage_folder_c folder("particle");
        if (c.time[0] != 0) add_text(folder, "time", c.time);
        if (c.frame[0] != 0) add_text(folder, "frame", c.frame);
        attachment_condition_s cond;
        cond.load(folder);
        attachment_context_s ctx;
        ctx.time_of_day = c.hour;
        ctx.frame = c.at_frame;
        EXPECT_EQ(cond.test(ctx, c.strict), c.passes) << c.time << " " << c.frame << " at " << c.hour << "h frame "
                                                      << c.at_frame << (c.strict ? " strict" : "");
    }
    // Begins with a context that meets the three conditions, then breaks one at a time and mends
    // it before the next, so each failure has a single cause.
    servlib::storage_folder_c folder("particle");
    add_text(folder, "surface", "3");
    add_text(folder, "animation", "walk");
    add_text(folder, "logic_state", "4");
    attachment_condition_s cond;
    cond.load(folder);
    attachment_context_s ctx;
    ctx.surface = 3;
    ctx.animation = servlib::str_c("walk");
    ctx.relation = 4;
    EXPECT_TRUE(cond.test(ctx, true));
    // 255 is the condition's default, but in the context it does not match a condition that asks
    // for 3.
    ctx.surface = 255;
    EXPECT_FALSE(cond.test(ctx, true));
    ctx.surface = 3;
    // The context's name is not lowered, so "Walk" fails against the loaded "walk".
    ctx.animation = servlib::str_c("Walk");
    EXPECT_FALSE(cond.test(ctx, true));
    ctx.animation = servlib::str_c("walk");
    ctx.relation = 0;
    EXPECT_FALSE(cond.test(ctx, true));
}

TEST_F(AttachTest, ComposeWorldWithOwnTransformNoPointScaleCompassAndBoxTop) {
    const std::vector<float> scaled_point = identity_with(10, 0, 0, 2.0f);
    struct compose_case_s {
        const char* trans;
        const char* flag;
        float diagonal;   // expected W[0]
        float x, y;       // expected translation x, y (box height 3)
    };
    // The point has scale 2 at x = 10. An own offset of 1 ends at 1 * 2 + 10 = 12, with or without
    // nopscale, which changes only the diagonal. With compass the diagonal is T's 3 and not 3 * 2
    // = 6, while the position still comes from the point.
    const compose_case_s cases[] = {
        {"", "", 2.0f, 10, 0},
        {"", "nopscale", 2.0f, 10, 0},                    // no own transform: no effect
        {"1/0/0/0/0/0/1", "", 2.0f, 12, 0},               // T x P: the offset is scaled too
        {"1/0/0/0/0/0/1", "nopscale", 1.0f, 12, 0},       // its own size kept; the offset stays scaled
        {"0/0/0/0/0/0/3", "compass", 3.0f, 10, 0},        // T's orientation and scale kept
        {"", "bboxtop", 2.0f, 10, 3},
    };
    for (const compose_case_s& c : cases) {
        servlib::storage_folder_c folder("particle");
        if (c.trans[0] != 0) add_text(folder, "trans", c.trans);
        if (c.flag[0] != 0) add_text(folder, c.flag, "true");
        recording_attachment_c a;
        a.load(folder);
        // Without a trans key there is no own transform at all, rather than an identity one; that
        // is why nopscale has nothing to act on in the second case.
        EXPECT_EQ(a.own_transform() != nullptr, c.trans[0] != 0) << c.trans;
        float w[16];
        a.compose_world(scaled_point.data(), 3.0f, w);
        remove_jitter(a, w);
        const std::string what = std::string(c.trans) + " " + c.flag;
        EXPECT_NEAR(w[0], c.diagonal, 1e-5f) << what;
        EXPECT_NEAR(w[12], c.x, 1e-5f) << what;
        EXPECT_NEAR(w[13], c.y, 1e-5f) << what;
        EXPECT_NEAR(w[15], 1.0f, 1e-6f) << what;
        for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(a.jitter()[i]), 0.00173f) << what;
        // Must be zero, as the jitter is added to w[15] as well and the matrix would no longer be
        // affine.
        EXPECT_EQ(a.jitter()[3], 0.0f);
    }
}

// ---- the start/stop cycle ----------------------------------------------------------------------

class CycleTest : public AttachTest {
protected:
    // Builds an attachment from key and value pairs without an atom or a point. The folder is
    // destroyed on return, so nothing loaded from it may be a pointer into it.
    std::unique_ptr<recording_attachment_c> load(std::initializer_list<std::pair<const char*, const char*>> keys) {
        servlib::storage_folder_c folder("particle");
        for (const auto& kv : keys) add_text(folder, kv.first, kv.second);
        auto a = std::make_unique<recording_attachment_c>();
        a->load(folder);
        return a;
    }
    // Runs one update at the given frame. started marks the first update of an animation loop, and
    // fresh says that it is a different animation from before; a plain loop is started without
    // fresh.
    void step(recording_attachment_c& a, float frame, bool started = false, bool fresh = false) {
        attachment_context_s ctx;
        ctx.frame = frame;
        ctx.animation_started = started ? 1 : 0;
        ctx.new_animation = fresh ? 1 : 0;
        const std::vector<float> point = identity_with(1, 2, 3);
        a.update(point.data(), ctx);
    }
};

// Frames 0 and 3 lie before the window, so nothing is created. The end frame is not checked until
// the attachment has started in this cycle; after that the test is strict, and 13 stops it.
TEST_F(CycleTest, FrameWindowSkippedOverStartsOnceLate) {
    auto a = load({{"frame", "5/10"}});
    step(*a, 0, true, true);
    step(*a, 3);
    EXPECT_EQ(a->log.creates, 0);
    step(*a, 12);  // jumped over 5..10: the first pass in this cycle still starts it
    EXPECT_EQ(a->log.creates, 1);
    EXPECT_EQ(a->log.starts, 1);
    EXPECT_TRUE(a->is_active());
    EXPECT_NEAR(a->placed[12], 1.0f, 0.002f);
    step(*a, 13);  // now strict: outside the window stops it
    EXPECT_FALSE(a->is_active());
    EXPECT_EQ(a->log.starts, 1);
    // Stopped by its condition and not by its own end, so it is not marked as finished.
    EXPECT_EQ(a->flags & ATTACH_FINISHED, 0u);
}

TEST_F(CycleTest, DeadOneShotRestartsEachLoopOnlyWithRestart) {
    for (const bool restart : {true, false}) {
        auto a = restart ? load({{"restart", "1"}}) : load({});
        step(*a, 0, true, true);
        ASSERT_EQ(a->log.starts, 1);
        step(*a, 1);
        EXPECT_EQ(a->log.starts, 1) << "no second start while it runs";
        a->alive = false;  // the one-shot ended by itself
        step(*a, 2);
        // The update sees is_alive() fail, releases the resource and sets ATTACH_FINISHED.
        EXPECT_EQ(a->log.releases, 1);
        EXPECT_NE(a->flags & ATTACH_FINISHED, 0u);
        step(*a, 3);
        EXPECT_EQ(a->log.creates, 1) << "finished waits";
        // A new loop clears the finished mark only with the restart key. Otherwise the mark stays
        // and the attachment does not start again.
        step(*a, 0, true, false);  // the animation loops
        EXPECT_EQ(a->log.starts, restart ? 2 : 1) << (restart ? "restart" : "no restart");
        EXPECT_EQ((a->flags & ATTACH_FINISHED) != 0, !restart);
    }
}

TEST_F(CycleTest, RestartResetsALivingResourceAtTheNextLoop) {
    auto a = load({{"restart", "1"}});
    step(*a, 0, true, true);
    step(*a, 1);
    // The resource is still alive here, so it must be reset first; initialize() would otherwise
    // keep it and creates would stay at 1.
    step(*a, 0, true, false);
    EXPECT_EQ(a->log.resets, 1);
    EXPECT_EQ(a->log.creates, 2);
    EXPECT_EQ(a->log.starts, 2);
}

// With iina set, restart alone is not enough: a new loop of the same animation leaves the
// attachment ended, and a new animation creates it again.
TEST_F(CycleTest, IinaRecreatesOnlyWhenANewAnimationStarts) {
    auto a = load({{"restart", "1"}, {"iina", "1"}});
    step(*a, 0, true, true);
    EXPECT_EQ(a->log.creates, 1);
    a->alive = false;
    step(*a, 1);
    EXPECT_EQ(a->log.releases, 1);
    step(*a, 0, true, false);  // the same animation again
    EXPECT_EQ(a->log.creates, 1);
    step(*a, 0, true, true);  // a different one
    EXPECT_EQ(a->log.creates, 2);
    EXPECT_EQ(a->log.starts, 2);
}

TEST_F(CycleTest, FailingConditionDeactivatesAndClearsFinished) {
    // Stored as "walk", which is why the lower-case name in the context matches.
    auto a = load({{"animation", "Walk"}});
    attachment_context_s ctx;
    ctx.animation = servlib::str_c("walk");
    const std::vector<float> point = identity_with(0, 0, 0);
    a->update(point.data(), ctx);
    EXPECT_TRUE(a->is_active());
    a->alive = false;
    a->update(point.data(), ctx);
    EXPECT_NE(a->flags & ATTACH_FINISHED, 0u);
    // Failing the condition ends the wait after a finished one-shot. deactivate() is called here
    // although the resource was already released.
    ctx.animation = servlib::str_c("idle");
    a->update(point.data(), ctx);
    EXPECT_EQ(a->flags & ATTACH_FINISHED, 0u);
    EXPECT_EQ(a->log.deactivations, 1);
    // Matching again creates a second resource without any restart key, because the finished mark
    // is gone.
    ctx.animation = servlib::str_c("walk");
    a->update(point.data(), ctx);
    EXPECT_EQ(a->log.creates, 2);
}

TEST_F(CycleTest, AtomUpdateFillsBoxHeightTimeAndSurface) {
    servlib::storage_folder_c folder("attachments");
    servlib::storage_folder_c* p = add_folder(folder, "1");
    servlib::storage_folder_c* at = add_folder(*p, "particle");
    add_text(*at, "time", "6/18");
    add_text(*at, "bboxtop", "1");
    auto atom = make_atom(false);
    atom->box_top = 4.0f;
    atom->build_attach_points(folder);
    ASSERT_EQ(atom->attach_point_count(), 1u);
    // The cast holds because the fixture's factory makes nothing but recording attachments.
    auto* rec = static_cast<recording_attachment_c*>(atom->attach_point(0)->attachment(0));

    daytime_sources_s day = daytime_sources();
    // The daytime sources are shared by the process and must be put back. The checks up to the
    // restore are EXPECTs, so a failed one does not return early and skip it.
    const daytime_sources_s saved = day;
    day.time_of_day = [] { return 12.0f; };
    set_daytime_sources(day);
    attachment_context_s& ctx = attachment_context();
    atom->update_attach_points(ctx);
    EXPECT_FLOAT_EQ(ctx.box_height, 4.0f);
    EXPECT_FLOAT_EQ(ctx.time_of_day, 12.0f);
    EXPECT_EQ(ctx.surface, 255u);
    EXPECT_TRUE(rec->is_active());
    // bboxtop lifts the attachment by the box height the update has just written into the context,
    // so the height must be filled in before the attachments are updated.
    EXPECT_NEAR(rec->placed[13], 4.0f, 0.002f);
    day.time_of_day = [] { return 20.0f; };
    set_daytime_sources(day);
    atom->update_attach_points(ctx);
    EXPECT_FALSE(rec->is_active());
    set_daytime_sources(saved);

    atom->reset_attachments(false);
    EXPECT_EQ(rec->log.resets, 0);
    atom->reset_attachments(true);
    EXPECT_EQ(rec->log.resets, 1);
    atom->release_attachments();
    // One release came through reset() and one from release_attachments().
    EXPECT_EQ(rec->log.releases, 2);
}

// ---- the scene-object attachment ---------------------------------------------------------------

using attachtest::destroyed_objects;
using attachtest::scene_attachment_c;

// Adds a current scene world to the fixture. The world pointer is borrowed from the scope and is
// dangling once TearDown has reset it; attachments are locals of the tests, so they leave the
// world before that.
class SceneAttachmentTest : public AttachTest {
protected:
    void SetUp() override {
        AttachTest::SetUp();
        scene = std::make_unique<attachtest::scene_scope_c>();
        world = scene->world;
    }
    void TearDown() override {
        scene.reset();
        AttachTest::TearDown();
    }
    std::unique_ptr<attachtest::scene_scope_c> scene;
    attachtest::scene_world_c* world = nullptr;
};

TEST_F(SceneAttachmentTest, MovesOnlyOnABitwiseChangeOfTheFirstThreeColumns) {
    scene_attachment_c a;
    attachment_context_s ctx;
    std::vector<float> point = identity_with(3, 0, 3);
    a.update(point.data(), ctx);
    ASSERT_NE(a.object(), nullptr);
    EXPECT_TRUE(a.is_active());
    EXPECT_TRUE(a.is_alive());
    // Placing the new object is the first move. The later counts hold only because an attachment
    // keeps the same jitter from one update to the next.
    EXPECT_EQ(world->moves, 1);
    EXPECT_TRUE(world->IsInClassList(a.object()));
    a.update(point.data(), ctx);
    EXPECT_EQ(world->moves, 1) << "resting: no move";
    point[3] = 0.5f;  // the fourth column is not compared
    a.update(point.data(), ctx);
    EXPECT_EQ(world->moves, 1);
    // The smallest step a float can take above 3 is enough: the comparison has no tolerance.
    point[14] = std::nextafter(3.0f, 4.0f);
    a.update(point.data(), ctx);
    EXPECT_EQ(world->moves, 2);
}

TEST_F(SceneAttachmentTest, DeactivateKeepsTheObjectReleaseDropsIt) {
    auto a = std::make_unique<scene_attachment_c>();
    servlib::storage_folder_c folder("mesh");
    add_text(folder, "time", "6/18");
    a->load(folder);
    attachment_context_s ctx;
    ctx.time_of_day = 12.0f;
    const std::vector<float> point = identity_with(3, 0, 3);
    a->update(point.data(), ctx);
    // A bare pointer that holds no reference. It can be used as long as the attachment keeps the
    // object, which ends at the release below.
    SceneSpotlitObject_c* object = a->object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->refCount, 2);  // ours and the world's

    ctx.time_of_day = 20.0f;
    a->update(point.data(), ctx);
    EXPECT_FALSE(a->is_active());
    EXPECT_EQ(a->object(), object);
    EXPECT_NE(object->objectFlags & SceneFlag_Disabled, 0u);
    EXPECT_FALSE(world->IsInClassList(object));
    // The world has dropped its reference and the attachment's own keeps the object alive, ready
    // to be put back at 12 o'clock without a new one.
    EXPECT_EQ(object->refCount, 1);

    ctx.time_of_day = 12.0f;
    a->update(point.data(), ctx);
    EXPECT_TRUE(a->is_active());
    EXPECT_EQ(object->refCount, 2);

    // Disabled behind its back (an effect that ended): released once, finished.
    world->DisableObject(object);
    // The attachment is active but finds its object disabled, and takes that as the effect's end.
    // Its reference was the last one, so the object is destroyed and the pointer above must not be
    // used again.
    a->update(point.data(), ctx);
    EXPECT_EQ(a->object(), nullptr);
    EXPECT_EQ(destroyed_objects(), 1);
    EXPECT_NE(a->flags & ATTACH_FINISHED, 0u);

    // Leaving the time window clears the finished mark; without this step the update at 12 would
    // go on waiting and make no second object.
    ctx.time_of_day = 20.0f;
    a->update(point.data(), ctx);
    ctx.time_of_day = 12.0f;
    a->update(point.data(), ctx);
    SceneSpotlitObject_c* second = a->object();
    ASSERT_NE(second, nullptr);
    a.reset();  // deleting the attachment takes its object out and destroys it
    EXPECT_EQ(destroyed_objects(), 2);
}

TEST_F(SceneAttachmentTest, NoSceneWorldLeavesItInactiveAndNothingLeaks) {
    // The scope still owns the world; only the global is cleared, so the object can be made but
    // has nowhere to be placed.
    g_currentSceneWorld = nullptr;
    scene_attachment_c a;
    attachment_context_s ctx;
    const std::vector<float> point = identity_with(3, 0, 3);
    a.update(point.data(), ctx);
    EXPECT_NE(a.object(), nullptr);
    EXPECT_FALSE(a.is_active());
    a.release(true);
    EXPECT_EQ(a.object(), nullptr);
    // Put back before the attachment's destructor and TearDown run, so that both find the world
    // the fixture set up.
    g_currentSceneWorld = world;
}

}  // namespace
