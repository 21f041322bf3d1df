// Boats: the boat atom (kind, cursor, start, record, the end of a scenario
// animation), the session told where a boat is when it is boarded and left,
// and a boat made again from its session record (the template unit, its
// failures, the free place on the water, the infobox texts, the number and
// the show effect), and the hero's own boat made beside the hero.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/boat_descriptor.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_config.h"
#include "game/location/location_data.h"
#include "game/location/passfield.h"
#include "engine/servlib/pack/stream.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using clienttest::brain_log;
using clienttest::recording_brain_c;

// The session data as far as the boats tell it.
class boat_test_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    void set_boat_location(const char* location, std::uint32_t uid) override {
        located.push_back(std::string(location) + " " + std::to_string(uid));
    }
    void add_client(const char* location, client_base_c*) override { added.emplace_back(location); }
    std::vector<std::string> located;
    std::vector<std::string> added;
};

class BoatTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        brain_log().clear();
        prepare_map();
        ASSERT_NE(field, nullptr);
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<boat_test_data_c>(); });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        data = static_cast<boat_test_data_c*>(ModuleLogicServer_c::instance()->session_data());
        define_boat("skiff", "boatman");
    }
    void TearDown() override {
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        if (ModuleConfig_c* config = g_module_config()) config->game.config_table().clear();
        ModuleConfig_c::Destroy();
        map_client_test_c::TearDown();
    }
    // The map: one tile, water in the middle, land around it.
    void prepare_map() {
        map->owner = session;
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(1, 1);
        field = map->landscape().passfield();
        if (field == nullptr) return;
        for (std::int32_t z = 4; z < 12; ++z)
            for (std::int32_t x = 4; x < 12; ++x) field->cell(x, z)->flags |= PASSCELL_WATER;
    }
    // A boat definition in the core's registry with its template's name and
    // a round ground shape.
    servlib::storage_folder_c* define_boat(const char* name, const char* lutemplate) {
        servlib::storage_folder_c* main = nullptr;
        auto def = worldtest::make_definition(name, "boat", &main);
        main->add(new servlib::storage_str_c("lutemplate", servlib::str_c(lutemplate)));
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.4")));
        def->add(collisions);
        servlib::storage_folder_c* kept = def.get();
        core->atoms.insert_owned(name, def.release());
        return kept;
    }
    logic_unit_c* add_template(const char* name) {
        auto unit = std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(name));
        unit->set_flags(logic_unit_c::kTemplate);
        return session->registry.insert_unit(std::move(unit));
    }
    atom_boat_c* make_boat(std::uint32_t uid, float x, float z) {
        atom_c* atom = atom_c::create(map.get(), uid, servlib::str_c("skiff"), core->find_atom_data("skiff"), nullptr,
                                      nullptr, nullptr);
        auto* boat = dynamic_cast<atom_boat_c*>(atom);
        EXPECT_NE(boat, nullptr);
        if (boat == nullptr) return nullptr;
        map->add_atom(boat, nullptr);
        boat->boat_client()->set_position(x, z);
        return boat;
    }
    // A session record of a boat: its atom record ("tag", "uid", "pos"
    // and the texts given) and the location.
    static boat_descriptor_c record(const char* tag, std::uint32_t uid, float x, float z,
                                    std::vector<std::pair<const char*, const char16_t*>> texts = {}) {
        servlib::storage_folder_c atom_record("a");
        atom_record.add(new servlib::storage_str_c("tag", servlib::str_c(tag)));
        atom_record.add(new servlib::storage_uint_c("uid", uid));
        const float pos[4] = {x, 0.0f, z, 1.0f};
        atom_record.add_binary16("pos", pos);
        for (const auto& [key, text] : texts)
            atom_record.add(new servlib::storage_wstr_c(key, servlib::wstr_c(text)));
        boat_descriptor_c d;
        d.from_atom_record(atom_record);
        d.location = "fieldmap";
        d.number = 3;
        return d;
    }

    passfield_c* field = nullptr;
    boat_test_data_c* data = nullptr;
};

