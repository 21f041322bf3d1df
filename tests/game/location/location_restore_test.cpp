// A location's data saved with live clients, read back and applied to the
// location loaded again: the loaded atoms' clients take their saved state,
// records no loaded atom claims make their atoms anew, atoms whose client no
// record claims go, every client is bound to its logic unit and listed, and
// the hero sits in its boat again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_hero.h"
#include "game/location/location_data.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using clienttest::add_map_unit;
using worldtest::test_atom_c;

class restore_owner_c final : public location_data_owner_c {
public:
    std::uint32_t list_handle() const override { return 77; }
    std::uint32_t first_seed() const override { return 1; }
};

// The kinds as the game's kinds make them: each atom with the client of its
// class, set up from its definition.
template <class C, std::uint32_t Kind>
atom_c* restore_make_atom(const atom_create_params_s& params) {
    auto* atom = new test_atom_c(params, Kind);
    auto client = std::make_unique<C>(atom);
    C* c = client.get();
    atom->set_client(std::move(client));
    c->init(params.definition);
    atom->apply_client_flags(c);
    return atom;
}

class LocationRestoreTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        for (std::uint32_t kind : {2u, 3u, 15u}) saved_kinds[kind] = atom_kind_factory(kind);
        atom_register_kind(2, &restore_make_atom<client_hero_c, 2>);
        atom_register_kind(3, &restore_make_atom<client_automoved_c, 3>);
        atom_register_kind(15, &restore_make_atom<client_boat_c, 15>);
        define("walker", "army");
        define("rock", "army");
        define("hero", "hero");
        define("boat", "boat");
        add_units();
    }
    // The session's units of the map objects 1..5, as a new game or a load
    // makes them.
    void add_units() {
        for (std::uint32_t uid = 1; uid <= 5; ++uid)
            add_map_unit(session->registry, ("u" + std::to_string(uid)).c_str(), "fieldmap", uid);
    }
    void TearDown() override {
        data.reset();
        map.reset();
        for (std::uint32_t kind : {2u, 3u, 15u}) atom_register_kind(kind, saved_kinds[kind]);
        map_client_test_c::TearDown();
    }
    void define(const char* name, const char* class_text) {
        auto def = clienttest::walker_definition("0.4", {{0, "0.6"}});
        def->set_name(name);
        def->find_folder("main")->put(new servlib::storage_str_c("class", servlib::str_c(class_text)));
        core->atoms.insert_owned(name, def.release());
    }
    // An atom as the location file makes it.
    atom_c* place(game_location_c& location, const char* name, std::uint32_t uid) {
        atom_c* atom = atom_c::create(&location, uid, servlib::str_c(name), core->find_atom_data(name), nullptr,
                                      nullptr, nullptr);
        EXPECT_NE(atom, nullptr) << name;
        if (atom != nullptr) location.add_atom(atom, nullptr);
        return atom;
    }
    static client_automoved_c* walker(atom_c* atom) {
        return atom != nullptr ? dynamic_cast<client_automoved_c*>(atom->client()) : nullptr;
    }
    logic_unit_c* unit(const char* name) { return session->registry.find_by_id(name, true); }

    restore_owner_c owner;
    std::unique_ptr<location_map_data_c> data;
    atom_factory_t saved_kinds[ATOM_KIND_COUNT] = {};
};

