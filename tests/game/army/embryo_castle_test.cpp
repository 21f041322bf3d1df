// Castles and characters: their forms, the shops their pregeneration rolls,
// the spawn of their atom and unit (flags, backdrop, arena, map texts,
// rulers, guards, the default shop) with its failures, and the shop
// assortments: how they are made, applied, refreshed, saved and loaded.
#include "tests/game/army/box_fixture.h"
#include "tests/game/army/embryo_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

#include "game/army/embryo_box.h"
#include "game/army/embryo_castle.h"
#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"
#include "game/army/pregen.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client.h"
#include "game/core/game_ui_port.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/logic_ports.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"

#include "engine/servlib/servlib.h"

#include "engine/servlib/window_port.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

using armytest::warnings;
using boxtest::BoxFixture;
using servlib::storage_folder_c;

// The item table SetUp loads for every test here. Sword, potion and axe are its three category=o
// items of level 1, and the rule-box test expects exactly those names, so a further item that
// matches its rule would break it. Sword also carries the maxcount=2 that the selling-limit test
// reaches, while fire is the one spell.
const char* const kCastleItems = R"(
money {
}
gold {
}
sword {
category=o
level=1
maxcount=2
race=human
propbits=p16
}
potion {
category=o
level=1
race=human
propbits=p16
}
axe {
category=o
level=1
race=elf
propbits=p17
}
fire {
category=spell
school=1
level=1
profit=1
}
)";

// The session of the castle tests: units, actors, the hero.
class castle_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return registry; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    logic_unit_c* get_hero_lu() override { return nullptr; }
    game_location_c* current_location() const override { return current; }
    std::uint32_t count_maps() const override { return static_cast<std::uint32_t>(maps.size()); }
    // An index at or past the end gives null instead of reading beyond the vector.
    const char* map_name(std::uint32_t index) const override { return index < maps.size() ? maps[index].c_str() : nullptr; }
    std::vector<std::string> maps;
    // Borrowed: SetUp points it at the fixture's own registry, which this session must not delete.
    lu_storage_c* registry = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
    game_location_c* current = nullptr;
};

// A game UI whose building screen shows one unit and counts its refreshes.
class castle_building_ui_c final : public game_ui_port_c {
public:
    bool building_screen_open() const override { return open; }
    logic_unit_c* building_screen_unit() const override { return shown; }
    // Each panel appends its own letter, so the string records both which panels were refreshed
    // and in what order; "tis" means troops, items, spells.
    void refresh_troop_panel() override { refreshed += "t"; }
    void refresh_item_panel() override { refreshed += "i"; }
    void refresh_magic_panel() override { refreshed += "s"; }
    bool open = false;
    logic_unit_c* shown = nullptr;
    std::string refreshed;
};

// The test atom kind with a client, as the map's castles and characters
// have.
atom_c* castle_make_atom(const atom_create_params_s& params) {
    const servlib::storage_folder_c* main = params.definition->find_folder("main");
    // The kind comes from the definition's class text, so this one factory can be registered for
    // castles, characters and boxes alike. The definition must have a "main" folder, because the
    // pointer is used without a check.
    const std::int32_t kind = atom_kind_index(main->get_str("class").c_str());
    auto* atom = new worldtest::test_atom_c(params, static_cast<std::uint32_t>(kind));
    // Spawning hands back the atom's client, and the tests reach the unit through it, so the
    // client has to be attached here.
    atom->set_client(std::make_unique<client_c>(atom));
    return atom;
}

// Holds the last message box text. The callback that fills it is a lambda without captures, so it
// cannot write to a local of the test and goes through this static string instead.
std::u16string& castle_error_text() {
    static std::u16string text;
    return text;
}

