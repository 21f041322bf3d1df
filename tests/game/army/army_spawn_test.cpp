// Spawning an army record on a location: what happens before any atom is
// made (no atom class, no atom name, a spawn point the contents do not
// name, a record of the wrong class), the regeneration switch, and the
// location list's traps by name.
#include "tests/game/army/army_fixture.h"

#include "tests/game/atoms/atom_fixture.h"

#include "game/army/embryo_box.h"
#include "game/army/embryo_world.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client.h"
#include "game/core/module_config.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_var.h"
#include "game/logic/unit_traps.h"

using armytest::ArmyFixture;
using armytest::Troop;
using armytest::warnings;

namespace {

// A bare location named "isle", the prefix under which Pack files its record. It derives straight
// from game_location_c and not from the map kind, and the last check of
// PlacedObjectsTakeTheirTrapsAgain relies on that.
class spawn_location_c final : public game_location_c {
public:
    explicit spawn_location_c(bool with_field = false) : game_location_c(nullptr, with_field) { name = "isle"; }
    // A derived destructor's body runs before the base destructor, so the flag is already up while
    // game_location_c takes itself apart.
    ~spawn_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

class ArmySpawn : public ArmyFixture {
protected:
    void SetUp() override {
        // The old factory has to be read before army_register_army_embryo installs the army's own.
        // TearDown hands it back, so a test that runs later in the same process finds what was
        // registered before.
        ArmyFixture::SetUp();
        previous_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_register_army_embryo();
        port.add("wolf", 10);
    }
    void TearDown() override {
        // NoAtomClassMeansNoObjectAndTheContentsGo turns this switch on and does not turn it off
        // itself. It is cleared here, ahead of ArmyFixture::TearDown, while the fixture's core is
        // still in use.
        core->flags &= ~CORE_EMBRYO_REGENERATE;
        atom_register_embryo_factory(embryo_c::kArmy, previous_);
        ArmyFixture::TearDown();
    }
    // A world record "isle.pack" of an army of wolves with two spawn points.
    army_embryo_record_s& Pack(army_embryo_world_c& world) {
        // The record reaches the world by way of storage: a local one is filled, saved into a
        // child folder of "embs" and read back by add_location, which files it under the
        // location's name, a dot and its own name. The reference returned is the world's copy, so
        // later edits by a test act on what spawn_record sees; the local record is gone by then.
        servlib::storage_folder_c embs("embs");
        army_embryo_record_s record;
        record.name = "pack";
        record.flags = 0x1;
        record.rndid = 9;
        for (int i = 0; i < 2; ++i) record.instances.push_back(std::make_unique<embryo_instance_s>());
        auto army = std::make_unique<embryo_army_c>(4, 4);
        auto slot = std::make_unique<army_choice_s>();
        slot->lead1 = slot->lead2 = 10;
        slot->troops.push_back(Troop({"wolf"}, 0, 10, "3"));
        army->choices.push_back(std::move(slot));
        record.embryo = std::move(army);
        auto* child = new servlib::storage_folder_c("");
        embs.add(child);
        record.save(*child);
        world.add_location(embs, "isle", 0);
        return static_cast<army_embryo_record_s&>(*world.find("isle.pack"));
    }

