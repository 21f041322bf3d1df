// EMBRYO_SWITCH, AGGRESSIVE, ASSORT and FLUSH_EMBRYO over real clients on a
// real map, the embryo world and the session data as the logic server
// holds them (doubles that record what they are asked).
#include "game/actions/embryo_actions.h"

#include "game/actions/actions_install.h"
#include "game/actions/army_actions.h"
#include "game/actions/world_action_port.h"
#include "game/core/module_config.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/logic/actor.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_server.h"

#include "tests/game/atoms/client_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An atom that notes each switch asked of it.
class embryo_switch_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    bool set_offline(bool off) override {
        // The flag is noted and nothing else changes, because the base class is not called. True
        // in the list means switched off, so {true, false} reads as "off, then on".
        switches.push_back(off);
        return true;
    }
    std::vector<bool> switches;
};

// Records by name; boxes hand out (mode bit 1), armies do not.
class embryo_world_double_c final : public embryo_world_if_c {
public:
    struct record_s : embryo_world_record_s {
        bool box = true;
    };
    void clear() override { records.clear(); }
    // The pointer goes straight into the map. Map nodes stay put when other names are added, so it
    // holds until clear().
    embryo_world_record_s* find(const char* name) override {
        const auto found = records.find(name);
        return found != records.end() ? &found->second : nullptr;
    }
    std::uint32_t free_embryo_id() const override { return 1; }
    embryo_world_record_s* add_box_record(const char*, std::uint32_t, std::uint32_t,
                                          const servlib::storage_folder_c&) override {
        return nullptr;
    }
    // Boxes take mode bit 1, armies bit 2.
    bool can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) override {
        // The cast holds because add() is where records come from, and it makes record_s. With
        // flags 1 a box passes and an army is refused; with flags 2 it is the other way round.
        return (flags & (static_cast<const record_s&>(record).box ? 1u : 2u)) != 0;
    }
    bool flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) override {
        // One line of text per flush, such as "bay.chest to hero N" or "bay.army to guard N", N
        // being the flags in decimal. A null unit stands for the hero.
        flushed.push_back(std::string(record.name.c_str()) +
                          (unit == nullptr ? std::string(" to hero ") : " to " + std::string(unit->name().c_str()) + " ") +
                          std::to_string(flags));
        return true;
    }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s&, const char*) override { return {}; }
    // Notes the name and leaves gauid alone, so a record without an object still has uid 0 after
    // its generation was asked for.
    void generate_now(embryo_world_record_s& record) override { generated.emplace_back(record.name.c_str()); }
    void update_assortment(embryo_world_record_s& record, logic_unit_c* unit) override {
        // The shop name and flags are copied as they stand during the call, e.g. "fieldmap.fort
        // smith/3 lord", with "-" for a null unit. The record is not changed here, so a shop name
        // found empty afterwards was emptied by the code under test.
        restocked.push_back(std::string(record.name.c_str()) + " " + record.shop_name.c_str() + "/" +
                            std::to_string(record.refresh_flags) + " " + (unit != nullptr ? unit->name().c_str() : "-"));
    }
    // A name already present gives back the same record with its flags, uid and shop intact; name
    // and box are set again. Tests that reuse a name must reset the rest themselves.
    record_s& add(const char* name, bool box = true) {
        record_s& r = records[name];
        r.name = name;
        r.box = box;
        return r;
    }
    std::map<std::string, record_s> records;
    std::vector<std::string> flushed;
    std::vector<std::string> generated;
    std::vector<std::string> restocked;
};
embryo_world_double_c* g_embryo_world = nullptr;

