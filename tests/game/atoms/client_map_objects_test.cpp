// The map objects' clients: an army engaged by the hero and saved while
// engaged, interaction tracking under the hero's interaction bits, the
// box's collision suspension with its "cafl" save, and the labels castles,
// characters and multistate objects take from their units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/atom_npc.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using worldtest::test_atom_c;
using worldtest::tree_bytes;

constexpr float kMapTestPi = 3.14159265358979323846f;

// Common ground for the map object tests. Its add() takes the kind and the client class
// separately, so a test can also pair a kind with a class that does not belong to it.
class MapObjectClientTest : public clienttest::map_client_test_c {
protected:
    // An atom of the kind on the map with a client of class C at (x, z).
    template <class C>
    C* add(std::uint32_t kind, std::uint32_t uid, float x, float z) {
        C* c = clienttest::add_client<C>(*map, *definition, kind, uid);
        atom_c* atom = c->atom;
        // The transform takes x, height, z, so the z argument goes into the third place.
        const float at[3] = {x, 0.0f, z};
        atom->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
        // The client has its own position beside the atom's transform. Both are written so that
        // distances and angles taken from either agree.
        c->position[0] = x;
        c->position[2] = z;
        return c;
    }

    // In these tests 3 is an army, 4 a box, 5 a castle, 6 a character and 7 a multistate object.
    worldtest::test_kind_scope_c kinds{{3, 4, 5, 6, 7}};
};

TEST_F(MapObjectClientTest, EngagedArmyFacesTheHeroAndSavesItsOldMotion) {
    auto* army = add<client_army_c>(3, 1, 10.0f, 10.0f);
    army->set_angle(-kMapTestPi / 2.0f, true);
    // A segment of length 3 gives the army a motion under way, which the engagement has to
    // interrupt and the release has to bring back.
    army->start_segment(-kMapTestPi / 2.0f, 3.0f, nullptr, false, false);
    servlib::storage_folder_c before("c");
    ASSERT_TRUE(army->save(nullptr, nullptr, before, 1));

    core->hero_spot[0] = 10.0f;
    core->hero_spot[2] = 14.0f;  // straight along +z: angle pi
    // Engaging stores the current motion in saved_motion, stops the army and starts a turn towards
    // the hero spot, which therefore must be set beforehand.
    army->engage();
    EXPECT_TRUE(army->engaged());
    EXPECT_FLOAT_EQ(army->speed, 0.0f);
    EXPECT_NE(army->flags & CLIENT_TURNING, 0u);
    EXPECT_FLOAT_EQ(army->target_angle, kMapTestPi);
    // Just the size of the turn speed is checked, so a turn to either side passes.
    EXPECT_FLOAT_EQ(std::fabs(army->turn_speed), 8.3f);
    // A second engagement keeps the stopped state.
    army->engage();
    // engage() stores the motion it finds, and the second call finds a standing army, so the
    // stored speed is now 0. The test puts 2 back by hand to go on as after a single engagement.
    EXPECT_FLOAT_EQ(army->saved_motion->speed, 0.0f);
    army->saved_motion->speed = 2.0f;  // as the first engagement kept it

    // The save holds the motion before the engagement; the army stays engaged.
    servlib::storage_folder_c engaged("c");
    ASSERT_TRUE(army->save(nullptr, nullptr, engaged, 1));
    std::string where;
    EXPECT_TRUE(client_check_record(engaged, &where)) << where;
    // Speed and distance come from the stored motion (2 and 3), not from the standing army. The
    // default -1 makes a missing entry fail.
    EXPECT_FLOAT_EQ(engaged.get_float("amsp", -1.0f), 2.0f);
    EXPECT_FLOAT_EQ(engaged.get_float("amds", -1.0f), 3.0f);
    // Saving must not disturb the live army: it still stands and is still turning after the record
    // is written.
    EXPECT_FLOAT_EQ(army->speed, 0.0f);
    EXPECT_NE(army->flags & CLIENT_TURNING, 0u);

    // Releasing copies speed, distance and target angle back, so the army resumes its old heading
    // of -pi/2 instead of facing the hero.
    army->release();
    EXPECT_FALSE(army->engaged());
    EXPECT_FLOAT_EQ(army->speed, 2.0f);
    EXPECT_FLOAT_EQ(army->distance, 3.0f);
    EXPECT_FLOAT_EQ(army->target_angle, -kMapTestPi / 2.0f);
    army->release();  // nothing to release
    // With no stored motion left, the second release must leave the running motion alone.
    EXPECT_FLOAT_EQ(army->speed, 2.0f);
}