    spawn_location_c location;
    embryo_factory_t previous_ = nullptr;
};

TEST_F(ArmySpawn, NoAtomClassMeansNoObjectAndTheContentsGo) {
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    std::uint32_t state = 3;
    // A roll from a fixed state gives the record its contents, which spawn_record needs. The
    // assertion that follows tells a failed roll from a failed spawn, since both would end in a
    // null result.
    world.pregenerate_record(record, &state, 1, false, false, false);
    ASSERT_NE(record.pregen, nullptr);
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_TRUE(warned("atom not found: army_wolf"));
    EXPECT_EQ(record.pregen, nullptr) << "spent by the try";
    EXPECT_EQ(record.gauid, 0u);
    EXPECT_EQ(record.instances[0]->uid, 0u) << "no uid taken before an atom class is found";

    // Without contents nothing is tried, unless the regeneration switch is
    // on: then they are rolled from the location data's second seed.
    warnings().clear();
    // The first try already used up the contents, so this call returns null for another reason
    // than the one above: there is nothing to place, and the search for an atom class is not
    // reached.
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_FALSE(warned("atom not found"));
    core->flags |= CORE_EMBRYO_REGENERATE;
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    // The expectation is tied to the location's data instead of a fixed answer: with data the
    // contents are rolled again and the search for "army_wolf" warns once more, without data it
    // stays quiet. Either way no object comes back.
    EXPECT_EQ(warned("atom not found: army_wolf"), location.get_location_data() != nullptr)
        << "rolled only where the location has its data";
}

TEST_F(ArmySpawn, ContentsOutsideTheSpawnPointsMakeNothing) {
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    std::uint32_t state = 3;
    world.pregenerate_record(record, &state, 1, false, false, false);
    ASSERT_NE(record.pregen, nullptr);
    // Pack makes two spawn points, indices 0 and 1, so 2 is the first index past the end. The
    // quiet warning list below shows that the spawn stops before it looks for an atom class, which
    // would have failed here too.
    record.pregen->iin = 2;
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_FALSE(warned("atom not found"));
}

TEST_F(ArmySpawn, ARecordOfAnotherClassIsFatal) {
    embryo_army_c army(1, 1);
    army.choices.push_back(std::make_unique<army_choice_s>());
    army_embryo_record_s record;
    embryo_instance_s point;
    embpg_empty_s wrong;
    // A death test runs the statement in a child process, so the fatal error ends that child and
    // this test goes on. The second argument is an embpg_empty_s, while the army expects contents
    // of its own class.
    EXPECT_DEATH(army.spawn(record, &wrong, location, point), "NULL pointer conversion: embryo_army:");
}

TEST_F(ArmySpawn, AnArmyWithoutADisplayableUnitMakesNothing) {
    // The wolf is the army's one unit type, so barring it leaves no stack that could show the army
    // on the map. The roll itself still yields contents; it is the spawn that gives up, before it
    // looks for an atom class.
    port.units["wolf"].arena_only = true;
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    std::uint32_t state = 3;
    world.pregenerate_record(record, &state, 1, false, false, false);
    ASSERT_NE(record.pregen, nullptr);
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_TRUE(warned("Army generation failed (strongest, [isle.pack])"));
    EXPECT_FALSE(warned("atom not found"));
}

TEST_F(ArmySpawn, LocationTrapsAreFoundByTheRecordsOwnName) {
    auto list = std::make_unique<army_location_embryos_c>();
    for (const char* name : {"alpha", "beta", "gamma"}) {
        auto record = std::make_unique<army_embryo_record_s>();
        record->name = name;
        record->traps = std::make_unique<trap_c::list_t>();
        list->list.records.push_back(std::move(record));
    }
    // The address is taken before the list moves into the location. Moving a unique_ptr leaves the
    // object it owns where it is, so the pointer can still be compared afterwards.
    const trap_c::list_t* beta = list->list.records[1]->traps.get();
    location.embryos = std::move(list);
    embryo_world_record_s world_record;
    struct Case {
        const char* name;
        const trap_c::list_t* expected;
    };
    // The lookup uses what follows the dot and does not compare the part before it: "other.beta"
    // finds the same list as "isle.beta". A name without a dot finds nothing, even though a record
    // called "beta" exists.
    const Case cases[] = {{"isle.beta", beta}, {"other.beta", beta}, {"isle.delta", nullptr}, {"beta", nullptr}};
    for (const Case& c : cases) {
        world_record.name = c.name;
        EXPECT_EQ(embryo_location_find_traps(world_record, location), c.expected) << c.name;
    }
    EXPECT_FALSE(warned("not in name order"));
    // Out of order: said once for the location.
    auto* own = static_cast<army_location_embryos_c*>(location.embryos.get());
    // The swap turns alpha, beta, gamma into gamma, beta, alpha. The lookups above have already
    // gone through the order check, so order_checked is reset to let it run on the new order. What
    // the two lookups return is not tested, as a search that counts on name order promises nothing
    // here.
    std::swap(own->list.records[0], own->list.records[2]);
    own->order_checked = false;
    world_record.name = "isle.beta";
    embryo_location_find_traps(world_record, location);
    embryo_location_find_traps(world_record, location);
    int said = 0;
    for (const std::string& w : warnings())
        if (w.find("not in name order") != std::string::npos) ++said;
    EXPECT_EQ(said, 1);
}

TEST_F(ArmySpawn, SwitchingOnARecordOfTheCurrentLocationGeneratesIt) {
    session->current = &location;
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    record.flags |= embryo_world_record_s::kSwitchedOff;
    // Held back from generation: switched on, nothing is tried.
    record.flags |= embryo_world_record_s::kNoGeneration;
    // The off flag is cleared even when generation is held back, so the two effects of
    // switch_state are independent.
    world.switch_state(record, false);
    EXPECT_EQ(record.flags & embryo_world_record_s::kSwitchedOff, 0u);
    EXPECT_FALSE(warned("atom not found"));
    // Otherwise its contents are rolled and it is placed now.
    record.flags &= ~embryo_world_record_s::kNoGeneration;
    // The record is already switched on by the call above, yet this call still rolls and tries to
    // place it: what counts is that it is allowed to generate, not that its state changes.
    world.switch_state(record, false);
    EXPECT_TRUE(warned("atom not found: army_wolf"));
    EXPECT_EQ(record.pregen, nullptr);
    // Another location's record is left alone.
    warnings().clear();
    // The location is named "isle", so a record whose name starts with "cove." does not belong to
    // the current one.
    record.name = "cove.pack";
    world.switch_state(record, false);
    EXPECT_FALSE(warned("atom not found"));
    session->current = nullptr;
}

// ---- a whole spawn ----------------------------------------------------------------------------------

atom_c* spawn_make_army_atom(const atom_create_params_s& params) { return new atom_army_c(params); }

// Binding a unit to a client both ways, as the map's world port does.
class spawn_world_port_c final : public logic_world_port_c {
public:
    void bind_client(logic_unit_c& unit, client_c& client, bool quiet) override {
        logic_world_port_c::bind_client(unit, client, quiet);
        // UnitOf reads this back pointer to get from an atom to its unit.
        client.unit = &unit;
    }
};

// The location "isle" of 16 x 16 cells with its field, its own list of
// records, and the logic server's world holding them as "isle.<name>".
class ArmySpawnWhole : public ArmySpawn {
protected:
    void SetUp() override {
        // The order matters: the base fixture comes first, and the embryo world is installed
        // before the logic server is asked for it, because the cast below needs a world of the
        // army kind. A fatal failure in SetUp makes the test framework skip the test body, so
        // tests may use world and the passfield without checking them.
        ArmySpawn::SetUp();
        previous_kind_ = atom_register_kind(embryo_c::kArmy, &spawn_make_army_atom);
        set_logic_world_port(&world_port_);
        army_install_embryo_world();
        world = dynamic_cast<army_embryo_world_c*>(ModuleLogicServer_c::instance()->embryo_world());
        ASSERT_NE(world, nullptr);
        isle.name = "isle";
        isle.landscape().resize(1, 1);
        ASSERT_NE(isle.landscape().passfield(), nullptr);
        // An army's atom class is "army_" plus the name of the unit that shows it. Either unit may
        // turn out strongest, so both need a definition.
        for (const char* atom : {"army_wolf", "army_bear"})
            core->atoms.insert_owned(atom, worldtest::make_definition(atom, "army").release());
        logic_unit_c* model = Unit("wolf_lu");
        // The flag is added to those the unit has. With it "wolf_lu" serves as the template from
        // which the spawned armies' units are made.
        model->set_flags(model->flags() | logic_unit_c::kTemplate);
        port.add("bear", 10);
    }
    void TearDown() override {
        // Atoms go first, while the world port, the atom kind and the logic server they were made
        // with are still in place. Destroying the server also ends the world it holds, so the
        // fixture's world pointer must not be used after that.
        isle.remove_all_atoms();
        set_logic_world_port(nullptr);
        atom_register_kind(embryo_c::kArmy, previous_kind_);
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        game_config().config_table().clear();
        ArmySpawn::TearDown();
    }
    // A record of an army of 3 wolves and 2 bears (merged arrangement, a
    // behaviour given), standing at (x, 0, z), with the record's flags; in
    // the world (difficulty 2) and in the location's own list.
    void Add(const char* name, std::uint32_t flags, float x, float z, const char* beh, std::uint32_t hero = 0,
             bool with_bonus = false) {
        // Both numbers come from the list's size before this record joins it: the first record
        // gets army number 1 and rndid 40, the second 2 and 41.
        auto army = std::make_unique<embryo_army_c>(static_cast<std::uint32_t>(list_->list.records.size() + 1), 0);
        auto slot = std::make_unique<army_choice_s>();
        slot->lead1 = slot->lead2 = 1000;
        // The text takes two forms: "$" and the name of a template unit, or the name of a block
        // under "unitbeh", which names its template in "lutemplate".
        slot->beh = beh;
        slot->hero = hero;
        slot->arra = 1;
        slot->troops.push_back(Troop({"wolf"}, 1, 10, "3"));
        slot->troops.push_back(Troop({"bear"}, 1, 10, "2"));
        if (with_bonus) {
            slot->bonus = std::make_unique<embryo_box_c>(0, 0);
            slot->bod = true;
        }
        army->choices.push_back(std::move(slot));
        auto record = std::make_unique<army_embryo_record_s>();
        record->name = name;
        record->flags = flags;
        record->rndid = 40 + static_cast<std::uint32_t>(list_->list.records.size());
        auto point = std::make_unique<embryo_instance_s>();
        point->position[0] = x;
        point->position[2] = z;
        record->instances.push_back(std::move(point));
        record->embryo = std::move(army);
        servlib::storage_folder_c embs("embs");
        auto* child = new servlib::storage_folder_c("");
        embs.add(child);
        // Saved before the traps are attached, so the world's copy is made without them. Calls for
        // the same location add up, so a test can build its records one by one.
        record->save(*child);
        world->add_location(embs, "isle", 2);
        // The location's own copy keeps the traps its objects take.
        record->traps = std::make_unique<trap_c::list_t>();
        list_->list.records.push_back(std::move(record));
    }
    army_embryo_record_s& World(const char* name) {
        return static_cast<army_embryo_record_s&>(*world->find((std::string("isle.") + name).c_str()));
    }
    void Roll() {
        std::uint32_t state = 11;
        // The world rolls its records first, then the location takes over the list. list_ stays
        // valid, as it points at the same object under its new owner. Call this once per test: a
        // second call would move an empty holder into the location and destroy the list. Tests
        // that skip it leave the location without a list.
        world->pregenerate_world(&state, 5);
        isle.embryos = std::move(list_holder_);
    }
    atom_c* AtomOf(const army_embryo_record_s& record) { return isle.find_atom(record.gauid); }
    static logic_unit_c* UnitOf(atom_c* atom) {
        // A null atom, an atom without a client and a client of another kind all give null, so
        // callers need a single check.
        client_c* client = atom != nullptr && atom->client() != nullptr ? atom->client()->as_client() : nullptr;
        return client != nullptr ? client->unit : nullptr;
    }
    static std::string Str(const logic_unit_c* unit, const char* name) {
        const logic_var_c* v = unit->vars().find(name);
        return v != nullptr && v->value() != nullptr ? v->value()->get_str().c_str() : "<none>";
    }