TEST_F(BoatTest, TheBoatAtomStandsOnWaterStartsIdleAndKeepsItsNumber) {
    atom_boat_c* boat = make_boat(5, 8.0f, 8.0f);
    ASSERT_NE(boat, nullptr);
    EXPECT_EQ(boat->kind(), ATOM_KIND_BOAT);
    EXPECT_NE(boat->flags & ATOM_IN_WATER, 0u);
    EXPECT_STREQ(boat->get_cursor_name().c_str(), "boat");
    ASSERT_NE(boat->boat_client(), nullptr);
    // The field sees a boat: water lets it through, land stops it.
    const passfield_cell_s& water = *field->cell(8, 8);
    const passfield_cell_s& land = *field->cell(1, 1);
    EXPECT_FALSE(boat->cell_point_test(*field, water, 0.0f, 0.0f));
    EXPECT_TRUE(boat->cell_point_test(*field, land, 0.0f, 0.0f));

    // The start: a map-idle brain when it has none, the active list once.
    boat->start(0);
    ASSERT_NE(boat->boat_client()->brains, nullptr);
    EXPECT_EQ(boat->boat_client()->brains->type, BRAIN_MAP_IDLE);
    boat->start(0);
    int listed = 0;
    for (atom_c* a = map->active_head(); a != nullptr; a = a->active_next) listed += a == boat ? 1 : 0;
    EXPECT_EQ(listed, 1);

    // "brnu" goes with the record; missing, it reads 0.
    boat->number = 7;
    servlib::storage_folder_c saved("r");
    ASSERT_TRUE(boat->save(nullptr, nullptr, saved, 0));
    EXPECT_EQ(saved.get_uint("brnu", 0), 7u);
    atom_boat_c* other = make_boat(6, 9.0f, 9.0f);
    other->load(saved);
    EXPECT_EQ(other->number, 7u);
    saved.remove("brnu");
    other->load(saved);
    EXPECT_EQ(other->number, 0u);
}

TEST_F(BoatTest, APlacementReadFromARecordPlacesTheClientToo) {
    atom_boat_c* boat = make_boat(5, 8.0f, 8.0f);
    ASSERT_NE(boat, nullptr);
    servlib::storage_folder_c record("a");
    const float pos[4] = {6.0f, 0.5f, 9.0f, 1.0f};
    record.add_binary16("pos", pos);
    record.add(new servlib::storage_float_c("scale", 1.5f));
    record.add(new servlib::storage_float_c("angz", 0.75f));
    boat->read_transform_params(record);
    const client_c* client = boat->boat_client();
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(client->position[i], pos[i]) << i;
    EXPECT_FLOAT_EQ(client->scale, 1.5f);
    EXPECT_FLOAT_EQ(client->angle, 0.75f);
    float at[4] = {};
    boat->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 6.0f);
    EXPECT_FLOAT_EQ(at[2], 9.0f);
}

TEST_F(BoatTest, TheEndOfAScenarioAnimationTellsTheHeroAndFinishesTheBoatsTurns) {
    atom_boat_c* boat = make_boat(5, 8.0f, 8.0f);
    client_boat_c* client = boat->boat_client();
    auto* hero = clienttest::add_client<client_hero_c>(*map, *definition, 2, 1);
    hero->set_position3(8.0f, 8.0f, 0.0f);
    client->embark(hero);  // boarding drops the rider's brains
    auto* hero_brain = new recording_brain_c();
    hero->set_brain(hero_brain, false);
    auto* turn = new recording_brain_c(BRAIN_WALK_AND_ROTATE);
    auto* idle = new recording_brain_c(BRAIN_MAP_IDLE);
    client->set_brain(idle, false);
    client->set_brain(turn, true);
    brain_log().clear();

    // Without the scenario flag nothing is told.
    EXPECT_FALSE(boat->on_animation_end());
    EXPECT_TRUE(brain_log().empty());
    EXPECT_FALSE(turn->finished());

    // A scenario animation refuses every other one until it ends.
    boat->flags |= ATOM_SCENARIO_ANIMATION;
    EXPECT_FALSE(boat->play_animation("idle", false, false));
    EXPECT_FALSE(boat->on_animation_end());
    EXPECT_EQ(boat->flags & ATOM_SCENARIO_ANIMATION, 0u);
    EXPECT_EQ(brain_log(), (std::vector<std::string>{clienttest::ev(hero_brain, BRAIN_EVENT_ACT, -1)}));
    EXPECT_TRUE(turn->finished());
    EXPECT_FALSE(idle->finished());
}