TEST_F(MapObjectClientTest, ArmiesStopTrackingWhileTheHeroIsBusyCharactersDoNot) {
    auto* army = add<client_army_c>(3, 1, 10.0f, 10.0f);
    auto* npc = add<client_npc_c>(6, 2, 10.5f, 10.0f);
    // The two clients are linked as neighbours by hand, since contacts are collected by walking
    // this list. They stand 0.5 apart.
    army->next = npc;
    npc->prev = army;
    army->flags |= CLIENT_INTERACT_ALWAYS;
    npc->flags |= CLIENT_INTERACT_ALWAYS;
    // Each bit must switch the mode on by itself, so they are tried one at a time and cleared at
    // the end of the round.
    for (std::uint32_t bit : {0x20000u, 0x4000000u, 0x8000000u, 0x100u}) {
        core->flags |= bit;
        EXPECT_TRUE(hero_interaction_mode());
        army->update(0.1f);
        npc->update(0.1f);
        EXPECT_TRUE(army->contact_records().empty()) << bit;
        // The character keeps exactly one record through all four rounds: repeated updates do not
        // add the same neighbour again.
        EXPECT_EQ(npc->contact_records().size(), 1u) << bit;
        core->flags &= ~bit;
    }
    EXPECT_FALSE(hero_interaction_mode());
    army->update(0.1f);
    // With the bits cleared the army finds its neighbour at the same distance, which proves that
    // the mode, and not the range, kept its list empty before.
    EXPECT_EQ(army->contact_records().size(), 1u);
    army->next = npc->prev = nullptr;
}

