// The hollow atom (life time, attachments near the hero, box) and the
// multistate atom (components, states and their actions, component
// animations, offline, record).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_multistate.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain.h"
#include "game/atoms/client.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "tests/game/atoms/counting_attachment.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace multistate_test {

using namespace mapobj_test;
using action_t = std::pair<std::string, std::string>;

// Takes multistate and hollow atoms through start, state switches, component animations, offline,
// saving, loading and removal. Definitions are built as storage folders, and the atom kinds are
// registered before the first atom is made, because a multistate atom creates its components from
// other records when it starts. State actions write variables of the unit bound to the client, so
// tests bind a local unit to watch which actions ran and detach it before it goes out of scope.
// Saved records are compared as whole trees.
servlib::storage_folder_c* add_folder(servlib::storage_folder_c& parent, const char* name) {
    auto* folder = new servlib::storage_folder_c(name);
    parent.add(folder);
    return folder;
}

// The actions are added one by one in the given order and a key may occur twice, as the two "var"
// entries of "on" do. An empty list still makes its folder, so the state exists without doing
// anything.
void add_actions(servlib::storage_folder_c& state, const char* which, const std::vector<action_t>& actions) {
    servlib::storage_folder_c* folder = add_folder(state, which);
    for (const action_t& a : actions)
        folder->add(new servlib::storage_str_c(a.first.c_str(), servlib::str_c(a.second.c_str())));
}

class MultistateTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        // The base fixture is set up first. The three kinds are then registered before the records
        // below and the atoms of the tests need them.
        atom_dynamic_install();
        atom_multistate_install();
        atom_hollow_install();
        // Records that the component lists of the tests name. The texts in the pairs are animation
        // names and their files.
        define("door", "dynamic", {{"open", "open.bsa"}, {"close", "close.bsa"}});
        define("lamp", "dynamic", {{"wave", "wave.bsa"}});
    }
    void TearDown() override {
        // The registry outlives a single test, so the kinds are taken out again by registering
        // null for them.
        atom_register_kind(ATOM_KIND_DYNAMIC_TEST, nullptr);
        atom_register_kind(ATOM_KIND_MULTISTATE, nullptr);
        atom_register_kind(ATOM_KIND_HOLLOW, nullptr);
        MapKindTest::TearDown();
    }
    // The door component reports this same number as its kind.
    static constexpr std::uint32_t ATOM_KIND_DYNAMIC_TEST = 1;

    // A multistate definition: components by child name, and states with
    // their "in" and "out" actions.
    servlib::storage_folder_c* define_switch(const char* name, const std::vector<action_t>& components,
                                             const std::vector<std::pair<std::string, std::vector<action_t>>>& ins,
                                             const std::vector<std::pair<std::string, std::vector<action_t>>>& outs) {
        servlib::storage_folder_c* definition =
            define(name, "multistate", {{"open", "open.bsa"}, {"close", "close.bsa"}, {"wave", "wave.bsa"}});
        servlib::storage_folder_c* multistate = add_folder(*definition, "multistate");
        servlib::storage_folder_c* list = add_folder(*multistate, "components");
        for (const action_t& c : components)
            list->add(new servlib::storage_str_c(c.first.c_str(), servlib::str_c(c.second.c_str())));
        servlib::storage_folder_c* states = add_folder(*multistate, "states");
        for (const auto& s : ins) add_actions(*add_folder(*states, s.first.c_str()), "in", s.second);
        for (const auto& s : outs) {
            // A state that already has "in" actions is looked up and reused, so that both lists
            // lie in one folder. A state with only "out" actions gets its folder here.
            servlib::storage_folder_c* state = states->find_folder(s.first.c_str());
            if (state == nullptr) state = add_folder(*states, s.first.c_str());
            add_actions(*state, "out", s.second);
        }
        return definition;
    }
    atom_multistate_c* make(servlib::storage_folder_c* definition, const char* name) {
        return keep(new atom_multistate_c(params(definition)), name);
    }
    // The standard switch: components "0" door and "2" lamp (child "1" is
    // missing), states "on" and "off".
    atom_multistate_c* make_switch() {
        // The variables show which lists ran. "seen" is written by both lists of "on", so its
        // final value tells which ran last; "went" is written only by "out", so its presence
        // proves that "out" ran at all.
        servlib::storage_folder_c* definition =
            define_switch("switch", {{"0", "door"}, {"2", "lamp"}},
                          {{"on", {{"var", "seen,in"}, {"animate", "open"}, {"colmesh", "0"}}},
                           {"off", {{"animate", "close"}, {"ground", "0"}}},
                           {"default", {}}},
                          {{"on", {{"var", "seen,out"}, {"var", "went,out"}}}});
        return make(definition, "switch");
    }
    static std::string var_text(logic_unit_c& unit, const char* name) {
        logic_var_c* var = unit.vars().find(name);
        return var != nullptr && var->value() != nullptr ? var->value()->get_str().c_str() : "<none>";
    }
    static client_c* client_of(atom_c& atom) { return dynamic_cast<client_c*>(atom.client()); }
    // The changed-animation bit is a one-frame mark that the next
    // attachment update consumes; records compared byte for byte are
    // taken after it.
    static void settle(atom_multistate_c& atom) {
        atom.state_flags &= ~ATOM_STATE_ANIM_CHANGED;
        // Components can be null, since an index whose record was not found keeps its place.
        for (std::uint32_t i = 0; i < atom.component_count(); ++i)
            if (atom_c* c = atom.component(i)) c->state_flags &= ~ATOM_STATE_ANIM_CHANGED;
    }
};