// Keeps the requests in three lists, one for atoms, one for boats and one for units, so a test can
// tell which route a target took as well as what was asked.
class embryo_session_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    void record_switch(const char* location, std::uint32_t uid, std::uint32_t value) override {
        // Written as "location.uid=value", where value 1 means off: "*cove.7" switched off becomes
        // "cove.7=1".
        atoms.push_back(std::string(location) + "." + std::to_string(uid) + "=" + std::to_string(value));
    }
    void record_unit_switch(const char* id, bool off) override { units.push_back(std::string(id) + (off ? "=off" : "=on")); }
    void switch_boat(const char* location, std::uint32_t uid, bool off) override {
        boats.push_back(std::string(location) + "." + std::to_string(uid) + (off ? "=off" : "=on"));
    }
    std::vector<std::string> atoms;
    std::vector<std::string> boats;
    std::vector<std::string> units;
};

// Supplies the units, the actors and the current location that the actions look up. The location
// is borrowed from the fixture's map, while the registry and the actor list live here.
class embryo_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    // The name is fixed while a location is set, so targets beginning "fieldmap." are in view and
    // names such as "cove.7" lie elsewhere.
    const char* current_location_name() const override { return current != nullptr ? "fieldmap" : nullptr; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    lu_storage_c registry;
    game_location_c* current = nullptr;
    actor_list_c actor_list;
};

class embryo_recording_ui_c final : public game_ui_port_c {
public:
    void announce_rucksack_changed() override { ++rucksack_notices; }
    int rucksack_notices = 0;
};

// Starts a logic server with the recording doubles behind it, on top of the map and client
// fixture. Tests run an action and then read what the doubles or the atoms noted.
class EmbryoActionsTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        // The core takes ownership through reset(); the raw pointers kept in the fixture are
        // borrowed and must not be deleted.
        embryo_session = new embryo_session_c();
        core->session.reset(embryo_session);
        embryo_session->current = map.get();
        ui = new embryo_recording_ui_c();
        core->ui.reset(ui);
        SetGameUiExists(true);
        actions_install();
        // Both factories have to be in place before start_server(), because the pointers fetched
        // after it are cast to the double types without a check.
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<embryo_session_data_c>(); });
        ModuleLogicServer_c::set_embryo_world_factory([]() -> std::unique_ptr<embryo_world_if_c> {
            auto made = std::make_unique<embryo_world_double_c>();
            g_embryo_world = made.get();
            return made;
        });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        data = static_cast<embryo_session_data_c*>(ModuleLogicServer_c::instance()->session_data());
        world = static_cast<embryo_world_double_c*>(ModuleLogicServer_c::instance()->embryo_world());
    }
    void TearDown() override {
        // The factories are static settings of the server class and would carry over into later
        // tests, so they are cleared before the base fixture is torn down.
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        g_embryo_world = nullptr;
        set_action_world_port(nullptr);
        SetGameUiExists(false);
        map_client_test_c::TearDown();
    }
    // An atom of the map noting its switches, with a bound unit when asked.
    embryo_switch_atom_c* add_object(std::uint32_t uid, const char* unit_name = nullptr, bool active = true,
                                     std::uint32_t kind = 3) {
        atom_create_params_s p;
        p.location = map.get();
        p.uid = uid;
        p.definition = definition.get();
        auto* atom = new embryo_switch_atom_c(p, kind);
        map->add_atom(atom, nullptr);
        // An atom without a unit name gets no client, and the active argument then has no effect.
        if (unit_name != nullptr) {
            auto client = std::make_unique<client_c>(atom);
            // The plain pointer is taken before the move, since the unique_ptr is empty once the
            // atom has the client.
            client_c* c = client.get();
            atom->set_client(std::move(client));
            logic_unit_c* unit = clienttest::add_map_unit(embryo_session->registry, unit_name, "fieldmap", uid);
            c->bind_unit(unit);
            // This flag is what separates "guard" from "sleeper": an active unit's atom is
            // switched at once, while a switch of an inactive unit is recorded in the session
            // data.
            if (active) unit->set_flags(unit->flags() | logic_unit_c::kAlwaysActive);
        }
        return atom;
    }
    template <class A>
    static void run(A& action) {
        // The parameters stay at their defaults, so no acting unit is named. An action that needs
        // one has to be executed by hand, as the CHANGE_ARMY test does.
        la_execute_params_s params;
        action.execute(params);
    }
    // The first character of the target picks the route: "$" a unit by id, "*" an atom by location
    // and uid, "^" a boat by location and uid. Without such a prefix the text names an embryo
    // record.
    static void switch_target(const char* emb, bool off) {
        logic_action_embryo_switch_c action;
        action.emb = emb;
        action.ofl = off;
        run(action);
    }

    embryo_session_c* embryo_session = nullptr;
    embryo_recording_ui_c* ui = nullptr;
    embryo_session_data_c* data = nullptr;
    embryo_world_double_c* world = nullptr;
};