    game_location_map_c isle{nullptr};
    army_embryo_world_c* world = nullptr;
    // Members are initialised in the order they are declared, so the holder must stay above list_,
    // which takes its pointer.
    std::unique_ptr<army_location_embryos_c> list_holder_ = std::make_unique<army_location_embryos_c>();
    army_location_embryos_c* list_ = list_holder_.get();
    atom_factory_t previous_kind_ = nullptr;
    spawn_world_port_c world_port_;
};

TEST_F(ArmySpawnWhole, EnteringTheLocationPlacesItsRecordsThroughTheWorld) {
    servlib::block_par_c& config = game_config().config_table();
    servlib::block_par_c* behaviours = config.add_block(u"unitbeh");
    servlib::block_par_c* guard = behaviours->add_block(u"Guard");
    guard->add_par(u"mms", u"SMALL");
    guard->add_par(u"mmt", u"NEUTRAL");
    guard->add_par(u"lutemplate", u"wolf_lu");
    // The hero leads to the face by two steps: id 31 is what the record "hidden" names, and au 7
    // is the number of the actor whose name the unit must show.
    auto hero = std::make_unique<hero_c>();
    hero->id = 31;
    hero->au = 7;
    session->heroes.push_back(std::move(hero));
    session->actor_list.push_back(std::make_unique<actor_c>(7));

    // In name order, as a location file keeps them.
    Add("den", 0x1, 4.4f, 6.5f, "$wolf_lu", 0, true);
    // The field has 16 cells a side, so x = 40 lies outside it. The spawn must cope with a place
    // that has no cell to read.
    Add("far", 0x1, 40.0f, 3.0f, "$wolf_lu");
    Add("hidden", 0x1 | 0x40, 9.0f, 9.0f, "Guard", 31);
    Add("idle", 0x0, 12.0f, 2.0f, "$wolf_lu");
    // The cell under "den" (x and z rounded to even: 4, 6) is marked.
    isle.landscape().passfield()->cell(4, 6)->flags |= 0x4;
    // Needed before spawn_all in two ways: it gives the records their contents and hands the
    // location the list that spawn_all is called on.
    Roll();
    ASSERT_NE(World("den").pregen, nullptr);
    const auto* rolled = dynamic_cast<const embpg_army_stack_s*>(World("den").pregen.get());
    ASSERT_NE(rolled, nullptr);
    // Kept: the spawn spends the contents.
    const std::vector<embpg_army_stack_s::stack_s> stacks = rolled->stacks;
    std::map<std::string, std::int32_t> counts;
    // A unit type may stand in several stacks, so counts are summed by name. The slots read back
    // from the unit are summed alike, which makes the comparison independent of how the merged
    // army is laid out.
    for (const auto& s : stacks) counts[s.unit] += s.count;
    ASSERT_EQ(counts.size(), 2u) << "both troops placed";

    isle.embryos->spawn_all(isle, nullptr);
    for (const std::string& w : warnings())
        for (const char* fault : {"not found", "failed", "not in name order"})
            if (w.find(fault) != std::string::npos) ADD_FAILURE() << w;

    army_embryo_record_s& den = World("den");
    atom_c* atom = AtomOf(den);
    ASSERT_NE(atom, nullptr) << "gauid names the placed atom";
    EXPECT_EQ(den.pregen, nullptr) << "spent by the spawn";
    // The strongest stack shows the army (the first of equal keys).
    const embpg_army_stack_s::stack_s* strongest = &stacks[0];
    for (const auto& s : stacks)
        if (s.flags > strongest->flags) strongest = &s;
    EXPECT_EQ(std::string(atom->name().c_str()), "army_" + strongest->unit);
    EXPECT_NE(dynamic_cast<atom_army_c*>(atom), nullptr);
    // Bit 0x4 of the cell becomes 0x40 on the atom. "den" stands at 4.4 and 6.5; half to even
    // makes that cell 4, 6, while rounding a half up would read cell 4, 7 and miss the mark. The
    // 0x40 in a record's flags is a different thing: there it means switched off.
    EXPECT_NE(atom->flags & 0x40, 0u) << "standing on a cell with bit 2";
    EXPECT_FALSE(atom->is_offline());
    logic_unit_c* unit = UnitOf(atom);
    ASSERT_NE(unit, nullptr);
    // rfind with position 0 is a test for a prefix: the unit is a new one named after its
    // template, not the template itself.
    EXPECT_EQ(std::string(unit->name().c_str()).rfind("wolf_lu@", 0), 0u) << unit->name().c_str();
    // The army merged from the roll, to be split before battle.
    army_c army;
    army.attach(unit);
    EXPECT_TRUE(army.nrs());
    std::map<std::string, std::int32_t> written;
    for (int i = 1; i <= army_c::kSlots; ++i) {
        std::string name;
        std::int32_t count = 0;
        army.get_slot(i, &name, &count);
        if (!name.empty()) written[name] += count;
    }
    EXPECT_EQ(written, counts);
    servlib::storage_folder_c* temp = unit->temp_folder();
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->get_uint("ugid", 0), den.rndid);
    const servlib::storage_folder_c* winbonus = temp->find_folder("winbonus");
    ASSERT_NE(winbonus, nullptr);
    EXPECT_NE(winbonus->find_folder("1"), nullptr) << "a box made when the army is beaten";
    // The fallback 99 differs from the expected 2, so an absent key cannot pass. The 2 is the
    // number Add gives to add_location.
    EXPECT_EQ(temp->get_uint("embdiff", 99), 2u);
    // "$wolf_lu" names a template and no behaviour block, so these two values are what an army
    // gets without one. "hidden" below takes its own from "Guard".
    EXPECT_EQ(Str(unit, "mms"), "MEDIUM");
    EXPECT_EQ(Str(unit, "mmt"), "ENEMY");
    EXPECT_EQ(unit->get_ehero(), 0u);
    EXPECT_NE(unit->flags() & logic_unit_c::kTrapsRestored, 0u) << "the location record's traps";