// Binding a unit to a client both ways, as the map's world port does.
class castle_world_port_c final : public logic_world_port_c {
public:
    // The base call does the regular binding first; the back pointer set afterwards is what lets
    // the tests go from a spawned client to its unit.
    void bind_client(logic_unit_c& unit, client_c& client, bool quiet) override {
        logic_world_port_c::bind_client(unit, client, quiet);
        client.unit = &unit;
    }
    // A location file of the sample session, when a folder is set.
    bool read_location(const char* name, std::uint32_t, storage_folder_c& tree) override {
        // With no folder set the read simply fails, which is the state for every test except the
        // sample-data one.
        if (locations.empty()) return false;
        std::ifstream in(locations + name + ".loc", std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        servlib::stream_input_memory_c stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // A file that is missing or empty gives no bytes and therefore false, before the tree is
        // asked to parse anything.
        return !bytes.empty() && tree.load(stream, 0);
    }
    // A plain prefix that is joined to the name without a separator, so it must end in a slash:
    // ".../locations/" and "castle01" give ".../locations/castle01.loc".
    std::string locations;
};

class castle_location_c final : public game_location_c {
public:
    // The name matches the "isle." prefix of the records the tests build; the sample test changes
    // it to "castle01" for the same reason.
    castle_location_c() : game_location_c(nullptr) { name = "isle"; }
    // Set here, in the derived destructor, so that the flag is already up when the base class
    // destructor runs.
    ~castle_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    // Reports success without reading anything, as these tests fill the location by spawning into
    // it.
    bool load_root(const storage_folder_c&, std::uint32_t) override { return true; }
};

// The rig shared by all tests below. SetUp swaps the session, world port, atom kinds and embryo
// factories for test ones, and TearDown puts them back or clears them, since they are process-wide
// and would leak into later tests. The usual path is Castle() for a definition, Record() to roll
// it into a world record, then Spawn() to place it, with AtomData() and Template() called
// beforehand so that the spawn finds its atom and unit.
class EmbryoCastle : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        LoadItems(kCastleItems);
        // Read before the embryo installation below, so that TearDown can hand the same army
        // factory back.
        previous_army_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_install_embryos();
        army_install_embryo_world();
        // Comes after the embryo world installation, whose factory decides the world's type; the
        // cast gives the tests access to the army-specific calls.
        world = dynamic_cast<army_embryo_world_c*>(ModuleLogicServer_c::instance()->embryo_world());
        auto made = std::make_unique<castle_session_c>();
        // The raw pointer is taken before ownership moves into the core, as the tests still need
        // to add actors and maps.
        castle_session = made.get();
        castle_session->registry = &registry;
        castle_session->current = &location;
        core->session = std::move(made);
        // Replacing the core's session gives up the one that was there before, so the inherited
        // pointer to it is cleared rather than left dangling.
        box_session = nullptr;
        set_logic_world_port(&world_port_);
        // Registering a kind returns the factory it replaces; slot 0 keeps the castle's and slot 1
        // the character's for TearDown.
        previous_kinds_[0] = atom_register_kind(embryo_c::kCastle, &castle_make_atom);
        previous_kinds_[1] = atom_register_kind(embryo_c::kNpc, &castle_make_atom);
        // The spawn error list is shared between tests, and some of them check its exact count, so
        // it is emptied on the way in as well as on the way out.
        embryo_spawn_errors_clear();
        port.add("peasant", 10);
    }
    // Undoes SetUp while the core still exists. The base fixture's TearDown comes last because the
    // calls before it still work on what it takes down.
    void TearDown() override {
        embryo_spawn_errors_clear();
        // The location is a member and outlives TearDown, so its atoms are removed here, while the
        // world port and the rest of the rig are still in place.
        location.remove_all_atoms();
        // The port is a member of this fixture, so the global pointer to it must be gone before
        // the fixture is destroyed.
        set_logic_world_port(nullptr);
        atom_register_kind(embryo_c::kCastle, previous_kinds_[0]);
        atom_register_kind(embryo_c::kNpc, previous_kinds_[1]);
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        // The army factory gets its saved value back, while the box, castle and character
        // factories are cleared.
        atom_register_embryo_factory(embryo_c::kArmy, previous_army_);
        atom_register_embryo_factory(embryo_c::kBox, nullptr);
        atom_register_embryo_factory(embryo_c::kCastle, nullptr);
        atom_register_embryo_factory(embryo_c::kNpc, nullptr);
        set_location_embryo_list_factory(nullptr);
        BoxFixture::TearDown();
    }
    // Parses a definition from text without rolling it. K selects the class, so
    // Castle<embryo_npc_c>(...) builds a character from the same text format.
    template <class K = embryo_castle_c>
    std::unique_ptr<K> Castle(const std::string& text) {
        auto castle = std::make_unique<K>(8, 8);
        castle->init_text(*Block(text));
        return castle;
    }
    // Atom data: "main" with the class and the template name (none when
    // empty).
    void AtomData(const char* name, const char* class_text, const char* lutemplate) {
        storage_folder_c* main = nullptr;
        auto data = worldtest::make_definition(name, class_text, &main);
        // An empty name leaves the parameter out altogether, which is how the failure test gets an
        // atom without a template.
        if (lutemplate[0] != 0) main->add(new servlib::storage_str_c("lutemplate", lutemplate));
        // The registry takes ownership, hence the release; "main" was a folder inside the same
        // tree and goes with it.
        core->atoms.insert_owned(name, data.release());
    }
    // A world record "isle.keep" of the embryo with n spawn points, its
    // contents rolled.
    army_embryo_record_s& Record(std::unique_ptr<embryo_c> embryo, int points = 1) {
        // Castle and character tests build their world records here. The order matters: the embryo
        // is moved in, rolled, and only then are its named shops moved from the roll into the
        // record's shop block.
        auto record = std::make_unique<army_embryo_record_s>(0, true);
        record->name = "isle.keep";
        record->flags = 0x1;
        for (int i = 0; i < points; ++i) record->instances.push_back(std::make_unique<embryo_instance_s>());
        record->embryo = std::move(embryo);
        records.push_back(std::move(record));
        // The vector holds pointers, so this reference stays valid when later calls add more
        // records.
        army_embryo_record_s& kept = *records.back();
        // A fixed seed keeps the rolls repeatable from run to run.
        std::uint32_t state = 5;
        // Flags of 0 leave the definition's chance out of the roll, so a record is produced
        // whatever chance the text gives.
        kept.pregen = kept.embryo->pregenerate({&state, 0}, gd, 0, "isle.keep");
        kept.embryo->init_assortment(kept.shop, kept.pregen.get());
        return kept;
    }
    // Places the record at one of its spawn points and returns the client, or null when spawning
    // fails. The point must be below the count given to Record().
    client_c* Spawn(army_embryo_record_s& record, int point = 0) {
        return record.embryo->spawn(record, record.pregen.get(), location, *record.instances[static_cast<std::size_t>(point)]);
    }
    std::string Var(const logic_unit_c* unit, const char* name) {
        const logic_var_c* v = unit->vars().find(name);
        if (v == nullptr || v->value() == nullptr) return "<none>";
        return v->value()->get_str().c_str();
    }
    // Counts the rucksack copies only, which is where the tests expect a shop's goods; worn copies
    // are fetched but ignored.
    std::int32_t Copies(logic_unit_c* unit, const char* item) {
        std::uint32_t worn = 0;
        std::uint32_t rucksack = 0;
        unit->item_copies(item, &worn, &rucksack);
        return static_cast<std::int32_t>(rucksack);
    }
    // Must run before Spawn(), which looks up the unit named by the atom's "lutemplate". The flag
    // is added to the existing ones instead of replacing them.
    void Template(const char* name) {
        logic_unit_c* unit = Unit(name);
        unit->set_flags(unit->flags() | logic_unit_c::kTemplate);
    }
    static std::string Warnings() {
        std::string all;
        for (const std::string& w : warnings()) all += "\n" + w;
        return all;
    }
    std::size_t AtomCount() {
        std::size_t n = 0;
        // Uids start at 1 and last_uid is itself included. A uid that no longer has an atom adds
        // 0, so removed atoms are not counted.
        for (std::uint32_t uid = 1; uid <= location.last_uid; ++uid) n += location.find_atom(uid) != nullptr;
        return n;
    }

    castle_location_c location;
    // Borrowed; the core owns the session.
    castle_session_c* castle_session = nullptr;
    army_embryo_world_c* world = nullptr;
    atom_factory_t previous_kinds_[2] = {};
    castle_world_port_c world_port_;
    std::vector<std::unique_ptr<army_embryo_record_s>> records;
    // The folder handed to each roll. Rolling may use it as scratch space, and one test checks
    // that no "ass" entry is left in it.
    storage_folder_c gd{"gd"};
    embryo_factory_t previous_army_ = nullptr;
};

// A sword box (listed item) for shop definitions.
const char* const kSwordBox = "1 { choice { a { items=sword/1 } } }";
// The spell counterpart of the sword box, used under "spls". Its key is 2 where the sword box has
// 1.
const char* const kFireBox = "2 { choice { a { items=fire/1 } } }";

// Parses a definition with every section filled, then sends it through the text form and the
// binary storage form and compares the results with the first parse.
TEST_F(EmbryoCastle, TextAndStorageFormsRoundTripInTheirOrder) {
    const std::string text = std::string("zad=backdrop_01\natom=castle_a\nfl=13\narena=arena_x\n") +
                             "army { choice { 1 { lead1=10\nlead2=10\ntroops { 1 { units=peasant\nkolvo=2 } } } } }\n" +
                             "rulers { a { uid=7 } b { uid=2147483655 } }\n" + "asso { { itms { " + kSwordBox +
                             " } spls { " + kFireBox + " } } tavern { ushop { 1 { units { 1 { units=peasant,3 } } } } } }\n" +
                             "chance=60\n";
    auto castle = Castle(text);
    EXPECT_EQ(castle->backdrop, "backdrop_01");
    EXPECT_EQ(castle->atom, "castle_a");
    EXPECT_EQ(castle->flags, 13u);
    EXPECT_EQ(castle->arena, "arena_x");
    EXPECT_NE(castle->army, nullptr);
    // 2147483655 is 2147483648 + 7, so the second ruler is actor 7 with bit 31 set. The parser
    // must keep that bit, since spawning reads it as "disabled".
    EXPECT_EQ(castle->rulers, (std::vector<std::uint32_t>{7u, 0x80000007u}));
    // The shops keep the order of the blocks in "asso": first the block without a name, which is
    // the default shop, then "tavern".
    ASSERT_EQ(castle->shops.size(), 2u);
    EXPECT_EQ(castle->shops[0]->name, "");
    EXPECT_EQ(castle->shops[1]->name, "tavern");
    EXPECT_EQ(castle->shops[0]->item_boxes.size(), 1u);
    EXPECT_EQ(castle->shops[0]->spell_boxes.size(), 1u);
    EXPECT_EQ(castle->shops[1]->unit_specs.slots.size(), 1u);
    EXPECT_EQ(castle->chance, 60u);

    servlib::block_par_c written;
    castle->write_text(written);
    std::vector<std::string> order;
    for (const servlib::block_par_entry_c* e = written.first_entry(); e != nullptr; e = e->next()) {
        std::string name;
        // The names are UTF-16 and are narrowed one unit at a time, which is enough as long as the
        // keys are plain ASCII.
        for (const char16_t* p = e->name().c_str(); *p != 0; ++p) name.push_back(static_cast<char>(*p));
        order.push_back(name);
    }
    // The source text has no "class" entry; the writer appends it last. Re-creating the embryo
    // from this block depends on it to get the castle type back.
    EXPECT_EQ(order, (std::vector<std::string>{"zad", "atom", "fl", "arena", "army", "rulers", "asso", "chance", "class"}));
    EXPECT_EQ(std::u16string(written.get_par(u"class")->c_str()), u"castle");
    embryo_array_t again;
    embryo_create_from_text(again, u"8", written);
    ASSERT_EQ(again.size(), 1u);
    // A reference cast, so an embryo of the wrong class throws here instead of giving a null that
    // would be followed.
    auto& reread = dynamic_cast<embryo_castle_c&>(*again[0]);
    EXPECT_EQ(reread.backdrop, castle->backdrop);
    EXPECT_EQ(reread.flags, 13u);
    EXPECT_EQ(reread.arena, "arena_x");
    EXPECT_EQ(reread.rulers, castle->rulers);
    ASSERT_EQ(reread.shops.size(), 2u);
    EXPECT_EQ(reread.shops[1]->name, "tavern");
    EXPECT_EQ(reread.shops[0]->item_boxes.size(), 1u);
    EXPECT_NE(reread.army, nullptr);

    // Storage: byte-identical from the first write; the kind by its class.
    storage_folder_c first("8");
    castle->write_storage(first);
    // Goes through real bytes instead of reusing the folder, so that what is loaded is only what
    // the binary form carries.
    auto loaded = embryo_create_from_storage(*embryotest::FromBinary(embryotest::Binary(first)), 8, 8);
    ASSERT_NE(dynamic_cast<embryo_castle_c*>(loaded.get()), nullptr);
    storage_folder_c second("8");
    loaded->write_storage(second);
    // Writing the loaded castle again and comparing bytes catches a field lost on loading as well
    // as a change in the order of writing.
    EXPECT_EQ(embryotest::Binary(first), embryotest::Binary(second));

    auto npc = Castle<embryo_npc_c>("atom=trader\nfl=0\n");
    storage_folder_c stored("9");
    npc->write_storage(stored);
    EXPECT_EQ(stored.get_str("class"), servlib::storage_name_t("npc"));
    EXPECT_EQ(stored.find_item("arena"), nullptr) << "empty: not written";
    EXPECT_NE(dynamic_cast<embryo_npc_c*>(embryo_create_from_storage(stored, 9, 9).get()), nullptr);
}