// Covers the "$" and "*" routes and "^" for a location elsewhere. What can be reached now is
// switched now; a unit that is inactive or unknown, or a location out of view, leaves a record in
// the session data.
TEST_F(EmbryoActionsTest, SwitchingUnitsAtomsAndLocationsElsewhere) {
    embryo_switch_atom_c* guard = add_object(11, "guard");
    embryo_switch_atom_c* inactive = add_object(12, "sleeper", false);
    embryo_switch_atom_c* loose = add_object(13);

    switch_target("$guard", true);
    switch_target("$guard", false);
    EXPECT_EQ(guard->switches, (std::vector<bool>{true, false})) << "active, bound: at once";
    switch_target("$sleeper", true);
    // No unit of this id exists in the registry, yet the switch is still recorded under the id.
    switch_target("$nobody", false);
    EXPECT_TRUE(inactive->switches.empty());
    EXPECT_EQ(data->units, (std::vector<std::string>{"sleeper=off", "nobody=on"})) << "recorded for later";

    switch_target("*fieldmap.13", true);
    switch_target("*fieldmap.99", true);
    EXPECT_EQ(loose->switches, std::vector<bool>{true}) << "an atom of the current location; a missing uid: nothing";
    EXPECT_TRUE(data->atoms.empty());

    struct Case {
        const char* emb;
        bool off;
        const char* recorded;
    };
    // A uid that does not read as a plain number becomes 0: "x7", "-3", an empty uid and a target
    // without a dot all end as "cove.0". A "^" target elsewhere goes to the same list as "*".
    for (const Case& c : {Case{"*cove.7", true, "cove.7=1"}, Case{"^cove.8", false, "cove.8=0"},
                          Case{"*cove.x7", true, "cove.0=1"}, Case{"*cove", false, "cove.0=0"},
                          Case{"*cove.", true, "cove.0=1"}, Case{"*cove.-3", true, "cove.0=1"}}) {
        data->atoms.clear();
        switch_target(c.emb, c.off);
        EXPECT_EQ(data->atoms, std::vector<std::string>{c.recorded}) << c.emb;
    }

    // Nothing with an empty target or without the game UI.
    data->atoms.clear();
    switch_target("", true);
    SetGameUiExists(false);
    switch_target("*cove.7", true);
    switch_target("$guard", true);
    SetGameUiExists(true);
    EXPECT_TRUE(data->atoms.empty());
    // Still the two switches from the start of the test, so the "$guard" request made without the
    // game UI did not reach the atom.
    EXPECT_EQ(guard->switches.size(), 2u);
}