    // Hero-led, behaviour from "unitbeh", switched off: hidden; its cell is
    // unmarked.
    army_embryo_record_s& hidden = World("hidden");
    atom_c* other = AtomOf(hidden);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->is_offline());
    EXPECT_EQ(other->flags & 0x40, 0u);
    logic_unit_c* led = UnitOf(other);
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(Str(led, "mms"), "SMALL");
    EXPECT_EQ(Str(led, "mmt"), "NEUTRAL");
    EXPECT_EQ(led->get_ehero(), 31u);
    EXPECT_STREQ(led->get_face().c_str(), session->actor_list[0]->get_name(true).c_str());
    EXPECT_EQ(led->temp_folder()->find_folder("winbonus"), nullptr) << "no bonus";
    EXPECT_NE(AtomOf(hidden), atom);

    // A record that does not take part is not placed; one outside the field
    // is placed unmarked.
    EXPECT_EQ(World("idle").gauid, 0u);
    atom_c* far = AtomOf(World("far"));
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->flags & 0x40, 0u);
}

// What a unit's saved traps came from: "template" (the template's marked
// list), "location" (the location record's trap), "none".
std::string spawn_traps_of(const logic_unit_c& unit) {
    const auto saved = unit.save(false);
    const servlib::storage_folder_c* traps = saved->find_folder("traps");
    // An empty folder counts as "none", so a list without traps cannot pass for the location's.
    if (traps == nullptr || traps->count() == 0) return "none";
    return traps->find_item("mark") != nullptr ? "template" : "location";
}