TEST_F(LocationRestoreTest, SavedClientsComeBackAfterALoad) {
    // The game before the save: walkers 1 and 2, a walker 3 that came later
    // (no file holds it), the hero 4 in its boat 5.
    for (std::uint32_t uid : {1u, 2u, 3u}) place(*map, "walker", uid);
    place(*map, "hero", 4);
    place(*map, "boat", 5);
    data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    data->register_location_clients(*map);
    for (std::uint32_t uid = 1; uid <= 5; ++uid) {
        client_automoved_c* c = walker(map->find_atom(uid));
        ASSERT_NE(c, nullptr) << uid;
        EXPECT_TRUE(data->is_listed(c)) << uid;
        EXPECT_EQ(c->unit, unit(("u" + std::to_string(uid)).c_str())) << uid;
        c->set_position3(10.0f * static_cast<float>(uid), 3.0f, 0.0f);
    }
    static_cast<client_boat_c*>(walker(map->find_atom(5)))->embark(walker(map->find_atom(4)));
    std::unique_ptr<servlib::storage_folder_c> saved = data->save(nullptr, 1);
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(saved->find_item("clb"), nullptr);

    // A load: the session's units, the location and its data are made
    // again; the file gives walker 1, a rock where walker 2 stood, the hero,
    // the boat and an atom 9 with a client no record names.
    data.reset();
    map.reset();
    session = new clienttest::client_session_c();
    core->session.reset(session);
    add_units();
    map = clienttest::make_map();
    atom_c* first = place(*map, "walker", 1);
    atom_c* rock = place(*map, "rock", 2);
    place(*map, "hero", 4);
    place(*map, "boat", 5);
    place(*map, "walker", 9);
    ASSERT_NE(rock, nullptr);
    data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    ASSERT_TRUE(data->load(*saved));
    data->location = map.get();
    map->location_data = data.get();
    data->apply(map.get());

    EXPECT_EQ(map->find_atom(1), first) << "the loaded atom took its saved client state";
    EXPECT_EQ(map->find_atom(9), nullptr) << "no record claims its client";
    atom_c* second = map->find_atom(2);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, rock) << "another atom type under the uid: made anew from the record";
    EXPECT_STREQ(second->name().c_str(), "walker");
    ASSERT_NE(map->find_atom(3), nullptr) << "made anew from its record";
    EXPECT_STREQ(map->find_atom(3)->name().c_str(), "walker");
    // Where each stood when saved (the hero aboard stands where its boat is).
    const float saved_x[6] = {0.0f, 10.0f, 20.0f, 30.0f, 50.0f, 50.0f};
    for (std::uint32_t uid = 1; uid <= 5; ++uid) {
        SCOPED_TRACE(uid);
        client_automoved_c* c = walker(map->find_atom(uid));
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->position[0], saved_x[uid]);
        EXPECT_FLOAT_EQ(c->position[2], 3.0f);
        EXPECT_TRUE(data->is_listed(c));
        logic_unit_c* u = unit(("u" + std::to_string(uid)).c_str());
        EXPECT_EQ(c->unit, u);
        EXPECT_EQ(u->client(), c);
    }
    for (client_base_c* c = data->client_head(); c != nullptr; c = c->next) EXPECT_FALSE(c->is_stored());
    auto* hero = static_cast<client_hero_c*>(walker(map->find_atom(4)));
    auto* boat = static_cast<client_boat_c*>(walker(map->find_atom(5)));
    EXPECT_EQ(hero->get_boat(), boat) << "the relation of the save is linked again";
    EXPECT_EQ(boat->rider(), hero);
    EXPECT_EQ(data->pfd.count(), 0u);
    EXPECT_EQ(data->flags & LOCDATA_CLIENTS_PENDING, 0u);

    // A second apply finds every client live and changes nothing.
    data->apply(map.get());
    for (std::uint32_t uid = 1; uid <= 5; ++uid) EXPECT_NE(walker(map->find_atom(uid)), nullptr) << uid;
}

// A location unloaded: its clients are frozen into stored records, their
// units keep the uids of their map objects; loaded again, the location's
// atoms take their clients' state back and the others are made anew.
TEST_F(LocationRestoreTest, FrozenClientsComeBackWhenTheLocationIsLoadedAgain) {
    for (std::uint32_t uid : {1u, 2u}) place(*map, "walker", uid);
    place(*map, "hero", 4);
    data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    data->location = map.get();
    map->location_data = data.get();
    data->register_location_clients(*map);
    std::vector<client_automoved_c*> live;
    for (std::uint32_t uid : {1u, 2u, 4u}) {
        live.push_back(walker(map->find_atom(uid)));
        ASSERT_NE(live.back(), nullptr) << uid;
        live.back()->set_position3(10.0f * static_cast<float>(uid), 3.0f, 0.0f);
    }

    std::vector<std::uint32_t> listed_uids;
    for (client_base_c* c = data->client_head(); c != nullptr; c = c->next)
        listed_uids.push_back(static_cast<client_c*>(c)->uid);
    ASSERT_EQ(listed_uids.size(), 3u);

    data->freeze_clients();
    EXPECT_NE(data->flags & LOCDATA_CLIENTS_PENDING, 0u);
    std::vector<std::uint32_t> stored_uids;
    for (client_base_c* c = data->client_head(); c != nullptr; c = c->next) {
        ASSERT_TRUE(c->is_stored());
        stored_uids.push_back(static_cast<client_anabiosis_c*>(c)->stored().get_uint("uid", 0));
    }
    EXPECT_EQ(stored_uids, listed_uids) << "records in the list's order";
    for (client_automoved_c* c : live) {
        SCOPED_TRACE(c->uid);
        EXPECT_EQ(c->flags & CLIENT_LISTED, 0u);
        EXPECT_EQ(c->unit, nullptr);
        logic_unit_c* u = unit(("u" + std::to_string(c->uid)).c_str());
        EXPECT_EQ(u->client(), nullptr);
        EXPECT_EQ(u->flags() & logic_unit_c::kBound, 0u);
        EXPECT_NE(u->flags() & logic_unit_c::kClientUid, 0u);
        EXPECT_EQ(u->stored_uid(), c->uid);
    }
    // A second freeze keeps the records as they are.
    data->freeze_clients();
    std::uint32_t records = 0;
    for (client_base_c* c = data->client_head(); c != nullptr; c = c->next) ++records;
    EXPECT_EQ(records, 3u);

    // The location goes and is loaded again: its file holds walker 1 only.
    data->location = nullptr;
    map.reset();
    map = clienttest::make_map();
    atom_c* first = place(*map, "walker", 1);
    data->location = map.get();
    map->location_data = data.get();
    data->apply(map.get());
    EXPECT_EQ(map->find_atom(1), first);
    for (std::uint32_t uid : {1u, 2u, 4u}) {
        SCOPED_TRACE(uid);
        client_automoved_c* c = walker(map->find_atom(uid));
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->position[0], 10.0f * static_cast<float>(uid));
        EXPECT_TRUE(data->is_listed(c));
        logic_unit_c* u = unit(("u" + std::to_string(uid)).c_str());
        EXPECT_EQ(c->unit, u);
        EXPECT_EQ(u->client(), c);
    }
    EXPECT_EQ(data->flags & LOCDATA_CLIENTS_PENDING, 0u);
}