// Objects switched on the current location show the kind's effect: "appear"
// when switched on, "vanish" when switched off; boats go to the session's
// boat records.
TEST_F(EmbryoActionsTest, SwitchesInViewPlayTheKindsEffectAndBoatsGoToTheSession) {
    servlib::block_par_c* effects = game_config().config_table().add_block(u"shohidefx");
    // The text holds two effect names split by a slash, the first for switching on and the second
    // for switching off. The atoms below use add_object's default kind 3, which is looked up here
    // as "army".
    effects->set_par(u"army", u"appear/vanish");
    // An effect is made as an atom of that name, so both names need a definition in the core's
    // atom table first.
    for (const char* name : {"appear", "vanish"}) {
        servlib::storage_folder_c* main = nullptr;
        core->atoms.insert_owned(name, worldtest::make_definition(name, "static", &main).release());
    }
    worldtest::test_kind_scope_c statics{0};
    embryo_switch_atom_c* guard = add_object(11, "guard");
    embryo_switch_atom_c* loose = add_object(13);
    add_object(14, "sleeper", false);
    // Sets the map's uid counter, so the next atom it makes is expected under uid 41.
    map->last_uid = 40;

    struct Case {
        const char* emb;
        bool off;
        const char* effect;  // the new atom's name, null: none made
    };
    // The uid the next effect would take. It moves on when an effect was found, so the first four
    // rows use 41 to 44 and the last four look for 45 and must find nothing.
    std::uint32_t next = 41;
    for (const Case& c : {Case{"$guard", true, "vanish"}, Case{"$guard", false, "appear"},
                          Case{"*fieldmap.13", true, "vanish"}, Case{"*fieldmap.13", false, "appear"},
                          Case{"$sleeper", true, nullptr}, Case{"*fieldmap.99", true, nullptr},
                          Case{"*cove.13", true, nullptr}, Case{"^fieldmap.13", true, nullptr}}) {
        switch_target(c.emb, c.off);
        atom_c* effect = map->find_atom(next);
        if (c.effect == nullptr) {
            EXPECT_EQ(effect, nullptr) << c.emb;
            continue;
        }
        ASSERT_NE(effect, nullptr) << c.emb;
        EXPECT_STREQ(effect->name().c_str(), c.effect) << c.emb;
        ++next;
    }
    EXPECT_EQ(guard->switches, (std::vector<bool>{true, false}));
    EXPECT_EQ(loose->switches, (std::vector<bool>{true, false})) << "a boat target never switches the atom of its uid";

    // "^" of the current location: the session's boat of that uid, at once.
    data->boats.clear();
    data->atoms.clear();
    switch_target("^fieldmap.13", true);
    switch_target("^fieldmap.x", false);
    switch_target("^fieldmap", false);
    // As with atoms, a uid that is no number or is absent gives 0, so the last two targets produce
    // the same entry.
    EXPECT_EQ(data->boats, (std::vector<std::string>{"fieldmap.13=off", "fieldmap.0=on", "fieldmap.0=on"}));
    EXPECT_TRUE(data->atoms.empty()) << "nothing waits for a later visit";
    // Taken out again so that the effect names do not stay in the shared configuration for other
    // tests.
    game_config().config_table().remove_block(u"shohidefx");
}

// Switching off and aggression are separate bits of the record's flags. Off sets the first,
// aggression brings the value to 0xC0, and undoing both one after the other leads back to 0. The
// record lies outside the current location, so no object takes part.
TEST_F(EmbryoActionsTest, EmbryoFlagsSwitchedOffAndAggressive) {
    world->add("cove.camp");
    switch_target("cove.camp", true);
    EXPECT_EQ(world->find("cove.camp")->flags, logic_action_embryo_switch_c::kSwitchedOff);
    logic_action_embryo_aggressive_c aggressive;
    aggressive.emb = "cove.camp";
    aggressive.agr = true;
    run(aggressive);
    EXPECT_EQ(world->find("cove.camp")->flags, 0xC0u);
    switch_target("cove.camp", false);
    aggressive.agr = false;
    run(aggressive);
    EXPECT_EQ(world->find("cove.camp")->flags, 0u);
    switch_target("cove.none", true);  // unknown: nothing
}