// Without an "asso" block the definition's own "itms" and "spls" become a single unnamed shop;
// with one, each block inside it becomes a shop.
TEST_F(EmbryoCastle, ShopsComeFromAssoOrFromTheDefinitionItself) {
    auto plain = Castle(std::string("atom=a\nitms { ") + kSwordBox + " }\nspls { " + kFireBox + " }\n");
    ASSERT_EQ(plain->shops.size(), 1u);
    EXPECT_EQ(plain->shops[0]->name, "");
    EXPECT_EQ(plain->shops[0]->item_boxes.size(), 1u);
    EXPECT_EQ(plain->shops[0]->spell_boxes.size(), 1u);
    // The box text gives no chance, so 100 is the default.
    EXPECT_EQ(plain->shops[0]->item_boxes[0]->chance, 100u);
    auto named = Castle("asso { { }\ntavern { }\nnote=1 }\n");
    // "asso" holds two blocks and the parameter note=1; only the blocks count, which gives 2 and
    // not 3.
    ASSERT_EQ(named->shops.size(), 2u) << "parameters of asso are no shops";
    EXPECT_EQ(named->shops[1]->name, "tavern");
}

TEST_F(EmbryoCastle, PregenerationRollsEveryShopAndLeavesNoTrace) {
    auto castle = Castle(std::string("army { choice { 1 { lead1=10\nlead2=10\ntroops { 1 { units=peasant\nkolvo=2 } } } } }\n") +
                         "asso { { itms { " + kSwordBox + " } spls { " + kFireBox + " } }\n" +
                         "tavern { ushop { 1 { units { 1 { units=peasant,4 } } } } } }\nchance=0\n");
    std::uint32_t state = 3;
    // The same castle with chance=0 gives nothing when the chance is applied and a full roll
    // without that flag, so the chance is looked at only on request.
    EXPECT_EQ(castle->pregenerate({&state, 0}, gd, kEmbryoApplyChance, "isle.keep"), nullptr);
    auto rolled = castle->pregenerate({&state, 0}, gd, 0, "isle.keep");
    auto* record = dynamic_cast<embpg_castle_npc_common_s*>(rolled.get());
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->army, nullptr);
    ASSERT_EQ(record->assortments.size(), 2u);
    ASSERT_EQ(record->assortments[0].records.size(), 2u);
    // Spells first, then items.
    EXPECT_EQ(static_cast<embpg_bcommon_pregen_s&>(*record->assortments[0].records[0]).item, Item("fire"));
    EXPECT_EQ(static_cast<embpg_bcommon_pregen_s&>(*record->assortments[0].records[1]).item, Item("sword"));
    // Units are stored flat, name then count, both as text: "peasant,4" becomes the two entries
    // "peasant" and "4".
    EXPECT_EQ(record->assortments[1].units, (std::vector<std::string>{"peasant", "4"}));
    EXPECT_EQ(gd.find_item("ass"), nullptr);
    // Compares addresses, not values: during the roll the generator works on the caller's state,
    // and afterwards it must point at the core's own again.
    EXPECT_EQ(embryo_rng_state(), &core->random_state) << "the generation state popped";
}

// Two shops with two rule boxes each make four boxes, but only sword, potion and axe qualify.
// Three boxes take one item each, and the fourth finds nothing left and adds no record.
TEST_F(EmbryoCastle, RuleItemsDifferBetweenShopsOfOneObjectOnly) {
    const std::string rule = "choice { a { ir_type=*\nir_level=0/1\nir_race=* } }";
    auto castle = Castle("asso { { itms { 1 { " + rule + " } 2 { " + rule + " } } }\nbar { itms { 3 { " + rule +
                         " } 4 { " + rule + " } } } }\n");
    // The second round rolls the same castle again and must get all three items once more, which
    // shows that the exclusions end with the object and are not carried over.
    for (int object = 0; object < 2; ++object) {
        std::uint32_t state = 11;
        auto rolled = castle->pregenerate({&state, 0}, gd, 0, "isle.keep");
        auto& record = static_cast<embpg_castle_npc_common_s&>(*rolled);
        // A multiset keeps duplicates, so an item picked twice in one object would show up in the
        // comparison.
        std::multiset<std::string> names;
        for (const auto& shop : record.assortments)
            for (const auto& r : shop.records)
                names.insert(static_cast<embpg_bcommon_pregen_s&>(*r).item->name().c_str());
        EXPECT_EQ(names, (std::multiset<std::string>{"axe", "potion", "sword"})) << "object " << object;
    }
}