TEST_F(MapObjectClientTest, BoxCollisionSuspensionAndItsSave) {
    // The setting goes into the definition before the box is made, because the flag is already
    // expected right after add().
    definition->find_folder("main")->add(new servlib::storage_int_c("selfdestruct", 1));
    auto* box = add<client_box_c>(4, 1, 5.0f, 5.0f);
    EXPECT_NE(box->flags & CLIENT_BOX_SELF_DESTRUCT, 0u);
    ASSERT_NE(box->atom->flags & COLSHAPE_REGISTERED, 0u);

    box->set_collision_active(false);
    // Suspending drops both the active and the registered bit, so the box is out of the collision
    // field and not merely ignored there.
    EXPECT_EQ(box->atom->flags & (COLSHAPE_ACTIVE | COLSHAPE_REGISTERED), 0u);
    EXPECT_NE(box->flags & CLIENT_DISABLED, 0u);
    servlib::storage_folder_c off("c");
    ASSERT_TRUE(box->save(nullptr, nullptr, off, 1));
    // The suspended record is 0x4a. With collisions on it is 0x22: 0x2 stays, while 0x20 takes the
    // place of 0x8 and 0x40.
    EXPECT_EQ(off.get_uint("cafl"), 0x2u | 0x8u | 0x40u);

    // A fresh box loading the suspended state stays out of the field and
    // comes back in when collisions return.
    auto* copy = add<client_box_c>(4, 2, 5.0f, 5.0f);
    copy->load(off);
    // The copy was registered when it was added, so loading has to take it out of the field, not
    // just set a flag.
    EXPECT_EQ(copy->atom->flags & (COLSHAPE_ACTIVE | COLSHAPE_REGISTERED), 0u);
    EXPECT_NE(copy->flags & CLIENT_DISABLED, 0u);
    servlib::storage_folder_c again("c");
    ASSERT_TRUE(copy->save(nullptr, nullptr, again, 1));
    // Saving the loaded copy must give the same flags, so a suspended box survives repeated saving
    // and loading.
    EXPECT_EQ(again.get_uint("cafl"), off.get_uint("cafl"));
    copy->set_collision_active(true);
    EXPECT_NE(copy->atom->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_EQ(copy->flags & CLIENT_DISABLED, 0u);

    box->set_collision_active(true);
    servlib::storage_folder_c on("c");
    ASSERT_TRUE(box->save(nullptr, nullptr, on, 1));
    EXPECT_EQ(on.get_uint("cafl"), 0x2u | 0x20u);

    // A castle has no self-destruct.
    auto* castle = add<client_castle_c>(5, 3, 20.0f, 20.0f);
    // The castle is built from the same definition, which still holds the self-destruct entry, so
    // the difference lies in the client class.
    EXPECT_EQ(castle->flags & CLIENT_BOX_SELF_DESTRUCT, 0u);
}

// The wrong class where a kind is required ends the program; here the unwind
// hook turns that end into an exception naming the conversion.
TEST_F(MapObjectClientTest, AUnitToldToRemoveItselfTakesItsMapObjectAlong) {
    // The unit is told to remove itself twice: once on an ordinary map and once while the map is
    // being destroyed. Each round has its own uid, unit and army.
    for (const bool destroying : {false, true}) {
        const std::uint32_t uid = destroying ? 2 : 1;
        auto* army = add<client_army_c>(3, uid, 10.0f, 10.0f);
        logic_unit_c* bound = clienttest::add_map_unit(session->registry, destroying ? "gone2" : "gone1", "fieldmap", uid);
        army->bind_unit(bound);
        // The flag is raised after binding, so just the handling of the removal message sees it.
        if (destroying) map->flags |= LOCATION_DESTROYING;
        msg_inpool_c message(MSG_REMOVING, MSG_TO_TARGET);
        message.set_target(bound);
        bound->receive_message(message);
        // The unit is marked removed in both rounds; the location's state decides only about the
        // atom.
        EXPECT_NE(bound->flags() & logic_unit_c::kRemoved, 0u) << destroying;
        atom_c* found = map->find_atom(uid);
        // Removed atoms can stay on the map until they are flushed, so an atom that is still found
        // but marked removed counts as gone.
        const bool gone = found == nullptr || (found->flags & ATOM_REMOVED) != 0;
        EXPECT_EQ(gone, !destroying) << "a location being destroyed keeps its atoms for itself";
        // The flag is lowered before the round ends so that it does not reach the fixture's
        // teardown.
        map->flags &= ~LOCATION_DESTROYING;
    }
}

// Each expression runs into a conversion whose object has the wrong class. The unwinding lets the
// test go on with the same objects after each one.
TEST_F(MapObjectClientTest, WrongClassesAreTheFatalConversion) {
    using fataltest::expect_fatal;
    // The client class and the atom's kind are crossed on purpose: kind 4 is a box and kind 3 an
    // army.
    auto* army_on_box = add<client_army_c>(4, 1, 10.0f, 10.0f);
    auto* npc_on_army = add<client_npc_c>(3, 2, 20.0f, 20.0f);
    auto* hero = add<client_hero_c>(3, 3, 30.0f, 30.0f);
    auto* walker = add<client_npc_c>(6, 4, 40.0f, 40.0f);
    // A placeholder holding a stored record instead of a live client; it must not be met while
    // neighbours are walked.
    client_anabiosis_c stored(std::make_unique<servlib::storage_folder_c>("c"));
    worldtest::test_location_c plain_location;

    expect_fatal("army client on a box", [&] { army_on_box->update(0.1f); });
    expect_fatal("character client on an army", [&] { npc_on_army->update(0.1f); });
    walker->next = &stored;
    expect_fatal("a placeholder among live clients", [&] { walker->collect_contacts(client_contact_buffer()); });
    // The placeholder is a local object, so it is unlinked before it can go out of scope.
    walker->next = nullptr;
    expect_fatal("a walking client in a location that is no map", [&] { walker->register_with_location(&plain_location); });
    hero->boat_hook.set_target(walker);
    expect_fatal("a boat hook on another class", [&] { hero->get_boat(); });
    // The hook is emptied again so that later use of the hero does not run into the same fatal
    // conversion.
    hero->boat_hook.clear();
}

// Sets a text variable of the unit (made when missing).
void map_label_set_var(logic_unit_c* unit, const char* name, const char16_t* text) {
    if (unit->vars().find(name) == nullptr)
        unit->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0u));
    // The variable is looked up again after the possible insertion, so new and existing variables
    // take the same path.
    unit->vars().find(name)->set_wstr(unit, servlib::storage_wstr_t(text));
}