// ASSORT hands the shop name and refresh flags to the world's request; the
// world keeps them on the record until the record's object takes them.
TEST_F(EmbryoActionsTest, AssortmentsGoToTheEmbryosRecord) {
    world->add("cove.fort");
    world->add("cove.inn");
    struct Case {
        const char* emb;
        const char* tag;
        std::uint32_t clb;
        bool ui;
        const char* fort_shop;  // the fort's record afterwards
        std::uint32_t fort_refresh;
    };
    // The rows share one fort record, so the expected values carry over. The first stores smith/3
    // and the second overwrites it with an empty name and 8. The rest leave the fort alone: no
    // game UI, an empty target, an unknown name, and another record.
    for (const Case& c : {Case{"cove.fort", "smith", 3, true, "smith", 3}, Case{"cove.fort", "", 8, true, "", 8},
                          Case{"cove.fort", "armoury", 1, false, "", 8}, Case{"", "armoury", 1, true, "", 8},
                          Case{"cove.nowhere", "armoury", 1, true, "", 8},
                          Case{"cove.inn", "tavern", 2, true, "", 8}}) {
        SetGameUiExists(c.ui);
        logic_action_embryo_assortment_c assort;
        assort.emb = c.emb;
        assort.tag = c.tag;
        assort.clb = c.clb;
        run(assort);
        // Switched back on before the checks, so a row that ran without the UI does not affect the
        // next one.
        SetGameUiExists(true);
        const embryo_world_record_s* fort = world->find("cove.fort");
        EXPECT_STREQ(fort->shop_name.c_str(), c.fort_shop) << c.emb << " " << c.tag;
        EXPECT_EQ(fort->refresh_flags, c.fort_refresh) << c.emb << " " << c.tag;
        EXPECT_EQ(fort->flags, 0u);
    }
    EXPECT_STREQ(world->find("cove.inn")->shop_name.c_str(), "tavern");
    EXPECT_EQ(world->find("cove.inn")->refresh_flags, 2u);
}