TEST_F(ArmySpawnWhole, PlacedObjectsTakeTheirTrapsAgain) {
    logic_unit_c* model = registry.find_by_name("wolf_lu");
    servlib::storage_folder_c marked("traps");
    // The item "mark" is what spawn_traps_of looks for, so traps that came from the template can
    // be told from the location's.
    marked.add(new servlib::storage_str_c("mark", "template"));
    model->set_traps(unit_traps_port().load(*model, marked, nullptr));
    Add("cave", 0x1, 2.0f, 2.0f, "$wolf_lu");
    Add("den", 0x1, 6.0f, 6.0f, "$wolf_lu");
    // Index 0 is "cave" and 1 is "den", the order of the Add calls. "cave" loses its list and must
    // fall back on the template; "den" gets one trap, because the list made by Add is empty and
    // would read as "none".
    list_->list.records[0]->traps.reset();
    list_->list.records[1]->traps->push_back(std::make_unique<trap_c>(nullptr));
    Roll();
    isle.embryos->spawn_all(isle, nullptr);
    logic_unit_c* cave = UnitOf(AtomOf(World("cave")));
    logic_unit_c* den = UnitOf(AtomOf(World("den")));
    ASSERT_TRUE(cave != nullptr && den != nullptr);
    EXPECT_EQ(spawn_traps_of(*den), "location") << "at spawn";
    // Clears the traps and the flag that says they were restored, so whatever a unit has
    // afterwards comes from the call under test and not from the spawn.
    const auto forget = [](logic_unit_c* unit) {
        unit->set_traps(nullptr);
        unit->set_flags(unit->flags() & ~logic_unit_c::kTrapsRestored);
    };

    // Restoring one unit: by its bound record's name in the location's
    // list; a record without traps there gives the template's.
    session->current = &isle;
    forget(cave);
    forget(den);
    EXPECT_TRUE(world->restore_unit(World("den"), *den));
    EXPECT_TRUE(world->restore_unit(World("cave"), *cave));
    EXPECT_EQ(spawn_traps_of(*den), "location");
    EXPECT_EQ(spawn_traps_of(*cave), "template");
    EXPECT_NE(cave->flags() & logic_unit_c::kTrapsRestored, 0u);
    logic_unit_c* stray = Unit("stray@4");
    EXPECT_FALSE(world->restore_unit(World("cave"), *stray)) << "neither the location's traps nor a template";
    EXPECT_EQ(stray->flags() & logic_unit_c::kTrapsRestored, 0u);

    // A saved game read back: the server's "embs", then the current map's
    // placed objects take their traps again (not on an arena).
    forget(cave);
    forget(den);
    servlib::storage_folder_c saved("server");
    saved.add(world->save_index().release());
    // The first load must leave both units bare. That is also why they need no second forget
    // before the load that follows with the flag down.
    isle.flags |= LOCATION_ARENA;
    ModuleLogicServer_c::instance()->load_server_record(saved);
    EXPECT_EQ(spawn_traps_of(*den), "none") << "an arena is left alone";
    isle.flags &= ~LOCATION_ARENA;
    ModuleLogicServer_c::instance()->load_server_record(saved);
    EXPECT_EQ(spawn_traps_of(*den), "location");
    EXPECT_EQ(spawn_traps_of(*cave), "template");
    EXPECT_NE(den->flags() & logic_unit_c::kTrapsRestored, 0u);

    // A current location of no map kind is fatal.
    spawn_location_c plain;
    // The session's pointer is set back to null below, before this local location goes out of
    // scope.
    session->current = &plain;
    EXPECT_DEATH(world->rebind_current_location(), "NULL pointer conversion: logic/logicserver");
    session->current = nullptr;
}

