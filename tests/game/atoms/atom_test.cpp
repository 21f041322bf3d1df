/*
 * Checks what a world atom takes from its definition, how it is placed and collides, when it is
 * linked into its location's active list, and what its saved record keeps. Most tests build a
 * definition folder, wrap it in creation parameters and construct a test atom directly; the
 * creation tests go through atom_c::create and the registry's factories instead. Expected matrices
 * are worked out separately or composed from the same parts, and records are compared after a
 * save, a load and a second save. The core, the warnings, the kind rows and the configuration
 * table are shared state, so tests that change a row or the table put it back.
 */
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "engine/servlib/servlib.h"
#include "engine/servlib/shape/shape.h"
#include "game/atoms/atom_registry.h"
#include "game/core/module_config.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_kind_scope_c;
using worldtest::test_location_c;
using worldtest::tree_bytes;
using worldtest::warnings;

// The member fills kind rows 0 to 4 with the test factory. As part of the fixture object it is
// built before SetUp runs and restores the old factories after TearDown, so atom_c::create yields
// test_atom_c for those classes throughout a test.
class AtomTest : public worldtest::WorldTest {
protected:
    test_kind_scope_c kinds{{0, 1, 2, 3, 4}};
};

// The parameters carry bare pointers: the definition and the location stay with the test and have
// to outlive the atom built from them. In the tests they are therefore declared before the atom.
atom_create_params_s params_for(servlib::storage_folder_c* def, game_location_c* location = nullptr,
                                std::uint32_t uid = 5) {
    atom_create_params_s p;
    p.definition = def;
    p.location = location;
    p.uid = uid;
    return p;
}

// ---- construction parameters ----------------------------------------------------------------

struct main_key_case_s {
    const char* key;
    // A function pointer instead of a ready item, so a case can choose the storage type as well as
    // the value, and the item is made fresh for the folder that takes it.
    servlib::storage_item_base_c* (*make)(const char* key);
    std::uint32_t flag_bits;   // expected in flags (mask below)
    std::uint32_t state_bits;  // expected in state_flags
    std::int32_t cull;
};

TEST_F(AtomTest, MainKeysSetFlagsAndCullCategory) {
    // A negative cullcat ends as 0. apass is a two-bit value placed at bit 23: 2 becomes 2 << 23,
    // which is 1 << 24, and 3 becomes 3 << 23, while 4 does not fit and leaves the bits clear. The
    // switches accept integers and narrow or wide text; a float, even 1.0, does not turn nodimming
    // on.
    const main_key_case_s cases[] = {
        {"cullcat", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, -5); }, 0, 0, 0},
        {"cullcat", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 0); }, 0, 0, 0},
        {"cullcat", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 3); }, 0, 0, 3},
        {"apass", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 2); }, 0, 1u << 24, 0},
        {"apass", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 3); }, 0, 3u << 23, 0},
        {"apass", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 4); }, 0, 0, 0},
        {"nodimming", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_str_c(k, servlib::str_c("enable")); }, ATOM_NO_DIMMING, 0, 0},
        // The library's truth words read "yes" as true.
        {"nodimming", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_str_c(k, servlib::str_c("yes")); }, ATOM_NO_DIMMING, 0, 0},
        {"nodimming", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_str_c(k, servlib::str_c("disable")); }, 0, 0, 0},
        {"nodimming", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_wstr_c(k, servlib::wstr_c(u"true")); }, ATOM_NO_DIMMING, 0, 0},
        {"nodimming", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_uint_c(k, 7); }, ATOM_NO_DIMMING, 0, 0},
        {"nodimming", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_float_c(k, 1.0f); }, 0, 0, 0},
        {"sloping_v", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 1); }, 0, ATOM_STATE_SLOPING_V, 0},
        {"sloping_h", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_str_c(k, servlib::str_c("1")); }, 0, ATOM_STATE_SLOPING_H, 0},
        {"bboxanim", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_wstr_c(k, servlib::wstr_c(u"2")); }, ATOM_BBOX_ANIM, 0, 0},
        {"bboxanim", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 0); }, 0, 0, 0},
    };
    for (const main_key_case_s& c : cases) {
        servlib::storage_folder_c* main = nullptr;
        auto def = make_definition("tree", "static", &main);
        // The key has to be in "main" before the atom is constructed, because the constructor is
        // what reads it.
        main->add(c.make(c.key));
        test_atom_c atom(params_for(def.get()));
        SCOPED_TRACE(c.key);
        // The mask is needed because construction sets other bits too, such as ATOM_CONSTRUCTED.
        // state_flags is compared whole, so a stray bit there fails the case.
        EXPECT_EQ(atom.flags & (ATOM_NO_DIMMING | ATOM_BBOX_ANIM), c.flag_bits);
        EXPECT_EQ(atom.state_flags, c.state_bits);
        EXPECT_EQ(atom.cull_category, c.cull);
    }
}