// Records of the current location that placed an object there: the
// requests reach the object at once (armies, boxes, castles and characters
// switch; castles and characters are armed and restocked), a record whose
// object is gone or of another kind forgets it, and a record without an
// object generates one when switched, unless it never generates.
TEST_F(EmbryoActionsTest, PlacedObjectsOfTheCurrentLocationAnswerAtOnce) {
    // The last argument is the atom's kind: 3 is treated as an army, 15 as a boat and 5 as a
    // castle below. Only the fort gets a unit, "lord", so requests that need a unit can be told
    // apart from the hut's.
    embryo_switch_atom_c* camp = add_object(21, nullptr, true, 3);
    embryo_switch_atom_c* raft = add_object(22, nullptr, true, 15);
    embryo_switch_atom_c* fort = add_object(23, "lord", true, 5);
    embryo_switch_atom_c* hut = add_object(24, nullptr, true, 6);
    logic_unit_c* lord = embryo_session->registry.find_by_id("lord", true);
    ASSERT_NE(lord, nullptr);
    // Gives the record a uid and flags, overwriting those of an earlier use of the name. Uid 0
    // means that no object was placed. Shop name and refresh flags are left as they were.
    auto place = [&](const char* name, std::uint32_t uid, std::uint32_t flags = 0) {
        embryo_world_record_s& record = world->add(name);
        record.gauid = uid;
        record.flags = flags;
    };

    struct SwitchCase {
        const char* emb;
        std::uint32_t uid;
        std::uint32_t flags;
        std::uint32_t uid_after;
        embryo_switch_atom_c* switched;  // null: no object switched
        bool generated;
    };
    // Two rows carry uid 21, which is the camp's on this map, under another location's name, and
    // the camp must stay untouched. "fieldmap2" also shows that the whole location name has to
    // match, not just its beginning.
    const SwitchCase switches[] = {
        {"fieldmap.camp", 21, 0, 21, camp, false},
        {"fieldmap.hut", 24, 0, 24, hut, false},
        {"fieldmap.raft", 22, 0, 0, nullptr, false},   // a boat is no embryo's object
        {"fieldmap.gone", 99, 0, 0, nullptr, false},   // its object went
        {"fieldmap2.camp", 21, 0, 21, nullptr, false},  // another location's name
        {"cove.camp", 21, 0, 21, nullptr, false},
        {"fieldmap.new", 0, 0, 0, nullptr, true},
        {"fieldmap.kept", 0, embryo_world_record_s::kNoGeneration, 0, nullptr, false},
        {"cove.new", 0, 0, 0, nullptr, false},
    };
    for (const SwitchCase& c : switches) {
        place(c.emb, c.uid, c.flags);
        // The four atoms serve all rows, so their notes are wiped first; otherwise a switch from
        // an earlier row would count again.
        for (auto* atom : {camp, raft, fort, hut}) atom->switches.clear();
        world->generated.clear();
        switch_target(c.emb, true);
        EXPECT_EQ(world->find(c.emb)->gauid, c.uid_after) << c.emb;
        // The off flag is set on the record in each row, whether an object was switched,
        // forgotten, generated or never there.
        EXPECT_NE(world->find(c.emb)->flags & embryo_world_record_s::kSwitchedOff, 0u) << c.emb;
        for (auto* atom : {camp, raft, fort, hut})
            EXPECT_EQ(atom->switches, atom == c.switched ? std::vector<bool>{true} : std::vector<bool>{}) << c.emb;
        EXPECT_EQ(world->generated, c.generated ? std::vector<std::string>{c.emb} : std::vector<std::string>{})
            << c.emb;
    }
    // The camp's record still has uid 21 and the off flag from the first row of the table, so
    // switching it on must reach the atom and clear the flag.
    camp->switches.clear();
    switch_target("fieldmap.camp", false);
    EXPECT_EQ(camp->switches, std::vector<bool>{false});
    EXPECT_EQ(world->find("fieldmap.camp")->flags & embryo_world_record_s::kSwitchedOff, 0u);

    // Aggression: the castle's unit takes flag 32; an army forgets its object.
    place("fieldmap.fort", 23);
    logic_action_embryo_aggressive_c aggressive;
    aggressive.emb = "fieldmap.fort";
    aggressive.agr = true;
    run(aggressive);
    EXPECT_TRUE(lord->test_flags(32));
    // Compared as a whole value: place() reset the flags to 0, so aggression must be the one flag
    // added.
    EXPECT_EQ(world->find("fieldmap.fort")->flags, embryo_world_record_s::kAggressive);
    aggressive.agr = false;
    run(aggressive);
    EXPECT_FALSE(lord->test_flags(32));
    // Placed anew because the earlier rows left their state on this record. Afterwards the uid
    // must be 0 while the aggression flag is kept.
    place("fieldmap.camp", 21);
    aggressive.emb = "fieldmap.camp";
    aggressive.agr = true;
    run(aggressive);
    EXPECT_EQ(world->find("fieldmap.camp")->gauid, 0u);
    EXPECT_EQ(world->find("fieldmap.camp")->flags, embryo_world_record_s::kAggressive);

    // Assortments: a standing castle takes the shop now and keeps only the
    // refresh flags; an army's record forgets its object and stores
    // nothing; a record elsewhere keeps both for later.
    struct AssortCase {
        const char* emb;
        std::uint32_t uid;
        const char* restocked;  // null: no restocking
        const char* shop_after;
        std::uint32_t refresh_after;
        std::uint32_t uid_after;
    };
    // The hut has no unit, so its restocking shows "-". "cove.fort" has the standing fort's uid
    // but another location, so its request is stored. An unplaced record stores the request too.
    const AssortCase assortments[] = {
        {"fieldmap.fort", 23, "fieldmap.fort smith/3 lord", "", 3, 23},
        {"fieldmap.hut", 24, "fieldmap.hut smith/3 -", "", 3, 24},
        {"fieldmap.camp", 21, nullptr, "old", 7, 0},
        {"cove.fort", 23, nullptr, "smith", 3, 23},
        {"fieldmap.unplaced", 0, nullptr, "smith", 3, 0},
    };
    for (const AssortCase& c : assortments) {
        place(c.emb, c.uid);
        // Old values are put in first so the three outcomes differ: "smith" was stored, an empty
        // name was stored and then taken, and "old" with 7 was never touched.
        world->find(c.emb)->shop_name = "old";
        world->find(c.emb)->refresh_flags = 7;
        world->restocked.clear();
        logic_action_embryo_assortment_c assort;
        assort.emb = c.emb;
        assort.tag = "smith";
        assort.clb = 3;
        run(assort);
        const embryo_world_record_s* record = world->find(c.emb);
        EXPECT_EQ(world->restocked, c.restocked != nullptr ? std::vector<std::string>{c.restocked}
                                                           : std::vector<std::string>{})
            << c.emb;
        EXPECT_STREQ(record->shop_name.c_str(), c.shop_after) << c.emb;
        EXPECT_EQ(record->refresh_flags, c.refresh_after) << c.emb;
        EXPECT_EQ(record->gauid, c.uid_after) << c.emb;
    }
}