// The unit's "bmd" record ("h", "e", "l", "p") or null.
const servlib::storage_folder_c* map_label_record(const logic_unit_c* unit) {
    // The record lies in a folder held by the ".temp" variable. The cast is unchecked and relies
    // on that variable holding a folder whenever it has a value.
    const logic_var_c* temp = unit->vars().find(".temp");
    return temp != nullptr && temp->value() != nullptr
               ? static_cast<const servlib::storage_folder_c*>(temp->value())->find_folder("bmd")
               : nullptr;
}

std::u16string map_label_text_of(const logic_unit_c* unit, const char* key) {
    const servlib::storage_folder_c* bmd = map_label_record(unit);
    // A missing record gets its own marker, because an empty label is a valid result and the two
    // must stay distinguishable.
    if (bmd == nullptr) return u"<no record>";
    const servlib::storage_wstr_t text = bmd->get_wstr(key);
    return std::u16string(text.c_str(), text.length());
}

class MapLabelTest : public MapObjectClientTest {
protected:
    void SetUp() override {
        MapObjectClientTest::SetUp();
        // Icon 5 is listed before any unit binds, since labels are written at binding and just for
        // listed icons.
        game_config().config_table().add_block(u"mapicons")->add_par(u"5", u"x");
    }
    void TearDown() override {
        // The table is shared, so the icon list is emptied before the base fixture is taken down.
        game_config().config_table().clear();
        MapObjectClientTest::TearDown();
    }
    // A unit of the map object (kind, uid) that the big map lists (icon 5).
    logic_unit_c* unit_for(std::uint32_t uid) {
        logic_unit_c* unit = clienttest::add_map_unit(session->registry, ("u" + std::to_string(uid)).c_str(),
                                                      "fieldmap", uid);
        unit->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("mapicon"), 0u));
        // 5 matches the entry made in SetUp(); a test that wants an unlisted icon overwrites it.
        unit->vars().find("mapicon")->set_int(unit, 5);
        return unit;
    }
};

// A castle labels itself when its unit binds: by the infobox hint and its
// kind code, or by the unit's name; an earlier record keeps its other texts.
TEST_F(MapLabelTest, CastlesLabelThemselvesWhenTheirUnitBinds) {
    struct case_s {
        const char* what;
        const char16_t* infobox;  // null: no infobox
        const char16_t* name;     // null: no "name" variable
        bool earlier_record;
        const char16_t* label;  // the record's extra text; null: no record
    };
    // A label is a text followed by the castle's code F: "<label=keep>" gives "<label=keep>F",
    // while the name "Northgard" wins over the infobox and gives "NorthgardF". With neither, the
    // record exists but its label is empty.
    const case_s cases[] = {
        {"infobox hint and code", u"<label=keep>", nullptr, false, u"<label=keep>F"},
        {"an empty name is no name", u"<label=keep>", u"", false, u"<label=keep>F"},
        {"a named castle goes the ordinary way", u"<label=keep>", u"Northgard", false, u"NorthgardF"},
        {"no infobox: the ordinary way, from the name", nullptr, u"Northgard", false, u"NorthgardF"},
        {"nothing to show: an empty label", nullptr, nullptr, false, u""},
        {"the portal texts stay", u"<label=keep>", nullptr, true, u"<label=keep>F"},
    };
    std::uint32_t uid = 10;
    for (const case_s& k : cases) {
        // The uid is raised before use, so the cases run on 11 to 16 and castles from earlier
        // rounds cannot be bound by mistake.
        auto* castle = add<client_castle_c>(5, ++uid, 20.0f, 20.0f);
        if (k.infobox != nullptr) castle->atom->infobox_new(servlib::wstr_c(k.infobox), servlib::wstr_c(u""));
        logic_unit_c* unit = unit_for(uid);
        if (k.name != nullptr) map_label_set_var(unit, "name", k.name);
        // An earlier record is written before binding; the castle may then replace "e" but must
        // leave "h", "l" and "p" as they are.
        if (k.earlier_record) unit->set_map_icon(nullptr, u"<label=cave>", u"", "cave1", "north");
        ASSERT_TRUE(castle->attach_logic_unit(map.get())) << k.what;
        EXPECT_EQ(map_label_text_of(unit, "e"), k.label) << k.what;
        EXPECT_EQ(map_label_text_of(unit, "h"), k.earlier_record ? u"<label=cave>" : u"") << k.what;
        if (k.earlier_record) {
            EXPECT_EQ(std::string(map_label_record(unit)->get_str("l").c_str()), "cave1");
            EXPECT_EQ(std::string(map_label_record(unit)->get_str("p").c_str()), "north");
        }
    }
}