TEST_F(MultistateTest, ComponentsKeepTheirIndexesAndFollowTheAtom) {
    atom_multistate_c* atom = make_switch();
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 7, 1};
    // The first argument is a mask that selects which values count: 1 the position, 2 the scale, 4
    // the angle about z. The position is read from m + 12, the translation row, here 5, 0, 7.
    atom->set_transform_parts(1 | 2, m + 12, 2.0f, 0.0f, 0.0f, 0.0f);
    // The placement is set before the start, so the components are created at the atom's position
    // and with its scale.
    atom->start(0);
    EXPECT_TRUE(worldtest::world_warned_with("Component #1 of atom switch not found"));
    // The count is the number of entries, not the highest index plus one. Two entries mean that
    // "0" and "1" are looked up: "1" is missing and stays null, and "2" is never reached.
    ASSERT_EQ(atom->component_count(), 2u);
    atom_c* door = atom->component(0);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(atom->component(1), nullptr);
    EXPECT_EQ(door->kind(), 1u);
    EXPECT_EQ(door->location(), location.get());
    EXPECT_FLOAT_EQ(door->scale(), 2.0f);
    float at[4];
    door->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 5.0f);
    EXPECT_FLOAT_EQ(at[2], 7.0f);
    EXPECT_EQ(atom->get_cursor_name(), servlib::str_c("switch"));

    // A move takes the components along with the atom's placement values.
    const float to[3] = {-3.0f, 0.0f, 4.0f};
    // This time the mask takes position and angle, so the 0.0f in the place of the scale is not
    // selected.
    atom->set_transform_parts(1 | 4, to, 0.0f, 1.5f, 0.0f, 0.0f);
    door->get_position(at);
    EXPECT_FLOAT_EQ(at[0], -3.0f);
    EXPECT_FLOAT_EQ(at[2], 4.0f);
    EXPECT_FLOAT_EQ(door->angle_z(), 1.5f);

    // The brain is the multistate one and switched to "default".
    client_c* client = client_of(*atom);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client->brains, nullptr);
    EXPECT_EQ(client->brains->type, BRAIN_MULTISTATE);
    EXPECT_EQ(atom->state(), servlib::str_c("default"));

    // Deleting the atom removes its living components.
    location->remove_atom(atom, true);
    location->flush_dead_atoms();
    EXPECT_EQ(location->atom_list_head(1), nullptr);
}