// An embryo is given either by name or, with the name empty, by actor uid and index. The world's
// name for the latter joins the two: actor 7, index 1 gives "_a7_1".
TEST_F(EmbryoActionsTest, FlushingAnItemEmbryoToTheHero) {
    world->add("bay.chest");
    world->add("bay.army", false);
    world->add("_a7_1");
    auto actor = std::make_unique<actor_c>(7);
    servlib::storage_folder_c definition("7");
    definition.add(new servlib::storage_uint_c("uid", 7));
    auto* th = new servlib::storage_folder_c("th");
    // Two entries under "th" give the actor two embryos, index 0 and 1. The world has a record
    // just for index 1, so index 0 fails at the world and index 2 fails at the actor.
    th->add(new servlib::storage_folder_c("b0"));
    th->add(new servlib::storage_folder_c("b1"));
    definition.add(th);
    actor->load_definition(definition, nullptr);
    actor->bind_boxes("");
    embryo_session->actor_list.push_back(std::move(actor));

    struct Case {
        const char* what;
        const char* name;
        std::uint32_t au;
        std::uint32_t in;
        std::vector<std::string> flushed;
    };
    // Built from the action's own constant, so the expected text follows if the flags change. They
    // must carry the box bit and not the army bit, or the first two rows break.
    const std::string flags = std::to_string(logic_action_flush_embryo_c::kFlushFlags);
    const Case cases[] = {
        {"by name", "bay.chest", 0, 0, {"bay.chest to hero " + flags}},
        {"an army embryo hands nothing out", "bay.army", 0, 0, {}},
        {"unknown name", "bay.none", 0, 0, {}},
        {"an actor's second embryo", "", 7, 1, {"_a7_1 to hero " + flags}},
        {"an actor's embryo unknown to the world", "", 7, 0, {}},
        {"index past the actor's embryos", "", 7, 2, {}},
        {"unknown actor", "", 8, 0, {}},
    };
    for (const Case& c : cases) {
        world->flushed.clear();
        ui->rucksack_notices = 0;
        logic_action_flush_embryo_c flush;
        flush.name = c.name;
        flush.au = c.au;
        flush.in = c.in;
        run(flush);
        EXPECT_EQ(world->flushed, c.flushed) << c.what;
        // One rucksack notice goes with a flush that took place, and none with a refused or
        // unresolved one.
        EXPECT_EQ(ui->rucksack_notices, c.flushed.empty() ? 0 : 1) << c.what;
    }
}

// CHANGE_ARMY mode 1: the embryo's army flushed into the unit.
TEST_F(EmbryoActionsTest, ChangeArmyFromAnEmbryo) {
    // The mirror of the hero's flush: here the army hands out and the box is refused, because the
    // flags of this action carry the army bit.
    world->add("bay.army", false);
    world->add("bay.chest");
    logic_unit_c* guard = clienttest::add_map_unit(embryo_session->registry, "guard", "fieldmap", 31);
    const std::string flags = std::to_string(logic_action_change_army_c::kEmbryoFlush);
    struct Case {
        const char* emb;
        std::vector<std::string> flushed;
    };
    for (const Case& c : {Case{"bay.army", {"bay.army to guard " + flags}}, Case{"bay.chest", {}},
                          Case{"bay.none", {}}}) {
        world->flushed.clear();
        logic_action_change_army_c action;
        action.dop = logic_action_change_army_c::mode_embryo;
        action.emb = c.emb;
        la_execute_params_s params;
        // The acting unit receives the army, so it is set by hand instead of going through run();
        // the double then notes "to guard" rather than "to hero".
        params.self = guard;
        action.execute(params);
        EXPECT_EQ(world->flushed, c.flushed) << c.emb;
    }
}