TEST_F(ArmySpawnWhole, BehaviourAndTemplateFailures) {
    servlib::block_par_c& config = game_config().config_table();
    // The rows differ in how far the spawn gets. With no behaviours at all the atom is kept but
    // has no unit. An unknown behaviour is reported and replaced by "Aggression", so the army is
    // placed. If the template unit is not found, the atom is taken off again; "$nobody" fails this
    // way although "Aggression" has a good template, so a "$" name has no fallback.
    const struct {
        const char* beh;
        const char* aggression_template;  // null: no "unitbeh" block at all
        const char* said;
        bool placed;      // an object with its unit
        bool atom_stays;  // the atom kept on the location without a unit
        const char* mms;
    } cases[] = {
        {"Guard", nullptr, "No any behaviours found!", false, true, nullptr},
        {"Lost", "wolf_lu", "Behaviour not found! <Lost>", true, true, "BIG"},
        {"Aggression", "missing_lu", "army embryo spawn failed : Template logic unit not found: missing_lu", false,
         false, nullptr},
        {"$nobody", "wolf_lu", "army embryo spawn failed : Template logic unit not found: nobody", false, false,
         nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        config.clear();
        if (c.aggression_template != nullptr) {
            servlib::block_par_c* aggression = config.add_block(u"unitbeh")->add_block(u"Aggression");
            aggression->add_par(u"mms", u"BIG");
            const std::string name = c.aggression_template;
            // Widening character by character is enough, as the names in the table are plain
            // ASCII.
            aggression->add_par(u"lutemplate", std::u16string(name.begin(), name.end()).c_str());
        }
        // Each row gets a record of its own, "r0" to "r3", so contents and gauid left by an
        // earlier row cannot affect it.
        const std::string name = "r" + std::to_string(n++);
        Add(name.c_str(), 0x1, 3.0f, 3.0f, c.beh);
        army_embryo_record_s& record = World(name.c_str());
        std::uint32_t state = 8;
        world->pregenerate_record(record, &state, 1, false, false, false);
        ASSERT_NE(record.pregen, nullptr);
        warnings().clear();
        DAchtungRecentTexts().clear();
        // spawn_record returns null in three of the rows, so the location's uid counter serves as
        // the witness: a higher number proves that an atom was made, and looking that number up
        // tells whether it is still there.
        const std::uint32_t last = isle.last_uid;
        client_c* client = world->spawn_record(record, isle);
        EXPECT_TRUE(warned(c.said)) << c.said;
        EXPECT_EQ(client != nullptr, c.placed) << c.beh;
        EXPECT_EQ(record.gauid != 0, c.placed) << c.beh;
        ASSERT_GT(isle.last_uid, last) << "an atom was made";
        atom_c* atom = isle.find_atom(isle.last_uid);
        EXPECT_EQ(atom != nullptr, c.atom_stays) << c.beh;
        if (c.placed) {
            EXPECT_EQ(Str(client->unit, "mms"), c.mms) << "the \"Aggression\" behaviour's";
        } else if (atom != nullptr) {
            EXPECT_EQ(UnitOf(atom), nullptr) << c.beh;
        }
    }
}

TEST_F(ArmySpawnWhole, ASwitchedOnRecordWithoutContentsIsRolledAndPlacedNow) {
    // The record starts switched off and Roll is not called, so it has no contents. switch_state
    // has to clear the flag, roll and spawn in one go, and it does so because the record's
    // location is the session's current one.
    Add("late", 0x1 | 0x40, 5.0f, 5.0f, "$wolf_lu");
    army_embryo_record_s& record = World("late");
    ASSERT_EQ(record.pregen, nullptr);
    session->current = &isle;
    world->switch_state(record, false);
    ASSERT_NE(record.gauid, 0u);
    atom_c* atom = AtomOf(record);
    ASSERT_NE(atom, nullptr);
    EXPECT_FALSE(atom->is_offline()) << "switched on";
    ASSERT_NE(UnitOf(atom), nullptr);
    const std::string army = Stacks(UnitOf(atom));
    EXPECT_FALSE(army.empty());
    EXPECT_EQ(record.pregen, nullptr) << "spent by the spawn";
    session->current = nullptr;
}

}  // namespace