TEST_F(MultistateTest, StateSwitchesRunOutThenInAndLoadingSkipsAnimate) {
    atom_multistate_c* atom = make_switch();
    atom->start(0);
    logic_unit_c unit(nullptr, servlib::storage_name_t("switchunit"));
    // The unit is bound only after the start, so the switch to "default" ran without one.
    client_of(*atom)->bind_unit(&unit);

    struct step_s {
        const char* what;
        const char* state;
        bool loading;
        // This column and the next are compared only in rows for "on", because "off" has no "var"
        // actions.
        const char* seen;
        const char* went;
        const char* playing;
    };
    const step_s steps_table[] = {
        {"first switch, from \"default\": a state is current, so \"on\"'s out runs", "on", false, "in", "out", "open"},
        {"again to the current state: out, then in", "on", false, "in", "out", "open"},
        {"another state", "off", false, "in", "out", "close"},
        {"loading \"on\": in without animate", "on", true, "in", "out", "close"},
    };
    // "default" is current from the brain: the first switch runs "on"'s out.
    for (const step_s& s : steps_table) {
        // Both variables are removed before each step, so a value found afterwards was written by
        // this step and is not left over from the last.
        unit.vars().remove("seen");
        unit.vars().remove("went");
        atom->switch_state(s.state, s.loading);
        EXPECT_EQ(atom->state(), servlib::str_c(s.state)) << s.what;
        if (std::string(s.state) == "on") {
            // "in" is the last value written, which shows that "out" ran before "in" and not after
            // it.
            EXPECT_EQ(var_text(unit, "seen"), s.seen) << s.what;
        }
        if (std::string(s.state) == "on" && !s.loading) {
            EXPECT_EQ(var_text(unit, "went"), s.went) << s.what;
        }
        // Loading restores a state without leaving one, so "out" must not run. The animation also
        // stays "close" from the step before, because "animate" is skipped.
        if (s.loading) {
            EXPECT_EQ(var_text(unit, "went"), "<none>") << s.what;
        }
        EXPECT_EQ(playing(*atom), s.playing) << s.what;
    }

    // "ground" "0" leaves no shape; an unknown state is reported and taken.
    atom->switch_state("off", false);
    // The ground text "0" means no shape, so the pointer is null rather than a shape of radius 0.
    EXPECT_EQ(atom->ground(), nullptr);
    atom->switch_state("nowhere", false);
    EXPECT_TRUE(worldtest::world_warned_with("no such state: nowhere, atom switch"));
    EXPECT_EQ(atom->state(), servlib::str_c("nowhere"));
    EXPECT_EQ(atom->find_state_actions("on", "in")->count(), 3u);
    // A state without the asked list gives null, not an empty folder.
    EXPECT_EQ(atom->find_state_actions("off", "out"), nullptr);
    // The unit is a local and the atom outlives the test body, so the client must let go of it
    // here.
    client_of(*atom)->detach_unit();
}

TEST_F(MultistateTest, GroundTextsReplaceTheShapeAndVarNeedsAComma) {
    servlib::storage_folder_c* definition = define_switch(
        "shaper", {}, {{"round", {{"ground", "2.5"}}}, {"bare", {{"var", "novalue"}}}, {"default", {}}}, {});
    atom_multistate_c* atom = make(definition, "shaper");
    atom->start(0);
    atom->switch_state("round", false);
    ASSERT_NE(atom->ground(), nullptr);
    // A number other than "0" as ground text becomes the radius of the new shape.
    EXPECT_FLOAT_EQ(atom->ground()->get_radius(), 2.5f);
    logic_unit_c unit(nullptr, servlib::storage_name_t("shaperunit"));
    client_of(*atom)->bind_unit(&unit);
    // Without a comma there is no value to set: the action is reported by name and no variable is
    // created.
    atom->switch_state("bare", false);
    EXPECT_TRUE(worldtest::world_warned_with("Atom shaper: \"var\" action \"novalue\" has no value after a comma"));
    EXPECT_EQ(var_text(unit, "novalue"), "<none>");
    client_of(*atom)->detach_unit();
    // Without a unit nothing is set and nothing reported.
    worldtest::warnings().clear();
    atom->switch_state("bare", false);
    EXPECT_FALSE(worldtest::world_warned_with("novalue"));
}