TEST_F(AtomTest, ConstructionDefaultsCursorAndOwnerByte) {
    servlib::storage_folder_c* main = nullptr;
    auto def = make_definition("tree", "static", &main);
    main->add(new servlib::storage_str_c("cursor", servlib::str_c("talk")));
    atom_create_params_s p = params_for(def.get());
    test_atom_c atom(p);
    EXPECT_EQ(atom.uid(), 5u);
    EXPECT_EQ(atom.scale(), 1.0f);
    EXPECT_EQ(atom.highlight_color, 0xFF202040u);
    EXPECT_STREQ(atom.cursor.c_str(), "talk");
    // Without an override the atom borrows the definition, so the ownership flag stays clear; def
    // remains the test's to free.
    EXPECT_EQ(atom.flags & ATOM_OWNS_DEFINITION, 0u);
    EXPECT_EQ(atom.flags & COLSHAPE_ATOM, static_cast<std::uint32_t>(COLSHAPE_ATOM));
    EXPECT_FALSE(atom.has_infobox());
    EXPECT_TRUE(atom.can_dim());
    atom.flags |= ATOM_NEVER_DIM;
    EXPECT_FALSE(atom.can_dim());
    // The cursor field keeps the definition's "talk" while get_cursor_name answers "busy" for this
    // atom, so the field and the method cannot stand in for each other.
    EXPECT_STREQ(atom.get_cursor_name().c_str(), "busy");
}

TEST_F(AtomTest, InfoboxFromDefinitionAndSetters) {
    servlib::storage_folder_c* main = nullptr;
    auto def = make_definition("chest", "box", &main);
    auto* box = new servlib::storage_folder_c("infobox");
    box->add(new servlib::storage_str_c("form", servlib::str_c("boxinfo")));
    box->add(new servlib::storage_wstr_c("hint", servlib::wstr_c(u"chest_hint")));
    main->add(box);
    test_atom_c with(params_for(def.get()));
    atom_infobox_s* info = with.get_infobox();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->form.c_str(), "boxinfo");
    // A hint from the definition is a label key and gets wrapped as <label=...>. set_infobox_hint
    // further down stores its text as given: "h" stays "h".
    EXPECT_TRUE(info->hint == servlib::wstr_c(u"<label=chest_hint>"));
    EXPECT_EQ(info->msgbox.length(), 0u);
    EXPECT_EQ(info->index, -1);

    auto plain = make_definition("rock", "static");
    test_atom_c without(params_for(plain.get(), nullptr, 9));
    without.set_name(servlib::str_c("rock"));
    // Asking an atom without an infobox gives null and a warning with name and uid, which is why
    // the atom is named "rock" first and built with uid 9.
    EXPECT_EQ(without.get_infobox(), nullptr);
    EXPECT_TRUE(warned_with("Atom has no infobox: rock:9"));
    // The setter creates the missing infobox, with empty form and msgbox and index -1, so callers
    // need not build one beforehand.
    without.set_infobox_hint(servlib::wstr_c(u"h"));
    ASSERT_TRUE(without.has_infobox());
    info = without.get_infobox();
    EXPECT_TRUE(info->hint == servlib::wstr_c(u"h"));
    EXPECT_EQ(info->form.length(), 0u);
    EXPECT_EQ(info->msgbox.length(), 0u);
    EXPECT_EQ(info->index, -1);
}

// ---- creation -----------------------------------------------------------------------------------