// Loads each action from a folder, saves it, loads the result into a fresh action and saves again.
// Both saves must agree, and the first must hold the expected keys in the expected order.
TEST_F(EmbryoActionsTest, StorageForms) {
    struct Case {
        const char* tag;
        std::vector<std::pair<std::string, std::string>> items;  // key, value text
        std::vector<std::string> saved_keys;
    };
    // Some keys are left out when saving: an empty "emb" or "tag" disappears, while "ofl" and
    // "clb" are written even if never given. FLUSH_EMBRYO saves "au" and "in" when an actor is
    // given, and otherwise "flush_embryo", even if empty.
    const Case cases[] = {
        {"EMBRYO_SWITCH", {{"emb", "cove.camp"}, {"ofl", "1"}}, {"emb", "ofl"}},
        {"EMBRYO_SWITCH", {}, {"ofl"}},
        {"AGGRESSIVE", {{"emb", "cove.camp"}, {"agr", "1"}}, {"emb", "agr"}},
        {"ASSORT", {{"emb", "cove.fort"}, {"tag", "smith"}, {"clb", "3"}}, {"emb", "tag", "clb"}},
        {"ASSORT", {{"emb", "cove.fort"}}, {"emb", "clb"}},
        {"FLUSH_EMBRYO", {{"flush_embryo", "bay.chest"}}, {"flush_embryo"}},
        {"FLUSH_EMBRYO", {}, {"flush_embryo"}},
        {"FLUSH_EMBRYO", {{"au", "7"}, {"in", "1"}}, {"au", "in"}},
    };
    for (const Case& c : cases) {
        servlib::storage_folder_c folder(c.tag);
        for (const auto& [key, value] : c.items) {
            // These keys hold numbers and are stored as unsigned items; the others are strings. A
            // new numeric key in the table has to be added here as well.
            if (key == "ofl" || key == "agr" || key == "clb" || key == "au" || key == "in")
                folder.add(new servlib::storage_uint_c(key.c_str(), static_cast<std::uint32_t>(std::stoul(value))));
            else
                folder.add(new servlib::storage_str_c(key.c_str(), servlib::str_c(value.c_str())));
        }
        std::unique_ptr<logic_action_c> action = logic_action_c::create(c.tag);
        ASSERT_NE(action, nullptr) << c.tag;
        action->load(folder);
        std::unique_ptr<servlib::storage_folder_c> saved = action->save();
        std::vector<std::string> keys;
        for (std::uint32_t i = 0; i < saved->count(); ++i) keys.emplace_back(saved->get(i)->name().c_str());
        EXPECT_EQ(keys, c.saved_keys) << c.tag;
        for (const auto& [key, value] : c.items) {
            const servlib::storage_item_base_c* item = saved->find_item(key.c_str());
            ASSERT_NE(item, nullptr) << c.tag << " " << key;
            // Numbers are compared through their text form, so the unsigned 3 of "clb" has to read
            // back as "3".
            EXPECT_EQ(std::string(item->get_str().c_str()), value) << c.tag << " " << key;
        }
        // A new object is used so that nothing left over from the first load can hide a value
        // missing in the saved folder.
        std::unique_ptr<logic_action_c> again = logic_action_c::create(c.tag);
        again->load(*saved);
        std::unique_ptr<servlib::storage_folder_c> resaved = again->save();
        EXPECT_EQ(resaved->count(), saved->count()) << c.tag;
        EXPECT_EQ(action_tree_bytes(*resaved), action_tree_bytes(*saved)) << c.tag;
    }
}

}  // namespace