TEST_F(MultistateTest, ComponentAnimationsByIndex) {
    servlib::storage_folder_c* definition =
        define_switch("gates", {{"0", "door"}, {"1", "lamp"}, {"2", "nothing"}}, {{"default", {}}}, {});
    atom_multistate_c* atom = make(definition, "gates");
    atom->start(0);
    // The record "nothing" does not exist. Its entry still counts, which is why the atom has 3
    // components although only two were made.
    EXPECT_TRUE(worldtest::world_warned_with("Component #2 of atom gates: no atom record \"nothing\""));
    auto* door = dynamic_cast<atom_dynamic_c*>(atom->component(0));
    auto* lamp = dynamic_cast<atom_dynamic_c*>(atom->component(1));
    ASSERT_NE(door, nullptr);
    ASSERT_NE(lamp, nullptr);

    struct case_s {
        // Either "index,animation", with an optional third part for the mode, or a bare animation
        // name that the atom plays itself.
        const char* name;
        bool result;
        const char* door_playing;
        const char* lamp_playing;
        const char* lamp_mode;
        const char* self_playing;
    };
    // "1,wave,flutter" plays "wave" on component 1 and sets its mode to "flutter", while without a
    // third part the mode is "idle". An unknown animation such as "0,nosuch" answers false and
    // leaves the door playing nothing. An empty slot, an index outside 0 to 2 and an index that is
    // no number answer false and change nothing.
    const case_s cases[] = {
        {"1,wave", true, "idle", "wave", "idle", ""},
        {"1,wave,flutter", true, "idle", "wave", "flutter", ""},
        {"0,open", true, "open", "wave", "flutter", ""},
        {"0,nosuch", false, "", "wave", "flutter", ""},
        {"2,open", false, "", "wave", "flutter", ""},
        {"3,open", false, "", "wave", "flutter", ""},
        {"-1,open", false, "", "wave", "flutter", ""},
        {"x,open", false, "", "wave", "flutter", ""},
        {"close", true, "", "wave", "flutter", "close"},
    };
    // All rows run on the same atom and build on each other: the lamp goes on with "wave" from the
    // second row while later rows address the door. Moving or adding a row changes what the
    // following ones must expect.
    for (const case_s& c : cases) {
        EXPECT_EQ(atom->play_animation(c.name, false, false), c.result) << c.name;
        EXPECT_EQ(playing(*door), c.door_playing) << c.name;
        EXPECT_EQ(playing(*lamp), c.lamp_playing) << c.name;
        EXPECT_EQ(std::string(lamp->mode.c_str()), c.lamp_mode) << c.name;
        EXPECT_EQ(playing(*atom), c.self_playing) << c.name;
    }
    EXPECT_TRUE(worldtest::world_warned_with("Atom gates: animation \"3,open\" names component \"3\"; the atom has 3"));

    // A component that is not animated plays nothing.
    door->flags &= ~ATOM_ANIMATED;
    EXPECT_FALSE(atom->play_animation("0,open", false, false));
    // The bit is put back so that the component is left as it was found.
    door->flags |= ATOM_ANIMATED;
}