TEST_F(BoatTest, BoardingAndLeavingTellTheSessionWhereTheBoatIs) {
    atom_boat_c* boat = make_boat(5, 8.0f, 8.0f);
    client_boat_c* client = boat->boat_client();
    auto* hero = clienttest::add_client<client_hero_c>(*map, *definition, 2, 1);
    hero->set_position3(2.0f, 2.0f, 0.0f);
    client->embark(hero);
    EXPECT_EQ(client->rider(), hero);
    EXPECT_EQ(hero->position[0], client->position[0]);
    client->disembark();
    client->disembark();  // nobody aboard: nothing more recorded
    EXPECT_EQ(data->located, (std::vector<std::string>{"fieldmap 5", "fieldmap 5"}));
}

class boat_test_owner_c final : public location_data_owner_c {
public:
    std::uint32_t list_handle() const override { return 77; }
    std::uint32_t first_seed() const override { return 1; }
};

// The hero's atom as the game's hero kind makes it: with the hero's client.
atom_c* boat_test_make_hero(const atom_create_params_s& params) {
    auto* atom = new worldtest::test_atom_c(params, ATOM_KIND_HERO);
    auto client = std::make_unique<client_hero_c>(atom);
    client_hero_c* c = client.get();
    atom->set_client(std::move(client));
    c->init(params.definition);
    atom->apply_client_flags(c);
    return atom;
}