// A buried box ("btr") spawns on the castles' rig: its atom and unit made
// from the atom's template, the unit marked buried (and "cbg" on top), in
// the location's box list, its content and, unless "cbg", its dig item
// written; the core's buried-spawn bit is clear again afterwards.
TEST_F(EmbryoCastle, ABuriedBoxSpawnsItsUnitIntoTheLocationsBoxes) {
    // SetUp registers only the castle and character kinds, so the box kind is swapped here and
    // restored at the end of the test.
    const atom_factory_t previous_box = atom_register_kind(embryo_c::kBox, &castle_make_atom);
    AtomData("chest", "box", "chest_lu");
    Template("chest_lu");
    const struct {
        const char* text;
        bool can_dig;  // behaviour flag 16 besides "buried" (8)
        const char* digitem;
    } cases[] = {
        {"btr=1\ndigi=spade\nchoice { a { bp1=50 } }", false, "spade"},
        {"btr=1\ncbg=1\ndigi=spade\nchoice { a { bp1=50 } }", true, "<none>"},
    };
    // Starts from the present count, and each case then expects exactly one more, so the check
    // does not depend on an empty list.
    std::uint32_t boxes = location.box_count();
    for (const auto& c : cases) {
        auto box = std::make_unique<embryo_box_c>(3, 3);
        box->init_text(*Block(c.text));
        auto record = std::make_unique<army_embryo_record_s>(0, true);
        record->name = "isle.box";
        // The box text names no atom; the record's "aa" supplies the atom definition to use.
        record->aa = "chest";
        record->instances.push_back(std::make_unique<embryo_instance_s>());
        std::uint32_t state = 5;
        // Rolled by hand instead of through Record(), because the box needs the hand-out flag.
        // This must come before the embryo is moved into the record, as the local pointer is empty
        // afterwards.
        record->pregen = box->pregenerate({&state, 0}, gd, embryo_box_c::kAcceptsHandOut, "isle.box");
        record->embryo = std::move(box);
        records.push_back(std::move(record));
        army_embryo_record_s& kept = *records.back();
        ASSERT_NE(kept.pregen, nullptr) << c.text;

        client_c* client = Spawn(kept);
        ASSERT_NE(client, nullptr) << c.text << Warnings();
        logic_unit_c* unit = client->unit;
        ASSERT_NE(unit, nullptr) << c.text;
        EXPECT_TRUE(unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED"))) << c.text;
        EXPECT_EQ(unit->test_flags(logic_unit_c::behaviour_flag_bit("CANDIG")), c.can_dig) << c.text;
        EXPECT_EQ(location.box_count(), ++boxes) << c.text;
        EXPECT_EQ(Var(unit, "digitem"), c.digitem) << c.text;
        // The bp1=50 of the rolled variant ends up as the unit's "count" variable.
        EXPECT_EQ(Var(unit, "count"), "50") << c.text;
        EXPECT_EQ(core->interaction_flags & CORE_INTERACTION_BOX_SPAWN, 0u) << c.text;
        // Out of the passability field until dug up: never registered there.
        EXPECT_EQ(client->atom->flags & (COLSHAPE_ACTIVE | COLSHAPE_REGISTERED), 0u) << c.text;
    }
    atom_register_kind(embryo_c::kBox, previous_box);
}

// A box on the map's surface is the real box atom: its mark shows an item
// on the radar; a world record switched off (0x40) keeps its box hidden and
// unmarked.
atom_c* box_make_real_atom(const atom_create_params_s& params) { return new atom_box_c(params); }

TEST_F(EmbryoCastle, ABoxOnTheSurfaceIsMarkedAsAnItemUnlessItsRecordIsOff) {
    // The real box class is needed here, since the test atom has no offline state or radar mark to
    // check.
    const atom_factory_t previous_box = atom_register_kind(embryo_c::kBox, &box_make_real_atom);
    AtomData("chest", "box", "chest_lu");
    Template("chest_lu");
    for (const bool off : {false, true}) {
        auto box = std::make_unique<embryo_box_c>(3, 3);
        box->init_text(*Block("choice { a { bp1=50 } }"));
        auto record = std::make_unique<army_embryo_record_s>(0, true);
        record->name = "isle.box";
        record->aa = "chest";
        // Set before the spawn, which reads the flag when it decides whether the box is hidden.
        if (off) record->flags |= embryo_world_record_s::kSwitchedOff;
        record->instances.push_back(std::make_unique<embryo_instance_s>());
        std::uint32_t state = 5;
        record->pregen = box->pregenerate({&state, 0}, gd, embryo_box_c::kAcceptsHandOut, "isle.box");
        record->embryo = std::move(box);
        records.push_back(std::move(record));

        client_c* client = Spawn(*records.back());
        ASSERT_NE(client, nullptr) << off << Warnings();
        auto* atom = dynamic_cast<atom_box_c*>(client->atom);
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(atom->is_offline(), off);
        EXPECT_EQ(atom->mark_kind == MINIMAP_KIND_ITEM, !off);
        EXPECT_EQ(Var(client->unit, "count"), "50");
        // This text has no "btr", so the box must not be marked as buried.
        EXPECT_FALSE(client->unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED")));
    }
    atom_register_kind(embryo_c::kBox, previous_box);
}

TEST_F(EmbryoCastle, SpawnMakesTheObjectWithItsUnit) {
    // Both atoms use the same template unit and differ in class: "castle" gives kind 5 and "npc"
    // kind 6 in the cases below.
    AtomData("castle_a", "castle", "castle_lu");
    AtomData("trader", "npc", "castle_lu");
    Template("castle_lu");
    castle_session->actor_list.push_back(std::make_unique<actor_c>(7));
    castle_session->actor_list.push_back(std::make_unique<actor_c>(9));
    const struct {
        const char* text;
        bool npc;
        std::uint32_t kind;
        // The table shows what the definition's flags turn into: fl=4 sets unit flag 32 and bit
        // 0x80 of the record, fl=8 sets unit flag 128, and fl=3 sets none of these. An empty "zad"
        // leaves no variable, just as a missing one does.
        std::uint32_t unit_flags;  // of 32 | 128
        bool record_bit7;
        const char* zadnik;
        const char* arena;
    } cases[] = {
        {"zad=yard\natom=castle_a\nfl=4\narena=field\n", false, 5, 32, true, "yard", "field"},
        {"atom=castle_a\nfl=8\n", false, 5, 128, false, "<none>", "<none>"},
        {"zad=\natom=trader\nfl=3\n", true, 6, 0, false, "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<embryo_c> embryo;
        if (c.npc)
            embryo = Castle<embryo_npc_c>(c.text);
        else
            embryo = Castle(c.text);
        army_embryo_record_s& record = Record(std::move(embryo));
        client_c* client = Spawn(record);
        ASSERT_NE(client, nullptr) << c.text << Warnings();
        EXPECT_EQ(client->atom->kind(), c.kind) << c.text;
        logic_unit_c* unit = client->unit;
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->flags() & (32u | 128u), c.unit_flags) << c.text;
        EXPECT_EQ((record.flags & 0x80) != 0, c.record_bit7) << c.text;
        EXPECT_EQ(Var(unit, ".zadnik"), c.zadnik) << c.text;
        EXPECT_EQ(Var(unit, ".arena"), c.arena) << c.text;
        // The static cast holds because both kinds are registered with castle_make_atom, which
        // creates test atoms only.
        EXPECT_NE(static_cast<worldtest::test_atom_c*>(client->atom)->started_with, 0xFFFFFFFFu) << "activated";
    }

    // Rulers: bit 31 adds the actor disabled; an unknown one is reported and
    // the next goes on.
    auto ruled = Castle("atom=castle_a\nrulers { a { uid=2147483655 } b { uid=40 } c { uid=9 } }\n");
    client_c* client = Spawn(Record(std::move(ruled)));
    ASSERT_NE(client, nullptr);
    logic_unit_c* unit = client->unit;
    // Three rulers are listed and two are added: uid 40 is not in the session's actor list, but 9,
    // which follows it, still gets in.
    ASSERT_EQ(unit->actor_count(), 2u);
    // Passed to both calls on purpose: it starts true and must become false for actor 7, then has
    // to turn true again for actor 9, so each call is seen to write it.
    bool enabled = true;
    EXPECT_EQ(unit->actor_at(0, &enabled), 7u);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(unit->actor_at(1, &enabled), 9u);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(said("Actor [40] not found! Castle embryo [isle.keep] atom generation failed"));
}

TEST_F(EmbryoCastle, MapTextsComeFromTheFirstPointThatHasThem) {
    AtomData("castle_a", "castle", "castle_lu");
    Template("castle_lu");
    // Variables of the three spawn points ("key=value", the chosen one first)
    // and the map texts the object shows; "-" no infobox.
    const struct {
        // The cases fit a walk over the points that ends at the first "hint" and picks up a "msg"
        // on the way. With m1 on the first point and h2 on the second, both are shown. With h1 on
        // the first, the walk is over and the second point's m2 is not used, so the message stays
        // empty.
        std::vector<std::vector<std::pair<const char*, const char*>>> points;
        const char16_t* hint;
        const char16_t* msg;
        const char* unit_hint;  // the unit's "hint": the points' variables it took
    } cases[] = {
        {{{}, {{"msg", "m2"}, {"hint", "h2"}}, {{"hint", "h3"}}}, u"<label=h2>", u"<label=m2>", "h2"},
        {{{{"msg", "m1"}}, {{"hint", "h2"}}, {{"hint", "h3"}}}, u"<label=h2>", u"<label=m1>", "h2"},
        {{{{"hint", "h1"}}, {{"hint", "h2"}, {"msg", "m2"}}, {}}, u"<label=h1>", u"", "h1"},
        {{{}, {}, {{"msg", "m3"}}}, u"", u"<label=m3>", "<none>"},
        {{{}, {}, {}}, nullptr, nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        army_embryo_record_s& record = Record(Castle("atom=castle_a\n"), 3);
        // The variables are added after the roll but before the spawn, which is when they are
        // read.
        for (std::size_t p = 0; p < 3; ++p) {
            for (const auto& [key, value] : c.points[p]) {
                auto var = std::make_unique<logic_var_c>(servlib::storage_name_t(key), 1);
                var->set_str(nullptr, servlib::storage_name_t(value));
                record.instances[p]->variables.add(std::move(var));
            }
        }
        client_c* client = Spawn(record, 0);
        ASSERT_NE(client, nullptr);
        atom_infobox_s* box = client->atom->get_infobox();
        // A null hint in the table stands for "no infobox at all", which differs from an infobox
        // with an empty text. The case ends here because there is no box to look into.
        if (c.hint == nullptr) {
            EXPECT_EQ(box, nullptr);
            EXPECT_EQ(Var(client->unit, "hint"), c.unit_hint);
            continue;
        }
        ASSERT_NE(box, nullptr);
        // The variable's value is shown wrapped as a label: h2 becomes "<label=h2>".
        EXPECT_EQ(std::u16string(box->hint.c_str()), c.hint);
        EXPECT_EQ(std::u16string(box->msgbox.c_str()), c.msg);
        EXPECT_EQ(Var(client->unit, "hint"), c.unit_hint);
    }
}

// Each case fails one step later than the one before: no atom name, an unknown atom, an atom
// without a template name, and a template name that belongs to no unit.
TEST_F(EmbryoCastle, SpawnFailuresLeaveNoAtom) {
    AtomData("no_template", "castle", "");
    // No unit called "missing_lu" is created, so the name is found in the atom but leads nowhere.
    AtomData("castle_a", "castle", "missing_lu");
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"atom=\n", "atom not found:  (see embryo: isle.keep)"},
        {"atom=ghost\n", "atom not found: ghost (see embryo: isle.keep)"},
        {"atom=no_template\n", "castle embryo spawn failed : Template logic unit not defined in atom: no_template"},
        {"atom=castle_a\n", "castle embryo spawn failed : Template logic unit not found: missing_lu"},
    };
    for (const auto& c : cases) {
        // The roll inside Record() succeeds in each case; it is the spawn that reports the error
        // and returns null.
        EXPECT_EQ(Spawn(Record(Castle(c.text))), nullptr) << c.text;
        EXPECT_TRUE(said(c.said)) << c.said;
        // Checked after each case, so an atom left behind is pinned to the definition that caused
        // it.
        EXPECT_EQ(AtomCount(), 0u) << c.text;
    }
    auto npc = Castle<embryo_npc_c>("atom=no_template\n");
    EXPECT_EQ(Spawn(Record(std::move(npc))), nullptr);
    EXPECT_TRUE(said("npc embryo spawn failed : Template logic unit not defined in atom: no_template"));

    embpg_empty_s wrong;
    auto castle = Castle("atom=castle_a\n");
    army_embryo_record_s record;
    embryo_instance_s point;
    // A roll of another type ends the process with a message. The death test runs the call in a
    // child process, so the test program itself goes on.
    EXPECT_DEATH(castle->spawn(record, &wrong, location, point), "NULL pointer conversion: embryo_castle:");
}

// Follows one castle with two shops. The unnamed shop's goods stay in the roll and reach the unit
// at the spawn, while the tavern's are moved to the record and wait until they are asked for by
// name.
TEST_F(EmbryoCastle, TheDefaultShopStocksTheUnitAtSpawnAndNamedShopsWait) {
    AtomData("castle_a", "castle", "castle_lu");
    Template("castle_lu");
    auto castle = Castle(std::string("atom=castle_a\nasso { { itms { ") + kSwordBox + " } }\ntavern { spls { " +
                         kFireBox + " } ushop { 1 { units { 1 { units=peasant,6 } } } } } }\n");
    army_embryo_record_s& record = Record(std::move(castle));
    ASSERT_EQ(record.shop.assortments.size(), 1u);
    EXPECT_EQ(record.shop.assortments[0]->name, "tavern");
    // The index is the shop's position in the definition: the default shop is 0 and the tavern 1.
    EXPECT_EQ(record.shop.assortments[0]->index, 1);
    EXPECT_EQ(record.shop.assortments[0]->records.size(), 1u);
    auto& rolled = static_cast<embpg_castle_npc_common_s&>(*record.pregen);
    EXPECT_TRUE(rolled.assortments[1].records.empty()) << "moved out, one owner";
    EXPECT_EQ(rolled.assortments[0].records.size(), 1u) << "the default shop's stays";

    client_c* client = Spawn(record);
    ASSERT_NE(client, nullptr);
    logic_unit_c* unit = client->unit;
    EXPECT_EQ(Copies(unit, "sword"), 1);
    // Still 0, because the only units on offer belong to the tavern, which has not been applied
    // yet.
    EXPECT_EQ(unit->shop_unit_count(), 0);

    // The tavern on request, through the world.
    record.shop_name = "tavern";
    // Flag 8 does not empty the items, so the sword from the default shop has to survive the
    // switch; a refresh with flag 1 would remove it.
    record.refresh_flags = 8;
    world->update_assortment(record, unit);
    EXPECT_EQ(Copies(unit, "sword"), 1) << "bit 3 leaves the items";
    // This counts the kinds of unit on offer, not heads: six peasants are one entry.
    EXPECT_EQ(unit->shop_unit_count(), 1);
    record.shop_name = "cellar";
    world->update_assortment(record, unit);
    EXPECT_EQ(unit->shop_unit_count(), 1) << "no such shop: nothing";

    // No default shop: reported in the spawn error list, cut to 63.
    army_embryo_record_s& other = Record(Castle("atom=castle_a\nasso { tavern { } }\n"));
    // Makes the message longer than the limit. "default assortment not found: " takes 30 of the 63
    // characters, so 33 of the name remain, ending in "for_a_cas".
    other.name = "isle.a_rather_long_name_for_a_castle_record_of_the_isle_location";
    // The missing default shop is only reported; the castle itself is still placed.
    ASSERT_NE(Spawn(other), nullptr);
    ASSERT_EQ(embryo_spawn_error_count(), 1u);
    servlib::window_port_s port;
    port.message_box = [](platform::HWND, const char16_t* text, const char16_t*, platform::UINT) {
        castle_error_text() = text;
        return 1;
    };
    // The port is replaced just for the one call that shows the list, then set back to a default
    // one, so no real message box opens here.
    servlib::install_window_port(port);
    embryo_spawn_errors_show();
    servlib::install_window_port(servlib::window_port_s{});
    const std::u16string expected =
        std::u16string(u"default assortment not found: isle.a_rather_long_name_for_a_castle_record_of_the_isle_location")
            .substr(0, 63) +
        u"\n";
    EXPECT_EQ(castle_error_text(), expected);
}

TEST_F(EmbryoCastle, InitAssortmentNeedsOneRecordPerShop) {
    auto castle = Castle("asso { { }\ntavern { } }\n");
    embpg_castle_npc_common_s short_record;
    // One roll for two shops. The mismatch must be refused as a whole, leaving the shop block
    // empty instead of partly filled.
    short_record.assortments.resize(1);
    embryo_shop_block_s shop;
    {
        // Supplies the object name for the warning. It applies until the end of this block, so the
        // call has to be made inside it.
        embryo_generation_name_scope_c naming("isle.keep");
        castle->init_assortment(shop, &short_record);
    }
    EXPECT_TRUE(shop.assortments.empty());
    EXPECT_TRUE(said("Init assortment failed: isle.keep"));
    embpg_empty_s wrong;
    EXPECT_DEATH(castle->init_assortment(shop, &wrong), "NULL pointer conversion: shop_assortment:");
}

// Calls the apply function directly on a bare unit with no castle behind it, which isolates the
// effect of the refresh flags.
TEST_F(EmbryoCastle, ApplyingAnAssortment) {
    logic_unit_c* unit = Unit("shop");
    std::vector<std::unique_ptr<pregen_c>> records;
    auto sword = std::make_unique<embpg_biregen_s>();
    // The potion has no maxcount in the item table, so no selling limit applies and the record is
    // still there after being applied.
    sword->item = Item("potion");
    sword->count = 1;
    records.push_back(std::move(sword));
    records.push_back(std::make_unique<embpg_units_s>());  // another kind: skipped, kept
    const std::vector<std::string> none;
    embcomon_assortment_apply(nullptr, records, none, *unit, 0, 1);
    embcomon_assortment_apply(nullptr, records, none, *unit, 0, 1);
    EXPECT_EQ(Copies(unit, "potion"), 1) << "refresh 1: one copy";
    embcomon_assortment_apply(nullptr, records, none, *unit, 0, 0);
    // Without a refresh flag nothing is emptied first, so the new copy is added to the one in
    // stock: 1 + 1 = 2.
    EXPECT_EQ(Copies(unit, "potion"), 2) << "flags 0: added";
    EXPECT_EQ(records.size(), 2u);

    // Units: counts by their decimal value; no number adds nothing.
    std::vector<std::unique_ptr<pregen_c>> no_records;
    // The list is read in pairs. Of A/20, B/5 and C/abc the last has no usable number, so two
    // entries remain.
    embcomon_assortment_apply(nullptr, no_records, {"A", "20", "B", "5", "C", "abc"}, *unit, 0, 8);
    servlib::storage_name_t name;
    std::int32_t count = 0;
    ASSERT_EQ(unit->shop_unit_count(), 2);
    unit->shop_unit_pair(0, &name, &count);
    EXPECT_EQ(std::string(name.c_str()) + "/" + std::to_string(count), "A/20");
    unit->shop_unit_pair(1, &name, &count);
    EXPECT_EQ(std::string(name.c_str()) + "/" + std::to_string(count), "B/5");

    // Every refresh bit clears "embdiff" and "embox"; no bit keeps them.
    for (const std::uint32_t bit : {0u, 1u, 2u, 4u, 8u, 16u}) {
        // Each flag gets its own unit, so what one round clears cannot influence the next.
        logic_unit_c* u = Unit(("temp" + std::to_string(bit)).c_str());
        storage_folder_c* temp = u->lock_temp_folder();
        ASSERT_NE(temp, nullptr);
        temp->add(new servlib::storage_uint_c("embdiff", 2));
        temp->add(new storage_folder_c("embox"));
        // The folder is released before the call under test, which works on the same unit's
        // temporary data, and is locked again to look at the result.
        u->unlock_temp_folder();
        embcomon_assortment_apply(nullptr, no_records, none, *u, 0, bit);
        temp = u->lock_temp_folder();
        const bool kept = temp->find_item("embdiff") != nullptr && temp->find_item("embox") != nullptr;
        u->unlock_temp_folder();
        // Flags 1, 2, 4 and 8 clear both entries; 0 and 16 leave them.
        EXPECT_EQ(kept, bit == 0 || bit == 16) << bit;
    }
}

// The general counter already equals the item's limit. Each sword record is still sold this once
// and is then removed from the list, so the next refresh no longer offers it.
TEST_F(EmbryoCastle, AnItemAtItsMaxcountIsSoldOnceMore) {
    auto* counts = new storage_folder_c("box");
    world->general().add(counts);
    // Two swords already counted against the table's maxcount=2, so the limit is reached before
    // the shop sells any.
    counts->add(new servlib::storage_int_c("sword", 2));
    logic_unit_c* unit = Unit("shop");
    std::vector<std::unique_ptr<pregen_c>> records;
    for (const char* item : {"sword", "potion", "sword"}) {
        auto record = std::make_unique<embpg_biregen_s>();
        record->item = Item(item);
        record->count = 1;
        records.push_back(std::move(record));
    }
    // The list is changed by the call. It starts as sword, potion, sword. The first sword is sold
    // and its place is taken by the last record, giving sword, potion. The same place is looked at
    // again, that sword is sold too, and only the potion is left.
    embcomon_assortment_apply(nullptr, records, {}, *unit, 0, 1);
    EXPECT_EQ(Copies(unit, "sword"), 2) << "sold this time";
    ASSERT_EQ(records.size(), 1u) << "both sword records go: the last one is looked at in the first's place";
    EXPECT_EQ(static_cast<embpg_biregen_s&>(*records[0]).item, Item("potion"));
    // Flag 1 empties the items and the shortened list is applied again, so the unit ends with one
    // potion and no sword.
    embcomon_assortment_apply(nullptr, records, {}, *unit, 1, 1);
    EXPECT_EQ(Copies(unit, "sword"), 0) << "gone on the next refresh";
    EXPECT_EQ(Copies(unit, "potion"), 1);
}

TEST_F(EmbryoCastle, TheBuildingScreenShowingTheUnitIsRefreshed) {
    auto made = std::make_unique<castle_building_ui_c>();
    // The reference stays valid after the move below, since only ownership changes and not the
    // object's address.
    castle_building_ui_c& ui = *made;
    core->ui = std::move(made);
    // The UI it referred to has just been replaced, so the inherited pointer is cleared.
    box_ui = nullptr;
    logic_unit_c* unit = Unit("shop");
    logic_unit_c* other = Unit("other");
    std::vector<std::unique_ptr<pregen_c>> records;
    const struct {
        bool open;
        logic_unit_c* shown;
        const char* refreshed;
    } cases[] = {{true, unit, "tis"}, {true, other, ""}, {false, unit, ""}};
    // The panels are refreshed only when the screen is open and shows this very unit. Each of the
    // other two cases breaks one of these conditions.
    for (const auto& c : cases) {
        ui.open = c.open;
        ui.shown = c.shown;
        ui.refreshed.clear();
        embcomon_assortment_apply(nullptr, records, {"A", "1"}, *unit, 0, 1);
        EXPECT_EQ(ui.refreshed, c.refreshed);
    }
}

TEST_F(EmbryoCastle, AShopBlockSavesAndLoadsWhole) {
    embryo_shop_block_s shop;
    shop.selector = 2;
    // Four different bytes, so the byte order is visible in the saved data.
    shop.second = 0x01020304u;
    for (int i = 0; i < 3; ++i) {
        auto assortment = std::make_unique<embryo_assortment_s>();
        assortment->name = std::string("shop") + static_cast<char>('a' + i);
        assortment->index = i + 1;
        auto record = std::make_unique<embpg_biregen_s>();
        record->item = Item("sword");
        record->count = i + 1;
        assortment->records.push_back(std::move(record));
        assortment->units = {"peasant", std::to_string(i)};
        shop.assortments.push_back(std::move(assortment));
    }
    storage_folder_c first("asso");
    shop_block_save(shop, first);
    // The two words are saved as one binary item after the assortments, so it is the last entry of
    // the folder.
    const auto* file = dynamic_cast<const servlib::storage_file_c*>(first.get(first.count() - 1));
    ASSERT_NE(file, nullptr);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(file->get_data(size));
    ASSERT_EQ(size, 8u);
    // Eight bytes, each word with its lowest byte first: selector 2 gives 2 0 0 0, and 0x01020304
    // gives 4 3 2 1.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8), (std::vector<std::uint8_t>{2, 0, 0, 0, 4, 3, 2, 1}));

    embryo_shop_block_s read;
    // Filled with leftovers on purpose, to see that loading resets the pending name and refresh
    // flags, which are not part of the saved block.
    read.pending = "x";
    read.refresh = 3;
    shop_block_load(read, *embryotest::FromBinary(embryotest::Binary(first)), {});
    EXPECT_EQ(read.pending, "");
    EXPECT_EQ(read.refresh, 0u);
    EXPECT_EQ(read.selector, 2);
    EXPECT_EQ(read.second, 0x01020304u);
    ASSERT_EQ(read.assortments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.assortments[static_cast<std::size_t>(i)]->name, std::string("shop") + static_cast<char>('a' + i));
        EXPECT_EQ(read.assortments[static_cast<std::size_t>(i)]->index, i + 1);
        EXPECT_EQ(read.assortments[static_cast<std::size_t>(i)]->units, (std::vector<std::string>{"peasant", std::to_string(i)}));
        ASSERT_EQ(read.assortments[static_cast<std::size_t>(i)]->records.size(), 1u);
    }
    storage_folder_c second("asso");
    shop_block_save(read, second);
    // The loop above only counts the records; the byte comparison also covers what is in them.
    EXPECT_EQ(embryotest::Binary(first), embryotest::Binary(second));

    // Through the world record (written only while a game UI exists).
    army_embryo_record_s& record = Record(Castle("asso { tavern { } }\n"));
    record.shop.second = 77;
    storage_folder_c saved;
    record.save(saved);
    army_embryo_record_s loaded(0, true);
    ASSERT_TRUE(loaded.load(saved, true));
    ASSERT_EQ(loaded.shop.assortments.size(), 1u);
    EXPECT_EQ(loaded.shop.assortments[0]->name, "tavern");
    EXPECT_EQ(loaded.shop.second, 77u);

    // A damaged block: a 7-byte item leaves the words; an index outside the
    // shops is never used to index them.
    storage_folder_c damaged("asso");
    auto* entry = new storage_folder_c("tavern");
    entry->add(new servlib::storage_int_c("index", 40));
    entry->add(new servlib::storage_str_c("units", "peasant/2"));
    damaged.add(entry);
    const std::uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    // One byte short of the eight that the two words need.
    damaged.add(new servlib::storage_file_c("", seven, 7));
    embryo_shop_block_s block;
    shop_block_load(block, damaged, {});
    EXPECT_EQ(block.selector, -1);
    EXPECT_EQ(block.second, 0u);
    ASSERT_EQ(block.assortments.size(), 1u);
    // The loaded index is kept as it stands and not corrected, so code that applies the assortment
    // has to check it against the number of shops.
    EXPECT_EQ(block.assortments[0]->index, 40);
    // Applied to a standing castle: its stock arrives, nothing reads shop 40.
    AtomData("castle_a", "castle", "castle_lu");
    Template("castle_lu");
    // This castle has a single shop, so index 40 lies far outside its list.
    army_embryo_record_s& standing = Record(Castle("atom=castle_a\nasso { { } }\n"));
    client_c* client = Spawn(standing);
    ASSERT_NE(client, nullptr);
    // Swapped in after the spawn, as if a saved block had been loaded for a castle already
    // standing.
    standing.shop = std::move(block);
    standing.shop_name = "tavern";
    standing.refresh_flags = 1;
    world->update_assortment(standing, client->unit);
    // The saved "peasant/2" arrives as one kind of unit, which shows that the stock comes from the
    // assortment itself and not from the shop its index names.
    EXPECT_EQ(client->unit->shop_unit_count(), 1);
}

}  // namespace