// Damaged client records: the location is noted and its own clients (those
// that bind their units) are listed instead; an atom whose client binds no
// unit goes.
TEST_F(LocationRestoreTest, DamagedRecordsListTheLocationsOwnClients) {
    atom_c* kept = place(*map, "walker", 1);
    place(*map, "walker", 8);  // no unit "fieldmap"/8
    servlib::storage_folder_c folder("fieldmap");
    servlib::buf_granula_c junk;
    ASSERT_TRUE(junk.resize(12));
    std::memcpy(junk.bytes(), "slcbjunkjunk", 12);
    folder.add(new servlib::storage_file_c("clb", junk));
    data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    ASSERT_TRUE(data->load(folder));
    data->apply(map.get());

    EXPECT_EQ(map->find_atom(1), kept);
    EXPECT_TRUE(data->is_listed(kept->client()));
    EXPECT_EQ(walker(kept)->unit, unit("u1"));
    EXPECT_EQ(map->find_atom(8), nullptr);
    const servlib::storage_folder_c* corrupted = core->ui->game_vars().find_folder("corrupted_locations");
    ASSERT_NE(corrupted, nullptr);
    EXPECT_NE(corrupted->find_item("fieldmap"), nullptr);
}

// Atoms without a client take the state "nla" kept for their uid, once;
// atoms with a client or of other kinds are not asked.
TEST_F(LocationRestoreTest, AtomsWithoutAClientTakeTheirKeptState) {
    worldtest::test_kind_scope_c statics{{0, 4}};
    define("stone", "static");
    define("crate", "box");
    atom_c* stone = place(*map, "stone", 7);
    atom_c* crate = place(*map, "crate", 8);
    ASSERT_TRUE(stone && crate);
    servlib::storage_folder_c folder("fieldmap");
    auto* nla = new servlib::storage_folder_c("nla");
    for (const char* uid : {"7", "8"}) {
        auto* kept = new servlib::storage_folder_c(uid);
        kept->add(new servlib::storage_float_c("sc", 2.5f));
        nla->add(kept);
    }
    folder.add(nla);
    data = std::make_unique<location_map_data_c>(&owner, "fieldmap");
    ASSERT_TRUE(data->load(folder));
    ASSERT_NE(data->flags & LOCDATA_OFFLINE_PENDING, 0u);
    data->apply(map.get());
    EXPECT_FLOAT_EQ(stone->scale(), 2.5f);
    EXPECT_FLOAT_EQ(crate->scale(), 1.0f) << "a box is no atom without a client";
    EXPECT_EQ(data->flags & LOCDATA_OFFLINE_PENDING, 0u);
    stone->set_transform_parts(2, nullptr, 1.0f, 0.0f, 0.0f, 0.0f);
    data->apply(map.get());
    EXPECT_FLOAT_EQ(stone->scale(), 1.0f) << "taken once";
}

}  // namespace