TEST_F(MultistateTest, OfflineAndTheRecordRoundTrip) {
    atom_multistate_c* atom = make_switch();
    atom->start(0);
    auto* door = dynamic_cast<atom_dynamic_c*>(atom->component(0));
    ASSERT_NE(door, nullptr);
    // The mode is set by hand to a value that no default would give, so finding it in the copy
    // proves that it went through the record.
    door->mode = servlib::str_c("opened");
    // Going offline hands the client a new multistate brain, which switches
    // to "default" as it starts.
    atom->switch_state("on", false);
    atom->set_offline(true);
    EXPECT_EQ(atom->state(), servlib::str_c("default"));
    // The new brain has put the atom back to "default", so "on" is chosen once more; the record is
    // to hold a state other than the default.
    atom->switch_state("on", false);
    EXPECT_TRUE(atom->is_offline());
    EXPECT_NE(atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(client_of(*atom)->flags & CLIENT_DISABLED, 0u);
    ASSERT_NE(client_of(*atom)->brains, nullptr);
    EXPECT_EQ(client_of(*atom)->brains->type, BRAIN_MULTISTATE);

    // Both records get the same folder name "a", because the trees are compared byte for byte
    // further down.
    servlib::storage_folder_c first("a");
    settle(*atom);
    ASSERT_TRUE(atom->save(nullptr, nullptr, first, 0));
    EXPECT_EQ(first.get_str("mss"), servlib::str_c("on"));
    EXPECT_EQ(first.get_uint("nao"), 1u);
    // Component records lie in one folder under their index. The empty slot writes nothing, so "1"
    // is absent and not an empty folder.
    const servlib::storage_folder_c* msa = first.find_folder("msa");
    ASSERT_NE(msa, nullptr);
    ASSERT_NE(msa->find_folder("0"), nullptr);
    EXPECT_EQ(msa->find_folder("1"), nullptr);  // no component 1
    EXPECT_EQ(msa->find_folder("0")->get_str("dyal"), servlib::str_c("opened"));
    std::string where;
    EXPECT_TRUE(client_check_record(first, &where)) << where;

    atom_multistate_c* copy = make_switch();
    copy->start(0);
    // Bound before the load, so that the variables show which actions the load runs.
    logic_unit_c unit(nullptr, servlib::storage_name_t("copyunit"));
    client_of(*copy)->bind_unit(&unit);
    // The copy and its door take over the uids of the originals, so that the two saved records can
    // be equal.
    copy->set_uid(atom->uid());
    copy->component(0)->set_uid(atom->component(0)->uid());
    copy->load(first);
    EXPECT_TRUE(copy->is_offline());
    EXPECT_EQ(copy->state(), servlib::str_c("on"));
    EXPECT_EQ(var_text(unit, "seen"), "in");   // "in" ran, loading
    EXPECT_EQ(var_text(unit, "went"), "<none>");  // no "out"
    EXPECT_EQ(std::string(dynamic_cast<atom_dynamic_c*>(copy->component(0))->mode.c_str()), "opened");
    servlib::storage_folder_c second("a");
    settle(*copy);
    ASSERT_TRUE(copy->save(nullptr, nullptr, second, 0));
    // Saving, loading and saving again gives the same bytes, so what the record holds survives the
    // round trip.
    EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(second));
    client_of(*copy)->detach_unit();

    // Back online: enabled, visible, no "nao".
    atom->set_offline(false);
    EXPECT_FALSE(atom->is_offline());
    EXPECT_EQ(atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(client_of(*atom)->flags & CLIENT_DISABLED, 0u);
    servlib::storage_folder_c online("a");
    atom->save(nullptr, nullptr, online, 0);
    // An atom that is online leaves the entry out altogether instead of writing 0.
    EXPECT_EQ(online.find_item("nao"), nullptr);
}

TEST_F(MultistateTest, MissingStructureAndNestingCap) {
    servlib::storage_folder_c* bare = define("plain", "multistate");
    atom_multistate_c* plain = make(bare, "plain");
    plain->start(0);
    EXPECT_TRUE(worldtest::world_warned_with("Atom plain is multistate, but has no multistate structure"));
    EXPECT_EQ(plain->component_count(), 0u);
    servlib::storage_folder_c record("a");
    plain->save(nullptr, nullptr, record, 0);
    // No components, no component folder; the state is written all the same.
    EXPECT_EQ(record.find_item("msa"), nullptr);
    EXPECT_NE(record.find_item("mss"), nullptr);

    // A multistate atom that is its own component: made down to the cap.
    servlib::storage_folder_c* self = define_switch("mirror", {{"0", "mirror"}}, {{"default", {}}}, {});
    atom_multistate_c* mirror = make(self, "mirror");
    mirror->start(0);
    EXPECT_TRUE(worldtest::world_warned_with(
        "Atom mirror: multistate components nested deeper than 8; its components are not made"));
    int depth = 0;
    // Walks down through component 0. Each level is a multistate atom, which makes the cast valid,
    // and the deepest one has no component, which ends the loop. With a limit of 8 the count is 9,
    // the outermost atom included.
    for (atom_c* a = mirror; a != nullptr; a = static_cast<atom_multistate_c*>(a)->component(0)) ++depth;
    EXPECT_EQ(depth, 1 + MULTISTATE_NESTING_LIMIT);
    // Start with bit 0x200 makes nothing.
    atom_multistate_c* skipped = make(self, "mirror");
    skipped->start(0x200);
    EXPECT_EQ(skipped->component_count(), 0u);
}

TEST_F(MultistateTest, HollowLifeTimeAttachmentsAndBox) {
    servlib::storage_folder_c* main = nullptr;
    servlib::storage_folder_c* definition = define("ghost", "hollow", {}, &main);
    SetGameUiExists(true);
    struct case_s {
        float ttl;
        bool removed_after_three;
    };
    // A life time of 0 or below means no limit. Three steps are enough to use up 0.25 but not 5.
    const case_s cases[] = {{0.0f, false}, {-1.0f, false}, {0.25f, true}, {5.0f, false}};
    for (const case_s& c : cases) {
        // The folder is shared by all rows, so the old "ttl" is removed before the new one is
        // added; otherwise two entries would have the same name.
        main->remove("ttl");
        main->add(new servlib::storage_float_c("ttl", c.ttl));
        auto* ghost = keep(new atom_hollow_c(params(definition)), "ghost");
        EXPECT_EQ(ghost->kind(), ATOM_KIND_HOLLOW);
        // The constructed bit and the life time are checked before start, so both are set by the
        // constructor.
        EXPECT_NE(ghost->flags & ATOM_CONSTRUCTED, 0u);
        EXPECT_FLOAT_EQ(ghost->ttl(), c.ttl);
        ghost->start(0);
        steps(*ghost, 3);
        EXPECT_EQ((ghost->flags & ATOM_REMOVED) != 0, c.removed_after_three) << c.ttl;
    }
    SetGameUiExists(false);

    // The box is the unit cube under the matrix; the position its fourth row.
    auto* ghost = keep(new atom_hollow_c(params(definition)), "ghost2");
    const float m[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    ghost->set_transform_matrix(m);
    float box[8];
    ghost->get_bbox(box);
    // The cube reaches half a unit to each side of the origin. Scaled by 2, 4 and 1 and moved to
    // 10, 20, 30 it covers 10 ± 1, 20 ± 2 and 30 ± 0.5. The lowest corner comes first, then the
    // highest, and the last two values are 0.
    const float expected[8] = {9, 18, 29.5f, 11, 22, 30.5f, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(box[k], expected[k]) << k;
    float at[4];
    ghost->get_position(at);
    EXPECT_FLOAT_EQ(at[1], 20.0f);
    // A hollow atom answers this fixed cursor name, not its own name as the multistate atom does.
    EXPECT_EQ(ghost->get_cursor_name(), servlib::str_c("nopath"));
}

TEST_F(MultistateTest, HollowAttachmentsRunNearTheHeroOrWhereTheLocationAsks) {
    counting_attachment::scope_c kind;
    servlib::storage_folder_c* definition = define("marker", "hollow");
    counting_attachment::add_tagged_point(*definition, "top");
    auto* marker = keep(new atom_hollow_c(params(definition)), "marker");
    // The "attachments" folder looked up here was created by add_tagged_point, so the point has to
    // be added first.
    marker->build_attach_points(*definition->find_folder("attachments"));
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 100, 1};
    marker->set_transform_matrix(m);
    marker->start(0);
    EXPECT_NE(marker->state_flags & ATOM_REASON_ATTACH_POINTS, 0u);
    struct case_s {
        float hero_x;
        std::uint32_t location_flags;
        bool runs;
    };
    // The marker stands at x 100 and z 100, and the hero has the same z, so the distance is the
    // difference in x. 139.9 gives 39.9 and runs; 140 and 60 both give 40 and do not, so the limit
    // itself is outside. At 500 the hero is 400 away, and only the arena and the all-attachments
    // flags still let the update run.
    const case_s cases[] = {
        {139.9f, 0, true},  {140.0f, 0, false}, {60.0f, 0, false}, {100.0f, 0, true},
        {500.0f, LOCATION_ARENA, true}, {500.0f, LOCATION_ALL_ATTACHMENTS, true}, {500.0f, LOCATION_OWN_BIAS, false},
    };
    for (const case_s& c : cases) {
        core->hero_spot[0] = c.hero_x;
        core->hero_spot[1] = 0.0f;
        core->hero_spot[2] = 100.0f;
        location->flags = c.location_flags;
        counting_attachment::seen().updates = 0;
        // A pointer that is not null is put in first, so a null found after the update was passed
        // by the update. Where nothing runs the mark stays, which is why it is checked only for
        // rows that run.
        counting_attachment::seen().model = &kind;
        marker->takt(0.1f, true);
        EXPECT_EQ(counting_attachment::seen().updates, c.runs ? 1 : 0) << c.hero_x << " " << c.location_flags;
        if (c.runs) {
            EXPECT_EQ(counting_attachment::seen().model, nullptr);
        }
    }
    // The location belongs to the fixture, so the flags of the last row are taken back before it
    // is torn down.
    location->flags = 0;
}

}  // namespace multistate_test