std::string boat_test_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST_F(BoatTest, AHeroAboardABoatIsSavedLoadedAndSavedTheSame) {
    const atom_factory_t saved_hero_kind = atom_register_kind(ATOM_KIND_HERO, &boat_test_make_hero);
    auto hero_definition = clienttest::walker_definition("0.4", {{0, "0.6"}});
    hero_definition->set_name("hero");
    hero_definition->find_folder("main")->put(new servlib::storage_str_c("class", servlib::str_c("hero")));
    core->atoms.insert_owned("hero", hero_definition.release());
    boat_test_owner_c owner;
    // The game as a file and its units make it: the hero 4 and the boat 5.
    auto make_game = [&]() {
        for (std::uint32_t uid : {4u, 5u})
            clienttest::add_map_unit(session->registry, ("u" + std::to_string(uid)).c_str(), "fieldmap", uid);
        for (const auto& [name, uid] : {std::pair<const char*, std::uint32_t>{"hero", 4}, {"skiff", 5}}) {
            atom_c* atom = atom_c::create(map.get(), uid, servlib::str_c(name), core->find_atom_data(name), nullptr,
                                          nullptr, nullptr);
            ASSERT_NE(atom, nullptr) << name;
            map->add_atom(atom, nullptr);
        }
    };
    make_game();
    auto data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    data->register_location_clients(*map);
    auto* boat = dynamic_cast<atom_boat_c*>(map->find_atom(5));
    ASSERT_NE(boat, nullptr);
    auto* hero = static_cast<client_hero_c*>(map->find_atom(4)->client());
    boat->number = 3;
    boat->boat_client()->set_position(8.0f, 6.0f);
    boat->boat_client()->embark(hero);
    ASSERT_EQ(hero->get_boat(), boat->boat_client());
    const std::unique_ptr<servlib::storage_folder_c> first = data->save(nullptr, 1);
    ASSERT_NE(first, nullptr);
    const std::string first_bytes = boat_test_bytes(*first);

    // A load: units, map and atoms made again, the saved data applied.
    data.reset();
    map.reset();
    session = new clienttest::client_session_c();
    core->session.reset(session);
    map = clienttest::make_map();
    prepare_map();
    make_game();
    data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    servlib::storage_folder_c copy;
    copy.copy_from(*first);
    ASSERT_TRUE(data->load(copy));
    data->location = map.get();
    map->location_data = data.get();
    data->apply(map.get());
    boat = dynamic_cast<atom_boat_c*>(map->find_atom(5));
    ASSERT_NE(boat, nullptr);
    hero = static_cast<client_hero_c*>(map->find_atom(4)->client());
    EXPECT_EQ(hero->get_boat(), boat->boat_client());
    EXPECT_EQ(boat->boat_client()->rider(), hero);
    EXPECT_EQ(boat->number, 3u);
    EXPECT_FLOAT_EQ(hero->position[0], 8.0f);

    const std::unique_ptr<servlib::storage_folder_c> second = data->save(nullptr, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(boat_test_bytes(*second), first_bytes);
    data.reset();
    map.reset();
    atom_register_kind(ATOM_KIND_HERO, saved_hero_kind);
}

TEST_F(BoatTest, ARecordMakesItsBoatOnFreeWaterWithItsOwnUnit) {
    add_template("boatman");
    // The show effect of boats: "splash" shows, "sink" hides.
    game_config().config_table().add_block(u"shohidefx")->set_par(u"boat", u"splash/sink");
    servlib::storage_folder_c* main = nullptr;
    auto splash = worldtest::make_definition("splash", "static", &main);
    core->atoms.insert_owned("splash", splash.release());
    worldtest::test_kind_scope_c statics{0};

    // Another boat holds the recorded place: the new one goes to free water
    // near it.
    make_boat(7, 6.0f, 9.0f);
    boat_descriptor_c d = record("skiff", 40, 6.0f, 9.0f, {{"txth", u"boat_hint"}, {"txtm", u""}});
    map->last_uid = 50;
    atom_c* made = d.spawn(map.get());
    ASSERT_NE(made, nullptr);
    auto* boat = dynamic_cast<atom_boat_c*>(made);
    ASSERT_NE(boat, nullptr);
    EXPECT_EQ(map->find_atom(40), made);
    EXPECT_EQ(boat->number, 3u);
    float at[4];
    made->get_position(at);
    EXPECT_TRUE(at[0] != 6.0f || at[2] != 9.0f);
    EXPECT_TRUE(field->is_free_at({at[0], at[2]}, *made, nullptr)) << at[0] << " " << at[2];
    EXPECT_NE(field->cell(static_cast<std::int32_t>(at[0] + 0.5f), static_cast<std::int32_t>(at[2] + 0.5f))->flags &
                  PASSCELL_WATER,
              0u);
    // The record keeps the place the boat took.
    float pos[4];
    ASSERT_TRUE(d.record.get_binary16("pos", pos));
    EXPECT_EQ(pos[0], at[0]);
    EXPECT_EQ(pos[2], at[2]);
    // Its own unit, cloned from the template, bound both ways and added.
    auto* client = boat->boat_client();
    ASSERT_NE(client->unit, nullptr);
    EXPECT_EQ(client->unit->flags() & logic_unit_c::kTemplate, 0u);
    EXPECT_EQ(std::string(client->unit->name().c_str()).rfind("boatman@", 0), 0u);
    EXPECT_EQ(data->added, (std::vector<std::string>{"fieldmap"}));
    EXPECT_EQ(client->unit->client(), client);
    // The texts: a label reference for the hint, none for an empty one.
    ASSERT_TRUE(boat->has_infobox());
    EXPECT_EQ(std::u16string(boat->get_infobox()->hint.c_str()), u"<label=boat_hint>");
    EXPECT_EQ(boat->get_infobox()->msgbox.length(), 0u);
    // Started, and the show effect stands at the boat with the next uid.
    EXPECT_NE(client->brains, nullptr);
    atom_c* effect = map->find_atom(51);
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->name().c_str(), "splash");
    float effect_at[4];
    effect->get_position(effect_at);
    EXPECT_EQ(effect_at[0], at[0]);
    EXPECT_EQ(effect_at[2], at[2]);
}

TEST_F(BoatTest, ARecordWithoutAClassOrATemplateMakesNoBoat) {
    define_boat("raft", "");
    define_boat("barge", "nobody");
    struct case_s {
        const char* tag;
        const char* report;  // the message, or null for a quiet end
    };
    const case_s cases[] = {
        {"", nullptr},
        {"no_such_atom", nullptr},
        {"raft", "boat spawn failed : Template logic unit not defined: raft"},
        {"barge", "army embryo spawn failed : Template logic unit not found: nobody"},
    };
    for (const case_s& c : cases) {
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        boat_descriptor_c d = record(c.tag, 40, 8.0f, 8.0f);
        EXPECT_EQ(d.spawn(map.get()), nullptr) << c.tag;
        EXPECT_EQ(map->find_atom(40), nullptr) << c.tag;
        EXPECT_EQ(map->atom_list_head(ATOM_KIND_BOAT), nullptr) << c.tag;
        if (c.report != nullptr)
            EXPECT_TRUE(worldtest::world_warned_with(c.report)) << c.tag;
        else
            EXPECT_TRUE(worldtest::warnings().empty()) << c.tag;
        map->flush_dead_atoms();
    }
    EXPECT_EQ(session->registry.count(), 0u);  // no unit was cloned
}