// The big map shows the label through the infobox composition: the kind
// code is split off and "<actor>" answered, even with the object gone.
TEST_F(MapLabelTest, TheBigMapComposesTheLabel) {
    auto* castle = add<client_castle_c>(5, 30, 20.0f, 20.0f);
    // The stored label is this hint with F appended. For display the F is cut off and the tag,
    // having no actor, becomes "[actor not defined]".
    castle->atom->infobox_new(servlib::wstr_c(u"<actor>'s keep"), servlib::wstr_c(u""));
    logic_unit_c* unit = unit_for(30);
    ASSERT_TRUE(castle->attach_logic_unit(map.get()));
    std::unique_ptr<map_icon_record_s> shown = unit->map_icon_record();
    ASSERT_NE(shown, nullptr);
    // The composed text appears in h, and e is empty because its content has been used up.
    EXPECT_EQ(shown->h, u"[actor not defined]'s keep");
    EXPECT_EQ(shown->e, u"");
    map->remove_atom(castle->atom, true);
    // The unit composes the text again from what it stored at binding, so the removed castle is
    // not needed.
    shown = unit->map_icon_record();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->h, u"[actor not defined]'s keep");
}

// Characters shown as map icons and multistate objects take their texts
// from the unit's "hint" and "msg"; other characters are left alone.
TEST_F(MapLabelTest, CharactersAndMultistateObjectsTakeTheirTextsFromTheUnit) {
    struct case_s {
        const char* what;
        std::uint32_t kind;
        bool map_icon;
        const char16_t* hint;  // null: no variable
        const char16_t* msg;
        const char16_t* infobox_hint;  // the atom's afterwards; null: no infobox
        const char16_t* infobox_msgbox;
        const char16_t* label;  // null: no record
    };
    // Texts are wrapped as "<label=...>" in the infobox, and a non-empty hint also gets its kind
    // code in the label: G for characters, H for multistate objects. A message alone leaves the
    // label empty without a code, and two empty texts make no infobox but still an empty record.
    const case_s cases[] = {
        {"map-icon character", 6, true, u"npc_h", u"npc_m", u"<label=npc_h>", u"<label=npc_m>", u"<label=npc_h>G"},
        {"character in sight", 6, false, u"npc_h", u"npc_m", nullptr, nullptr, nullptr},
        {"multistate, hint only", 7, false, u"gate_h", nullptr, u"<label=gate_h>", u"", u"<label=gate_h>H"},
        {"multistate, message only", 7, false, nullptr, u"gate_m", u"", u"<label=gate_m>", u""},
        {"multistate, empty texts", 7, false, u"", u"", nullptr, nullptr, u""},
    };
    std::uint32_t uid = 40;
    for (const case_s& k : cases) {
        client_c* client = k.kind == 6 ? static_cast<client_c*>(add<client_npc_c>(6, ++uid, 20.0f, 20.0f))
                                       : static_cast<client_c*>(add<client_multistate_c>(7, ++uid, 20.0f, 20.0f));
        // The flag has to be set before attaching, because the texts are taken over at that
        // moment.
        if (k.map_icon) client->atom->flags |= ATOM_NPC_MAP_ICON;
        logic_unit_c* unit = unit_for(uid);
        if (k.hint != nullptr) map_label_set_var(unit, "hint", k.hint);
        if (k.msg != nullptr) map_label_set_var(unit, "msg", k.msg);
        ASSERT_TRUE(client->attach_logic_unit(map.get())) << k.what;
        atom_infobox_s* box = client->atom->has_infobox() ? client->atom->get_infobox() : nullptr;
        // The presence of the infobox is checked first; its texts are compared just when both
        // sides have one.
        EXPECT_EQ(box != nullptr, k.infobox_hint != nullptr) << k.what;
        if (box != nullptr && k.infobox_hint != nullptr) {
            EXPECT_EQ(std::u16string(box->hint.c_str(), box->hint.length()), k.infobox_hint) << k.what;
            EXPECT_EQ(std::u16string(box->msgbox.c_str(), box->msgbox.length()), k.infobox_msgbox) << k.what;
        }
        EXPECT_EQ(map_label_text_of(unit, "e"), k.label != nullptr ? k.label : u"<no record>") << k.what;
    }
}