// ---- the sample data's castles ------------------------------------------------------------------

namespace {

// A file that cannot be opened marks the test as failed but still returns an empty string, so
// callers that depend on the content check for it themselves.
std::string castle_sample_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The item names a shop's records hold.
std::vector<std::string> castle_sample_items(const std::vector<std::unique_ptr<pregen_c>>& records) {
    std::vector<std::string> names;
    // Records of another kind, or without an item, are passed over. Spells count as items here,
    // which is why callers take out "fire" before they compare goods.
    for (const auto& r : records)
        if (const auto* box = dynamic_cast<const embpg_bcommon_pregen_s*>(r.get()); box != nullptr && box->item != nullptr)
            names.emplace_back(box->item->name().c_str());
    return names;
}

}  // namespace

// The sample session's castles in a new game: the definitions, items and
// atoms of data/sample, the location "castle01" whose records wrap them;
// the logic server's new game (start_server) reads every map of the session
// (here that one), its records join the embryo world and are rolled; then
// they are placed as the location's first activation does (its list's
// spawn_all).
TEST_F(EmbryoCastle, TheSampleCastlesInANewGame) {
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    // Items with the property names of the sample's config.txt, as the
    // session loads them.
    servlib::block_par_c config;
    const std::string config_text = castle_sample_read(base + "config/config.txt");
    ASSERT_GT(config.load_from_buffer(config_text.data(), static_cast<std::uint32_t>(config_text.size()), false), 0u);
    LoadSessionItems(config, castle_sample_read(base + "config/items.txt"));
    ASSERT_NE(Item("sword"), nullptr);

    // Whatever happens: the server stopped, the definitions gone.
    struct cleanup_s {
        ModuleCore_c* core;
        // Stays null until the new game has started, so leaving the test earlier does not stop a
        // server that was not started.
        ModuleLogicServer_c* server = nullptr;
        // Runs on every return, including a failed ASSERT. The server stops before the definitions
        // go, because its records were made from them.
        ~cleanup_s() {
            if (server != nullptr) server->stop_server();
            core->embryos.reset();
        }
    } cleanup{core};
    auto files = std::make_unique<embryotest::memory_files_c>();
    files->files["embryos.txt"] = castle_sample_read(base + "config/embryos.txt");
    // The definitions are loaded through the file provider, so an in-memory one offers just
    // embryos.txt and is removed again right after. The other sample files are read directly from
    // disk.
    servlib::set_file_provider(std::move(files));
    core->embryos.reset(CoreHooks().create_embryos());
    CoreHooks().load_embryos(*core->embryos);
    servlib::set_file_provider(nullptr);
    // Definitions are looked up by number. The cast also gives null when the number exists but
    // belongs to another class.
    auto* castle = dynamic_cast<embryo_castle_c*>(find_embryo_definition(2));
    auto* trader = dynamic_cast<embryo_npc_c*>(find_embryo_definition(3));
    ASSERT_NE(castle, nullptr) << Warnings();
    ASSERT_NE(trader, nullptr);
    ASSERT_EQ(castle->shops.size(), 2u);
    EXPECT_EQ(castle->shops[0]->name, "");
    EXPECT_EQ(castle->shops[1]->name, "tavern");
    ASSERT_EQ(trader->shops.size(), 1u) << "no \"asso\": one default shop from \"itms\"/\"spls\"";
    EXPECT_EQ(trader->shops[0]->name, "");
    EXPECT_EQ(trader->shops[0]->item_boxes.size(), 1u);
    EXPECT_EQ(trader->shops[0]->spell_boxes.size(), 1u);

    for (const char* atom : {"sample_castle", "sample_trader", "sample_chest"}) {
        const std::string text = castle_sample_read(base + "atoms/" + atom + ".atom");
        servlib::block_par_c block;
        ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u) << atom;
        auto data = std::make_unique<storage_folder_c>();
        // The atom text has to become a storage folder, since that is the form in which the atom
        // registry keeps definitions.
        block.to_storage_folder(*data, false);
        core->atoms.insert_owned(atom, data.release());
    }
    // The units the atoms name (the test's own templates).
    Template("castle");
    Template("trader");
    Template("chest");
    // The sample's chest is a real box atom on the map.
    const atom_factory_t previous_box = atom_register_kind(embryo_c::kBox, &box_make_real_atom);
    // Restores the box kind on every way out. It is declared after the cleanup object, so it is
    // destroyed first, and the server is stopped after that.
    struct box_kind_restore_s {
        atom_factory_t previous;
        ~box_kind_restore_s() { atom_register_kind(embryo_c::kBox, previous); }
    } box_kind_restore{previous_box};

    // The new game: every map's records join the world, then all are rolled.
    castle_session->maps = {"castle01"};
    // Must be set before the server starts, because the new game reads the session's maps through
    // this port.
    world_port_.locations = base + "locations/";
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    server->start_server("castle01", false);
    cleanup.server = server;
    auto record_of = [&](const char* name) {
        return dynamic_cast<army_embryo_record_s*>(server->find_location_embryo("castle01", name));
    };
    army_embryo_record_s* keep = record_of("keep");
    army_embryo_record_s* fort = record_of("fort");
    army_embryo_record_s* shop = record_of("trader");
    ASSERT_TRUE(keep != nullptr && fort != nullptr && shop != nullptr);
    // The chest (definition 4) rolls one of its two variants: gold, or an
    // item by rule.
    army_embryo_record_s* chest = record_of("chest");
    ASSERT_NE(chest, nullptr);
    auto* chest_roll = dynamic_cast<embpg_bcommon_pregen_s*>(chest->pregen.get());
    ASSERT_NE(chest_roll, nullptr) << "the chest is rolled with the castles";
    ASSERT_NE(chest_roll->item, nullptr);

    // Rolled: the default shop's goods stay with the roll, "tavern" is the
    // record's one named assortment. The four rule boxes of one castle pick
    // four different items (six qualify); the two castles share some.
    std::vector<std::set<std::string>> picked;
    for (army_embryo_record_s* r : {keep, fort}) {
        auto* rolled = dynamic_cast<embpg_castle_npc_common_s*>(r->pregen.get());
        ASSERT_NE(rolled, nullptr) << r->name.c_str();
        ASSERT_EQ(r->shop.assortments.size(), 1u);
        EXPECT_EQ(r->shop.assortments[0]->name, "tavern");
        EXPECT_EQ(r->shop.assortments[0]->index, 1);
        std::vector<std::string> rule = castle_sample_items(rolled->assortments[0].records);
        const std::vector<std::string> tavern = castle_sample_items(r->shop.assortments[0]->records);
        EXPECT_EQ(tavern.size(), 2u);
        // The default shop also holds the spell, which no rule box picked, so it is removed before
        // the rule items are counted.
        rule.erase(std::remove(rule.begin(), rule.end(), "fire"), rule.end());
        EXPECT_EQ(rule.size(), 2u) << "two rule boxes in the default shop";
        rule.insert(rule.end(), tavern.begin(), tavern.end());
        // Turned into a set, so an item picked by two boxes would bring the size below 2 + 2 = 4.
        picked.emplace_back(rule.begin(), rule.end());
        EXPECT_EQ(picked.back().size(), 4u) << "one item per rule box, never twice in one object";
    }
    std::vector<std::string> shared;
    // Needs sorted input, which the sets provide. With four items chosen from six by each castle,
    // at least 4 + 4 - 6 = 2 must be shared, so this does not depend on the seed.
    std::set_intersection(picked[0].begin(), picked[0].end(), picked[1].begin(), picked[1].end(),
                          std::back_inserter(shared));
    EXPECT_FALSE(shared.empty()) << "another object may pick the same";
    EXPECT_TRUE(shop->shop.assortments.empty());

    // The location's first activation places the three (their rolls used
    // up); each castle's unit holds its default shop's goods (refresh 1), not
    // the tavern's.
    std::map<const army_embryo_record_s*, std::vector<std::string>> defaults;
    // The default goods are noted before the spawn, because placing the objects uses up the rolls
    // they are read from.
    for (army_embryo_record_s* r : {keep, fort, shop}) {
        auto* rolled = dynamic_cast<embpg_castle_npc_common_s*>(r->pregen.get());
        ASSERT_TRUE(rolled != nullptr && !rolled->assortments.empty()) << r->name.c_str();
        defaults[r] = castle_sample_items(rolled->assortments[0].records);
    }
    EXPECT_EQ(defaults[shop], (std::vector<std::string>{"fire", "potion"}));
    // The location takes the name of the sample map, so that its list finds the records the server
    // made for "castle01".
    location.name = "castle01";
    location.embryos = make_location_embryo_list();
    ASSERT_NE(location.embryos, nullptr);
    storage_folder_c tree;
    ASSERT_TRUE(world_port_.read_location("castle01", 4, tree));
    const storage_folder_c* content = tree.find_folder("game_location_c");
    const storage_folder_c* embs = content != nullptr ? content->find_folder("embs") : nullptr;
    ASSERT_NE(embs, nullptr);
    location.embryos->load(*embs);
    location.embryos->spawn_all(location, nullptr);
    EXPECT_EQ(embryo_spawn_error_count(), 0u);
    {
        // A gauid of 0 means the record has no atom in the location; spawning fills it in.
        ASSERT_NE(chest->gauid, 0u) << Warnings();
        auto* box = dynamic_cast<atom_box_c*>(location.find_atom(chest->gauid));
        ASSERT_NE(box, nullptr);
        client_c* client = box->client() != nullptr ? box->client()->as_client() : nullptr;
        ASSERT_TRUE(client != nullptr && client->unit != nullptr);
        EXPECT_NE(Var(client->unit, "count"), "<none>") << "the roll's content is in the chest's unit";
        EXPECT_EQ(box->mark_kind, static_cast<std::uint32_t>(MINIMAP_KIND_ITEM));
    }
    for (army_embryo_record_s* r : {keep, fort, shop}) {
        ASSERT_NE(r->gauid, 0u) << r->name.c_str() << Warnings();
        atom_c* atom = location.find_atom(r->gauid);
        ASSERT_NE(atom, nullptr);
        // The trader is a character, kind 6; the two castles are kind 5.
        EXPECT_EQ(atom->kind(), r == shop ? 6u : 5u);
        client_c* client = atom->client() != nullptr ? atom->client()->as_client() : nullptr;
        ASSERT_TRUE(client != nullptr && client->unit != nullptr);
        const std::vector<std::string>& stocked = defaults[r];
        for (const std::string& item : stocked)
            if (item != "fire") {
                EXPECT_EQ(Copies(client->unit, item.c_str()), 1) << r->name.c_str() << " " << item;
            }
        // The trader has no named assortment, so indexing its first one below would read past the
        // end.
        if (r == shop) continue;
        for (const std::string& item : castle_sample_items(r->shop.assortments[0]->records))
            if (std::count(stocked.begin(), stocked.end(), item) == 0) {
                EXPECT_EQ(Copies(client->unit, item.c_str()), 0) << "the tavern waits: " << item;
            }
    }

    // The tavern, pending on "keep", is taken when the map's objects are
    // looked up through the map's own world port (the whole world's
    // install, so in a child process): refresh 1 empties the items first.
    auto unit_of = [&](const army_embryo_record_s& r) {
        // Follows the whole chain without checks, which relies on the loop above having verified
        // the atom, client and unit of each record.
        return location.find_atom(r.gauid)->client()->as_client()->unit;
    };
    const std::vector<std::string> tavern = castle_sample_items(keep->shop.assortments[0]->records);
    const std::vector<std::string> dropped = defaults[keep];
    const std::vector<std::string> kept = defaults[fort];
    // The child's exit code collects what went wrong: 1 the pending name was not cleared, 2 a
    // tavern item is missing, 4 the other castle lost stock, 8 an old default item is still there.
    // A code of 10 would mean 2 and 8 together. The output is flushed by hand because _Exit runs
    // no destructors and need not flush the streams.
    EXPECT_EXIT(
        {
            world_install();
            keep->shop_name = "tavern";
            keep->refresh_flags = 1;
            world->apply_assortments("castle01");
            int failed = keep->shop_name.length() != 0 ? 1 : 0;
            for (const std::string& item : tavern)
                if (Copies(unit_of(*keep), item.c_str()) != 1) failed |= 2;
            for (const std::string& item : kept)
                if (item != "fire" && Copies(unit_of(*fort), item.c_str()) != 1) failed |= 4;
            for (const std::string& item : dropped)
                if (Copies(unit_of(*keep), item.c_str()) != 0) failed |= 8;
            std::fflush(nullptr);
            std::_Exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
}