// A boat whose definition gives it an infobox (and its map icon) is
// labelled on the big map by its hint and kind code when its record makes
// it; one without is not. The boat the hero sits in shows no icon.
TEST_F(BoatTest, ABoatWithAnInfoboxIsLabelledOnTheBigMap) {
    game_config().config_table().add_block(u"mapicons")->add_par(u"5", u"x");
    add_template("boatman");
    servlib::storage_folder_c* yacht = define_boat("yacht", "boatman");
    auto* infobox = new servlib::storage_folder_c("infobox");
    infobox->add(new servlib::storage_wstr_c("hint", servlib::wstr_c(u"yacht_hint")));
    yacht->find_folder("main")->add(infobox);
    yacht->find_folder("main")->add(new servlib::storage_int_c("mapicon", 5));
    core->find_atom_data("skiff")->find_folder("main")->add(new servlib::storage_int_c("mapicon", 5));
    struct case_s {
        const char* tag;
        std::uint32_t uid;
        float x;
        const char16_t* label;  // null: no record
    };
    for (const case_s k : {case_s{"yacht", 40, 6.0f, u"<label=yacht_hint>P"}, case_s{"skiff", 41, 9.0f, nullptr}}) {
        boat_descriptor_c d = record(k.tag, k.uid, k.x, 8.0f);
        atom_c* made = d.spawn(map.get());
        ASSERT_NE(made, nullptr) << k.tag;
        logic_unit_c* unit = dynamic_cast<client_c*>(made->client())->unit;
        ASSERT_NE(unit, nullptr) << k.tag;
        const logic_var_c* temp = unit->vars().find(".temp");
        const servlib::storage_folder_c* bmd =
            temp != nullptr && temp->value() != nullptr
                ? static_cast<const servlib::storage_folder_c*>(temp->value())->find_folder("bmd")
                : nullptr;
        ASSERT_EQ(bmd != nullptr, k.label != nullptr) << k.tag;
        if (bmd != nullptr) {
            EXPECT_EQ(std::u16string(bmd->get_wstr("e").c_str()), k.label);
        }
    }
    // The hero aboard the yacht: its icon goes, and comes back ashore.
    auto* yacht_client = dynamic_cast<client_boat_c*>(map->find_atom(40)->client());
    ASSERT_NE(yacht_client, nullptr);
    logic_unit_c* yacht_unit = yacht_client->unit;
    EXPECT_NE(yacht_unit->map_icon_record(), nullptr);
    auto* hero = clienttest::add_client<client_hero_c>(*map, *definition, 2, 1);
    core->hero_atom = hero->atom;
    yacht_client->embark(hero);
    EXPECT_EQ(yacht_unit->map_icon_record(), nullptr);
    yacht_client->disembark();
    EXPECT_NE(yacht_unit->map_icon_record(), nullptr);
    core->hero_atom = nullptr;
}

}  // namespace