TEST_F(AtomTest, CreateRefusesUnknownClassMissingMainAndFailedConstruction) {
    // Class names are matched by case: "static" is a known class, "Static" is not.
    auto capital = make_definition("tree", "Static");
    EXPECT_EQ(atom_c::create(nullptr, 1, servlib::str_c("tree"), capital.get(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(warned_with("Unknown atom class: ( tree, Static )"));

    // A known row without an installed kind reads as unknown too (every
    // kind may be installed by now: the row is emptied for the check).
    const atom_factory_t installed = atom_register_kind(12, nullptr);
    auto piece = make_definition("ghost", "chesspiece");
    EXPECT_EQ(atom_c::create(nullptr, 1, servlib::str_c("ghost"), piece.get(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(warned_with("Unknown atom class: ( ghost, chesspiece )"));
    atom_register_kind(12, installed);

    warnings().clear();
    servlib::storage_folder_c nomain("empty");
    // "main" exists here but is text, not a folder. Creation returns null without a warning,
    // unlike the unknown class above; clearing the list first makes that visible.
    nomain.add(new servlib::storage_str_c("main", servlib::str_c("not a folder")));
    EXPECT_EQ(atom_c::create(nullptr, 1, servlib::str_c("empty"), &nomain, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(warnings().empty());

    servlib::storage_folder_c* main = nullptr;
    auto failing = make_definition("broken", "dynamic", &main);
    // The test kind leaves ATOM_CONSTRUCTED clear when it finds "fail", and create answers that
    // with null and the "Cannot init atom" warning. An override is passed as well, so the refusal
    // is also checked with one in play.
    main->add(new servlib::storage_int_c("fail", 1));
    servlib::storage_folder_c over("ov");
    EXPECT_EQ(atom_c::create(nullptr, 1, servlib::str_c("broken"), failing.get(), &over, nullptr, nullptr), nullptr);
    EXPECT_TRUE(warned_with("Cannot init atom: ( broken, dynamic )"));
}

TEST_F(AtomTest, OverrideGivesOwnedMergedCopySavedAsOv) {
    servlib::storage_folder_c* main = nullptr;
    auto def = make_definition("tree", "static", &main);
    main->add(new servlib::storage_int_c("cullcat", 2));
    servlib::storage_folder_c over("over");
    // An override has the same layout as a definition: its main/cullcat of 4 replaces the 2, and
    // keys it does not name, such as "class", come from the original.
    auto* over_main = new servlib::storage_folder_c("main");
    over_main->add(new servlib::storage_int_c("cullcat", 4));
    over.add(over_main);

    std::unique_ptr<atom_c> atom(
        atom_c::create(nullptr, 3, servlib::str_c("tree"), def.get(), &over, nullptr, nullptr));
    ASSERT_NE(atom, nullptr);
    // The merge goes into a copy that the atom owns. The registry's definition is shared between
    // atoms, so writing the override into it would change the others too.
    EXPECT_NE(atom->definition(), def.get());
    EXPECT_EQ(atom->cull_category, 4);
    EXPECT_EQ(main->get_int("cullcat", 0), 2);  // the registry's definition is untouched
    EXPECT_STREQ(atom->name().c_str(), "tree");
    EXPECT_NE(atom->flags & ATOM_OWNS_DEFINITION, 0u);

    servlib::storage_folder_c record("rec");
    atom->save(nullptr, nullptr, record, 0);
    // "ov" holds the merged copy as its one child, which a revival hands
    // back as the override: the revived atom saves the same record again.
    const servlib::storage_folder_c* ov = record.find_folder("ov");
    ASSERT_NE(ov, nullptr);
    // These two checks must stop the test on failure, since the cast below takes the first child
    // to be a folder.
    ASSERT_EQ(ov->count(), 1u);
    ASSERT_EQ(ov->get(0)->kind(), servlib::storage_kind_folder);
    const auto* copy = static_cast<const servlib::storage_folder_c*>(ov->get(0));
    ASSERT_NE(copy->find_folder("main"), nullptr);
    EXPECT_EQ(copy->find_folder("main")->get_int("cullcat", 0), 4);
    // The child of "ov" is passed, not "ov" itself. Passing the wrapper would add a level, and the
    // record would no longer match after the next save.
    std::unique_ptr<atom_c> revived(
        atom_c::create(nullptr, 3, servlib::str_c("tree"), def.get(), copy, nullptr, nullptr));
    ASSERT_NE(revived, nullptr);
    servlib::storage_folder_c again("rec");
    revived->save(nullptr, nullptr, again, 0);
    ASSERT_NE(again.find_folder("ov"), nullptr);
    EXPECT_TRUE(again.find_folder("ov")->equals(*ov)) << "the override grew on its way through a save";

    std::unique_ptr<atom_c> plain(atom_c::create(nullptr, 4, servlib::str_c("tree"), def.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->definition(), def.get());
    servlib::storage_folder_c record2("rec");
    plain->save(nullptr, nullptr, record2, 0);
    // An atom that borrows its definition writes no "ov" at all, so the presence of the item tells
    // the two cases apart.
    EXPECT_EQ(record2.find_item("ov"), nullptr);
}

// ---- transform ------------------------------------------------------------------------------

using mat4 = std::array<float, 16>;

// Row-major product for row vectors: in mul(a, b) the transform a acts first. The result has to
// start at zero because the inner loop adds to it.
mat4 mul(const mat4& a, const mat4& b) {
    mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return r;
}
// With row vectors the first row is where +x goes. At a quarter turn it is (0, 0, -1), so a
// positive angle takes +x to -z.
mat4 rot_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}
// The second row sends +y towards +z for a positive angle; the first row leaves x alone.
mat4 rot_x(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}
// The first row sends +x towards +y for a positive angle; z is untouched.
mat4 rot_z(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
mat4 scaling(float k) { return {k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1}; }

TEST_F(AtomTest, ComposeTransformMatchesWrittenOutProducts) {
    // The letters are not the axes of the expected product: az turns about y as the heading, ax
    // about x, and ay about z.
    struct transform_case_s {
        float scale, az, ax, ay;
    };
    const transform_case_s cases[] = {
        {1.0f, 1.5707964f, 0.0f, 0.0f}, {2.0f, 0.3f, 0.0f, 0.0f}, {0.5f, -1.2f, 0.4f, 0.0f},
        {1.0f, 0.7f, 0.0f, -0.9f},      {3.0f, 2.0f, 0.25f, 1.1f},
    };
    const float position[3] = {10.0f, -2.0f, 7.5f};
    for (const transform_case_s& c : cases) {
        // The order is scale, heading, then the turns about x and z; swapping two of the turns
        // changes the result once both angles are nonzero. The position is written into elements
        // 12 to 14 afterwards, so it is neither scaled nor turned.
        mat4 expected = mul(mul(mul(scaling(c.scale), rot_y(c.az)), rot_x(c.ax)), rot_z(c.ay));
        expected[12] = position[0];
        expected[13] = position[1];
        expected[14] = position[2];
        float got[16];
        atom_c::compose_transform(got, position, c.scale, c.az, c.ax, c.ay);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << "element " << i << " scale " << c.scale;
    }
    // A quarter turn of the heading takes +x to -z.
    float m[16];
    const float origin[3] = {0, 0, 0};
    atom_c::compose_transform(m, origin, 1.0f, 1.5707964f, 0.0f, 0.0f);
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(m[1], 0.0f, 1e-6f);
    EXPECT_NEAR(m[2], -1.0f, 1e-6f);
}

TEST_F(AtomTest, SetTransformPartsKeepsWhatTheMaskLeavesOut) {
    auto def = make_definition("tree", "static");
    test_atom_c atom(params_for(def.get()));
    const float pos[3] = {4.0f, 1.0f, -3.0f};
    // The mask bits follow the arguments: 1 position, 2 scale, 4 heading, 8 the turn about x. This
    // call leaves the heading out.
    atom.set_transform_parts(1 | 2 | 8, pos, 2.0f, 0.0f, 0.3f, 0.0f);
    // With mask 4 just the heading is taken. The null position and the zero scale are
    // placeholders, and the matrix must still show the position, scale 2 and angle 0.3 of the
    // first call.
    atom.set_transform_parts(4, nullptr, 0.0f, 1.5708f, 0.0f, 0.0f);
    EXPECT_EQ(atom.scale(), 2.0f);
    EXPECT_FLOAT_EQ(atom.angle_x(), 0.3f);
    EXPECT_FLOAT_EQ(atom.angle_z(), 1.5708f);
    float expected[16];
    atom_c::compose_transform(expected, pos, 2.0f, 1.5708f, 0.3f, 0.0f);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(atom.matrix[i], expected[i]) << i;
}

// ---- shapes -------------------------------------------------------------------------------------

TEST_F(AtomTest, CollisionShapesFollowScaleUnlessIgnored) {
    for (int ignore : {0, 1}) {
        auto def = make_definition("hut", "static");
        auto* col = new servlib::storage_folder_c("collisions");
        // A shape given as a single number in text is a circle of that radius: 2 for the ground
        // and 1 for the pass. No "hole" is given, so hole() is null.
        col->add(new servlib::storage_str_c("ground", servlib::str_c("2")));
        col->add(new servlib::storage_str_c("pass", servlib::str_c("1")));
        col->add(new servlib::storage_int_c("ignorescale", ignore));
        def->add(col);
        test_location_c location;
        test_atom_c atom(params_for(def.get(), &location));
        ASSERT_TRUE(atom.shape_active());
        ASSERT_NE(atom.pass(), nullptr);
        EXPECT_EQ(atom.hole(), nullptr);
        const float pos[3] = {10.0f, 0.0f, 10.0f};
        atom.set_transform_parts(1 | 2, pos, 3.0f, 0.0f, 0.0f, 0.0f);
        // Radius 2, or 6 with the atom's scale 3.
        EXPECT_TRUE(atom.contains_point(11.5f, 10.0f));
        // The point is 4 away from the centre at (10, 10), between the plain radius 2 and the
        // scaled 2 * 3 = 6, so it tells the two settings apart. The points at distance 1.5 and 7
        // give the same answer for both.
        EXPECT_EQ(atom.contains_point(14.0f, 10.0f), ignore == 0) << ignore;
        EXPECT_FALSE(atom.contains_point(17.0f, 10.0f));
        // Moving the atom has to update the registered position too, not just the matrix.
        EXPECT_FLOAT_EQ(atom.registered_x, 10.0f);
        EXPECT_FLOAT_EQ(atom.pass()->get_radius(), ignore != 0 ? 1.0f : 3.0f);
    }
}

TEST_F(AtomTest, ArenaAndShapelessAtomsAreNeverActive) {
    auto def = make_definition("pawn", "static");
    auto* col = new servlib::storage_folder_c("collisions");
    col->add(new servlib::storage_str_c("ground", servlib::str_c("1.5")));
    def->add(col);
    test_location_c arena;
    arena.flags |= LOCATION_ARENA;
    test_atom_c in_arena(params_for(def.get(), &arena));
    // In an arena the ground shape is still read from the definition; it is merely inactive. Code
    // that needs a live shape must ask shape_active() and not test ground() for null.
    EXPECT_NE(in_arena.ground(), nullptr);
    EXPECT_FALSE(in_arena.shape_active());

    auto bare = make_definition("bare", "static");
    test_atom_c shapeless(params_for(bare.get()));
    EXPECT_FALSE(shapeless.shape_active());
    EXPECT_FALSE(shapeless.contains_point(0.0f, 0.0f));

    test_atom_c other(params_for(def.get()));
    EXPECT_TRUE(other.shape_active());
    // At distance 0.5 two circles of radius 1.5 would clearly overlap, so the refusal comes from
    // the inactive atom.
    EXPECT_FALSE(other.overlaps(in_arena, 0.5f, 0.0f, nullptr));  // the arena atom is inactive
    test_atom_c second(params_for(def.get()));
    // The radii add up to 3: a distance of 2 overlaps and 3.5 does not.
    EXPECT_TRUE(other.overlaps(second, 2.0f, 0.0f, nullptr));
    EXPECT_FALSE(other.overlaps(second, 3.5f, 0.0f, nullptr));
    servlib::shape_contact_s push{};
    EXPECT_TRUE(other.overlaps(second, 2.0f, 0.0f, &push));
    // A contact is reported with a negative depth while the shapes overlap, so code that reads it
    // must mind the sign.
    EXPECT_LT(push.depth, 0.0);
    // A sweep past the other's circle (at the origin) hits; one that stays away does not.
    const float far_pos[3] = {0.0f, 0.0f, 0.0f};
    second.set_transform_parts(1, far_pos, 1.0f, 0.0f, 0.0f, 0.0f);
    // The sweep runs along x from -10 to 10. At z = 1 it passes the centre within the summed radii
    // of 3; at z = 4 it stays outside. Both end points lie far off, so testing the ends alone
    // would miss the hit.
    EXPECT_TRUE(other.sweep_hits(second, -10.0f, 1.0f, 10.0f, 1.0f));
    EXPECT_FALSE(other.sweep_hits(second, -10.0f, 4.0f, 10.0f, 4.0f));
}

// ---- active list ----------------------------------------------------------------------------------

TEST_F(AtomTest, TwoReasonsOneLinkUntilBothClear) {
    // The location is declared before the atoms and is therefore destroyed after them, so the list
    // outlives the atoms linked into it.
    test_location_c location;
    auto def = make_definition("tree", "static");
    test_atom_c a(params_for(def.get(), &location, 1));
    test_atom_c b(params_for(def.get(), &location, 2));
    a.activate(ATOM_REASON_MUTATORS);
    b.activate(ATOM_REASON_ANIMATION);
    a.activate(ATOM_REASON_ANIMATION);  // second reason: no second link
    // Atoms join at the tail: a came first and stays at the head. Had its second reason linked it
    // again, the chain a, b, end would be broken.
    EXPECT_EQ(location.active_head(), &a);
    EXPECT_EQ(a.active_next, &b);
    EXPECT_EQ(b.active_next, nullptr);
    a.deactivate(ATOM_REASON_MUTATORS);
    EXPECT_EQ(location.active_head(), &a);
    a.deactivate(ATOM_REASON_ANIMATION);
    EXPECT_EQ(location.active_head(), &b);
    // When the head leaves, its successor becomes the head and must lose its back pointer.
    EXPECT_EQ(b.active_prev, nullptr);
    // Clearing a reason that is already clear must not touch the links; a second unlinking of a
    // could damage the list that now holds b alone.
    a.deactivate(ATOM_REASON_ANIMATION);  // unlinked once only
    EXPECT_EQ(location.active_head(), &b);
    b.deactivate(ATOM_REASON_ANIMATION);
    EXPECT_EQ(location.active_head(), nullptr);
}

TEST_F(AtomTest, TtlExpiresOnTheTaktThatUsesItUp) {
    servlib::storage_folder_c* main = nullptr;
    auto def = make_definition("spark", "static", &main);
    main->add(new servlib::storage_float_c("ttl", 0.5f));
    test_atom_c atom(params_for(def.get()));
    // The 7 is a marker: it shows that the first read leaves the variable alone instead of writing
    // a default.
    float ttl = 7.0f;
    atom.read_ttl(ttl, false);
    EXPECT_EQ(ttl, 7.0f);  // no game UI, not asked for: not read
    atom.read_ttl(ttl, true);
    EXPECT_EQ(ttl, 0.5f);
    // 0.5 lasts two steps of 0.25, and the second one reaches 0 and reports the expiry. These
    // values are exact in binary, so the count does not depend on rounding.
    core->frame_dt = 0.25;
    EXPECT_FALSE(atom_c::tick_ttl(ttl));
    EXPECT_TRUE(atom_c::tick_ttl(ttl));
    // Expiry leaves -1, which further calls ignore, so it is reported once. A lifetime of 0 is
    // ignored as well and is not an immediate expiry.
    EXPECT_EQ(ttl, -1.0f);
    EXPECT_FALSE(atom_c::tick_ttl(ttl));
    float zero = 0.0f;
    EXPECT_FALSE(atom_c::tick_ttl(zero));
    EXPECT_EQ(zero, 0.0f);

    auto bare = make_definition("rock", "static");
    test_atom_c none(params_for(bare.get()));
    none.read_ttl(ttl, true);
    EXPECT_EQ(ttl, -1.0f);
}

// The kind's show and hide effects: an entry "show/hide" gives each its
// half; one without '/' names the same effect atom for both; a kind without
// an entry spawns nothing. The effect joins the atom's location.
TEST_F(AtomTest, ShowHideEffectTakesItsHalfOfTheEntryOrTheWholeWithoutSlash) {
    for (const char* name : {"puff", "rise", "fall"})
        core->atoms.insert_owned(name, make_definition(name, "static").release());
    // The block is added to the table behind game_config(), not to something the fixture owns; it
    // is removed at the end so that the "army" entry does not reach later tests.
    servlib::block_par_c* effects = game_config().config_table().add_block(u"shohidefx");
    test_location_c location;
    auto army_definition = make_definition("orc", "army");
    auto box_definition = make_definition("chest", "box");
    // The kind is passed by hand because direct construction skips the registry, and the test kind
    // would otherwise be 0. It decides which entry applies to the atom.
    auto* army = new test_atom_c(params_for(army_definition.get(), &location, 1), 3);
    auto* box = new test_atom_c(params_for(box_definition.get(), &location, 2), 4);
    location.add_atom(army, nullptr);
    location.add_atom(box, nullptr);
    // The uids 1 and 2 were given out by hand, so the counter must be moved past them before an
    // effect is created. The find_atom check below depends on the effect having a uid of its own.
    location.last_uid = 2;  // as a loaded location counts its atoms
    struct case_s {
        const char16_t* entry;
        test_atom_c* atom;
        bool show;
        const char* effect;  // null: none
    };
    // An entry without a slash serves both directions. The box has no entry, so it gets nothing
    // although the army's is set, and "nosuch" has no definition to create an effect from.
    const case_s cases[] = {
        {u"puff", army, true, "puff"},      {u"puff", army, false, "puff"},
        {u"rise/fall", army, true, "rise"}, {u"rise/fall", army, false, "fall"},
        {u"rise/fall", box, true, nullptr}, {u"nosuch", army, true, nullptr},
    };
    for (const case_s& c : cases) {
        effects->set_par(u"army", c.entry);
        const std::string what = std::string(c.effect != nullptr ? c.effect : "none") + (c.show ? " shown" : " hidden");
        atom_c* effect = c.atom->spawn_show_hide_fx(c.show);
        if (c.effect == nullptr) {
            EXPECT_EQ(effect, nullptr) << what;
            // A case that expects nothing ends here, before the checks that read the effect.
            continue;
        }
        ASSERT_NE(effect, nullptr) << what;
        EXPECT_STREQ(effect->name().c_str(), c.effect) << what;
        EXPECT_EQ(location.find_atom(effect->uid()), effect) << what;
    }
    game_config().config_table().remove_block(u"shohidefx");
}

// ---- records -----------------------------------------------------------------------------------

TEST_F(AtomTest, RecordRoundTripIsByteIdentical) {
    auto def = make_definition("tree", "static");
    test_atom_c atom(params_for(def.get(), nullptr, 77));
    atom.set_name(servlib::str_c("tree"));
    const float pos[3] = {3.0f, 0.5f, -8.0f};
    // 31 is 1 + 2 + 4 + 8 + 16, so all five parts are set and the record has no default scale or
    // angle to hide a mix-up.
    atom.set_transform_parts(31, pos, 1.5f, 0.4f, 0.1f, -0.2f);
    atom.spr = servlib::str_c("sp");
    atom.alpha = 128;
    atom.color = 0x123456;
    atom.flags |= ATOM_HIDDEN | ATOM_IN_WATER;
    atom.state_flags = ATOM_STATE_SLOPING_H | 0x40000000u;
    atom.set_infobox_msgbox(servlib::wstr_c(u"msg"));

    servlib::storage_folder_c first("rec");
    atom.save(nullptr, nullptr, first, 0);
    test_atom_c copy(params_for(def.get(), nullptr, 1));
    copy.set_name(servlib::str_c("tree"));
    // Loading does not take the identity from the record, so name and uid are set by hand. With
    // uid 1 left in place the second record would differ in "uid".
    copy.set_uid(77);
    copy.load(first);
    servlib::storage_folder_c second("rec");
    copy.save(nullptr, nullptr, second, 0);
    EXPECT_EQ(tree_bytes(first), tree_bytes(second));
    // The test kind's set_alpha takes a fraction and rounds by adding 0.5 before the cut, so 128 /
    // 255 comes back as 128 and not as 127.
    EXPECT_EQ(copy.get_alpha(), 128);
    EXPECT_EQ(copy.flags & (ATOM_HIDDEN | ATOM_IN_WATER | ATOM_NEVER_DIM), ATOM_HIDDEN | ATOM_IN_WATER);
    // "af" has bits of its own, the ATOM_AF_ values, and is not a dump of flags. A flag meant to
    // survive a save needs a place in that translation.
    EXPECT_EQ(first.get_uint("af", 0), ATOM_AF_HIDDEN | ATOM_AF_IN_WATER);
    // The byte comparison covers order as well as content, so this sequence is part of the format.
    // "ibh" is written even though only the message was set: its presence is what tells a load
    // that there is an infobox.
    const char* order[] = {"uid", "at", "spr", "sc", "axc", "ayc", "azc", "tr", "bl", "co", "af", "nlf", "ibh", "ibm"};
    ASSERT_EQ(first.count(), std::size(order));
    for (std::uint32_t i = 0; i < first.count(); ++i) EXPECT_STREQ(first.get(i)->name().c_str(), order[i]);
}

TEST_F(AtomTest, LoadIgnoresIdentityAndTakesDefaults) {
    auto def = make_definition("tree", "static");
    test_atom_c atom(params_for(def.get(), nullptr, 12));
    atom.set_name(servlib::str_c("tree"));
    atom.set_infobox_hint(servlib::wstr_c(u"old"));
    servlib::storage_folder_c rec("rec");
    rec.add(new servlib::storage_uint_c("uid", 99));
    rec.add(new servlib::storage_str_c("at", servlib::str_c("other")));
    atom.load(rec);
    EXPECT_EQ(atom.uid(), 12u);
    EXPECT_STREQ(atom.name().c_str(), "tree");
    // A missing "sc" gives 0 and does not keep the scale 1 the atom had: load replaces the state
    // and does not merge into it.
    EXPECT_EQ(atom.scale(), 0.0f);
    EXPECT_FALSE(atom.has_infobox());  // no "ibh": the infobox goes

    servlib::storage_folder_c hint_only("rec");
    hint_only.add(new servlib::storage_wstr_c("ibh", servlib::wstr_c(u"hint")));
    // "ibh" alone is enough to bring the infobox back; the missing "ibm" leaves an empty message.
    atom.load(hint_only);
    ASSERT_TRUE(atom.has_infobox());
    EXPECT_TRUE(atom.get_infobox()->hint == servlib::wstr_c(u"hint"));
    EXPECT_EQ(atom.get_infobox()->msgbox.length(), 0u);
}

TEST_F(AtomTest, DamagedMatrixKeepsPlaceWithRecordScaleAndAngles) {
    auto def = make_definition("tree", "static");
    test_atom_c atom(params_for(def.get(), nullptr, 12));
    atom.set_name(servlib::str_c("tree"));
    const float pos[3] = {6.0f, 1.0f, 2.0f};
    atom.set_transform_parts(1, pos, 1.0f, 0.0f, 0.0f, 0.0f);
    // Fifteen floats make 60 bytes, one short of the 64 a matrix needs.
    const float bytes[15] = {};
    servlib::storage_folder_c rec("rec");
    rec.add(new servlib::storage_float_c("sc", 2.0f));
    rec.add(new servlib::storage_float_c("azc", 0.5f));
    rec.add(new servlib::storage_file_c("tr", bytes, sizeof bytes));
    atom.load(rec);
    EXPECT_TRUE(warned_with("Atom record tree:12: \"tr\" is not a 64-byte matrix (kind 0, 60 bytes)"));
    float expected[16];
    // The bad matrix is dropped and a new one is composed: the position stays at the atom's old
    // place, scale 2 and heading 0.5 come from the record, and the two angles the record does not
    // name are 0.
    atom_c::compose_transform(expected, pos, 2.0f, 0.5f, 0.0f, 0.0f);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(atom.matrix[i], expected[i]) << i;
}

TEST_F(AtomTest, LoadedReasonBitsJoinTheActiveList) {
    test_location_c location;
    auto def = make_definition("tree", "static");
    test_atom_c atom(params_for(def.get(), &location));
    servlib::storage_folder_c rec("rec");
    // One word holds reasons and plain state bits together. The clipper reason has to link the
    // atom on load, or it would carry the bit without being in the list.
    rec.add(new servlib::storage_uint_c("nlf", ATOM_REASON_CLIPPER | ATOM_STATE_SLOPING_V));
    atom.load(rec);
    EXPECT_EQ(location.active_head(), &atom);
    EXPECT_EQ(atom.state_flags, ATOM_REASON_CLIPPER | ATOM_STATE_SLOPING_V);
    atom.deactivate(ATOM_REASON_CLIPPER);
    // The sloping bit is no reason to stay active: it is not cleared by deactivate, and still the
    // atom leaves the list.
    EXPECT_EQ(location.active_head(), nullptr);
}

TEST_F(AtomTest, ReadTransformParamsRefusesAShortPosition) {
    auto def = make_definition("tree", "static");
    test_atom_c atom(params_for(def.get(), nullptr, 4));
    atom.set_name(servlib::str_c("tree"));
    servlib::storage_folder_c rec("rec");
    const float three[3] = {1, 2, 3};
    // Three floats are 12 bytes, while the position is stored as four, 16 bytes in all.
    rec.add(new servlib::storage_file_c("pos", three, sizeof three));
    rec.add(new servlib::storage_float_c("scale", 1.0f));
    rec.add(new servlib::storage_int_c("cb", 1));
    atom.read_transform_params(rec);
    EXPECT_TRUE(warned_with("Atom tree:4: \"pos\" is not 16 bytes of position (kind 0, 12 bytes)"));
    EXPECT_EQ(atom.matrix[12], 0.0f);
    // Only the position is refused; the rest of the record still counts, so "cb" sets the board
    // flag.
    EXPECT_NE(atom.flags & ATOM_ON_BOARD, 0u);

    servlib::storage_folder_c good("rec");
    const float four[4] = {1, 2, 3, 1};
    good.add(new servlib::storage_file_c("pos", four, sizeof four));
    good.add(new servlib::storage_float_c("scale", 1.0f));
    atom.read_transform_params(good);
    EXPECT_EQ(atom.matrix[12], 1.0f);
    EXPECT_EQ(atom.matrix[14], 3.0f);
    // A record without "cb" clears the flag set by the earlier one: a missing key means off, not
    // unchanged.
    EXPECT_EQ(atom.flags & ATOM_ON_BOARD, 0u);
}

TEST(AtomStorage, Block64HoldsTheMatrixAndFollowsTheAddRule) {
    float m[16];
    // Sixteen different values, so a swapped or dropped element shows up in the byte comparison.
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i) * 0.5f;
    servlib::storage_folder_c folder("f");
    folder.add(new servlib::storage_int_c("b", 1));
    folder.add_block64("a", m);
    ASSERT_EQ(folder.count(), 2u);
    const auto* item = static_cast<const servlib::storage_file_c*>(folder.get(1));
    ASSERT_EQ(item->kind(), servlib::storage_kind_file);
    std::uint32_t size = 0;
    const void* data = item->get_data(size);
    // Sixteen floats of 4 bytes. The check must stop the test on failure, because the comparison
    // below reads 64 bytes.
    ASSERT_EQ(size, 64u);
    EXPECT_EQ(std::memcmp(data, m, 64), 0);
    // Before the sort, add appends: "a" landed behind "b". After it, new items go in by name, so
    // "a0" and "c" give a, a0, b, c, with "a0" at 1 and "c" at 3.
    folder.sort(false);
    folder.add_block64("c", m);
    folder.add_block64("a0", m);
    EXPECT_STREQ(folder.get(1)->name().c_str(), "a0");
    EXPECT_STREQ(folder.get(3)->name().c_str(), "c");
}

}  // namespace