// A label is written only where the big map lists the object's icon, and
// only for a unit bound to a map object.
TEST_F(MapLabelTest, UnlistedIconsAndUnboundUnitsWriteNothing) {
    auto* castle = add<client_castle_c>(5, 60, 20.0f, 20.0f);
    castle->atom->infobox_new(servlib::wstr_c(u"<label=keep>"), servlib::wstr_c(u""));
    logic_unit_c* unit = unit_for(60);
    // The configuration lists icon 5 alone, so 3 is not shown on the big map and binding must
    // leave no record.
    unit->vars().find("mapicon")->set_int(unit, 3);
    ASSERT_TRUE(castle->attach_logic_unit(map.get()));
    EXPECT_EQ(map_label_record(unit), nullptr);
    // No atom was added for uid 61, so this unit names a map object that does not exist.
    logic_unit_c* loose = unit_for(61);
    const std::u16string sources[] = {u"<label=x>", u"F"};
    loose->make_map_label(sources);
    // Both calls must return without an atom to work on and without leaving a record behind.
    loose->refresh_atom_texts();
    EXPECT_EQ(map_label_record(loose), nullptr);
}

}  // namespace

namespace {

// Binding copies the definition's variables into the unit, but just for an army and just while the
// game interface exists.
TEST_F(MapObjectClientTest, AnArmyHandsItsDefinitionsTextsToTheUnitItStandsFor) {
    auto* vars = new servlib::storage_folder_c("vars");
    vars->add(new servlib::storage_str_c("greeting", servlib::str_c("hail")));
    vars->add(new servlib::storage_str_c("mood", servlib::str_c("grim")));
    definition->add(vars);
    // Whether the interface exists is program-wide state, so it is remembered here and put back
    // after the cases.
    const bool ui_before = GameUiExists();
    if (!core->ui) core->ui = std::make_unique<game_ui_port_c>();
    struct {
        const char* name;
        std::uint32_t kind;
        bool ui;
        bool imported;
    } cases[] = {
        {"army", 3, true, true},
        {"npc", 6, true, false},
        {"headless", 3, false, false},
    };
    std::uint32_t uid = 20;
    for (const auto& c : cases) {
        SetGameUiExists(c.ui);
        logic_unit_c* unit = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(c.name)));
        unit->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t("mood"), 0u), "mood");
        // The unit already has a "mood", so the import is tested both ways: "greeting" is added
        // and "calm" is overwritten by "grim".
        unit->vars().find("mood")->set_str(unit, "calm");
        // The same base client class is used for each kind, so the atom's kind decides about the
        // import.
        auto* client = clienttest::add_client<client_c>(*map, *definition, c.kind, ++uid);
        client->bind_unit(unit);
        const logic_var_c* greeting = unit->vars().find("greeting");
        EXPECT_EQ(greeting != nullptr, c.imported) << c.name;
        EXPECT_EQ(std::string(unit->vars().find("mood")->get_str_value().c_str()), c.imported ? "grim" : "calm")
            << c.name;
        if (greeting != nullptr) {
            EXPECT_EQ(std::string(greeting->get_str_value().c_str()), "hail");
        }
        // The unit is released before the next round binds another client.
        client->detach_unit();
    }
    SetGameUiExists(ui_before);
    // A definition without its own variables has none to give.
    definition->remove("vars");
    auto* plain = clienttest::add_client<client_c>(*map, *definition, 3, 40);
    EXPECT_EQ(plain->atom->get_definition_vars(), nullptr);
}

}  // namespace