namespace {

// The developer's boat beside the hero: made from "boat_heroship01.atom" (or
// the core's default boat) at the free water nearest the hero, facing it,
// with its own unit and the owner id asked once it stands; a second boat of
// the same owner takes the first off the map, a boat of another owner stays.
class HeroBoatTest : public BoatTest {
protected:
    void SetUp() override {
        BoatTest::SetUp();
        add_template("boatman");
        servlib::storage_folder_c* ship = define_boat("boat_heroship01.atom", "boatman");
        ship->find_folder("main")->add(new servlib::storage_float_c("spawnscale", 1.5f));
        hero = clienttest::add_client<client_hero_c>(*map, *definition, 2, 1);
        hero->set_position3(2.0f, 8.0f, 0.0f);  // on land, west of the water
        map->last_uid = 30;
    }
    atom_boat_c* spawn() {
        return spawn_hero_boat(*map, *hero, [this] {
            ++owner_asked;
            return owner;
        });
    }
    client_hero_c* hero = nullptr;
    std::uint32_t owner = 9;
    int owner_asked = 0;
};

TEST_F(HeroBoatTest, TheBoatStandsOnFreeWaterNearTheHeroFacingItWithItsOwnUnit) {
    atom_boat_c* boat = spawn();
    ASSERT_NE(boat, nullptr);
    EXPECT_EQ(map->find_atom(31), boat);
    EXPECT_STREQ(boat->name().c_str(), "boat_heroship01.atom");
    EXPECT_EQ(boat->number, 9u);
    EXPECT_EQ(owner_asked, 1);
    float at[4];
    boat->get_position(at);
    const float dx = hero->position[0] - at[0], dz = hero->position[2] - at[2];
    EXPECT_LE(dx * dx + dz * dz, 100.0f);
    EXPECT_TRUE(field->is_free_at({at[0], at[2]}, *boat, nullptr)) << at[0] << " " << at[2];
    EXPECT_NE(field->cell(static_cast<std::int32_t>(at[0] + 0.5f), static_cast<std::int32_t>(at[2] + 0.5f))->flags &
                  PASSCELL_WATER,
              0u);
    EXPECT_FLOAT_EQ(boat->angle_z(), std::atan2(dx, dz) + 1.5707963705062866f);
    EXPECT_FLOAT_EQ(boat->scale(), 1.5f);
    client_boat_c* client = boat->boat_client();
    ASSERT_NE(client->unit, nullptr);
    EXPECT_EQ(std::string(client->unit->name().c_str()).rfind("boatman@", 0), 0u);
    EXPECT_EQ(data->added, (std::vector<std::string>{"fieldmap"}));
    EXPECT_NE(client->brains, nullptr);
}

TEST_F(HeroBoatTest, TheHeroOwnsOneBoatAnotherOwnersBoatStays) {
    atom_boat_c* stranger = make_boat(5, 10.0f, 10.0f);
    stranger->number = 4;
    atom_boat_c* first = spawn();
    ASSERT_NE(first, nullptr);
    const std::uint32_t first_uid = first->uid();
    atom_boat_c* second = spawn();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(map->find_atom(first_uid), nullptr);
    EXPECT_EQ(map->find_atom(second->uid()), second);
    EXPECT_EQ(map->find_atom(5), stranger);
    EXPECT_EQ(owner_asked, 2);
    map->flush_dead_atoms();
}

TEST_F(HeroBoatTest, NoBoatAboardOnAnArenaWithoutADefinitionOrWithoutATemplate) {
    struct case_s {
        const char* what;
        std::function<void()> set, reset;
        const char* report;  // the message, or null for a quiet end
    };
    servlib::storage_folder_c* ship = core->find_atom_data("boat_heroship01.atom");
    const case_s cases[] = {
        {"aboard", [&] { hero->flags |= CLIENT_ABOARD; }, [&] { hero->flags &= ~CLIENT_ABOARD; }, nullptr},
        {"arena", [&] { map->flags |= LOCATION_ARENA; }, [&] { map->flags &= ~LOCATION_ARENA; }, nullptr},
        {"no template", [&] { ship->find_folder("main")->remove("lutemplate"); },
         [&] { ship->find_folder("main")->add(new servlib::storage_str_c("lutemplate", servlib::str_c("boatman"))); },
         "boat spawn failed : Template logic unit not defined: boat_heroship01.atom"},
        {"unknown template",
         [&] { ship->find_folder("main")->put(new servlib::storage_str_c("lutemplate", servlib::str_c("nobody"))); },
         [&] { ship->find_folder("main")->put(new servlib::storage_str_c("lutemplate", servlib::str_c("boatman"))); },
         "army embryo spawn failed : Template logic unit not found: nobody"},
        {"no definition", [&] { core->atoms.remove("boat_heroship01.atom"); }, [] {}, nullptr},
    };
    for (const case_s& c : cases) {
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        c.set();
        EXPECT_EQ(spawn(), nullptr) << c.what;
        EXPECT_EQ(map->atom_list_head(ATOM_KIND_BOAT), nullptr) << c.what;
        if (c.report != nullptr) EXPECT_TRUE(worldtest::world_warned_with(c.report)) << c.what;
        c.reset();
        map->flush_dead_atoms();
    }
    EXPECT_EQ(owner_asked, 0);
    // Without the ship the core's default boat serves.
    core->boat_atom_name = servlib::str_c("skiff");
    atom_boat_c* boat = spawn();
    ASSERT_NE(boat, nullptr);
    EXPECT_STREQ(boat->name().c_str(), "skiff");
}

}  // namespace
