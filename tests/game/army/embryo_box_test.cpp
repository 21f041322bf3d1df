// The box embryo: its forms, what its pregeneration makes of its variants,
// what its records write into logic units, the failures of its spawn and
// the box made on demand, rolled when it is opened.
#include "tests/game/army/box_fixture.h"
#include "tests/game/army/embryo_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

#include "game/army/box_content.h"
#include "game/army/embryo_box.h"
#include "game/army/embryo_world.h"
#include "game/army/pregen.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client.h"
#include "game/core/economy_table.h"
#include "game/core/module_config.h"
#include "game/location/game_location.h"

#include "engine/servlib/text/servlang.h"

#include <set>

namespace {

using armytest::warnings;
using boxtest::BoxFixture;

// Follows a box embryo from its text or storage form to the record its pregeneration makes, and
// from there into logic units. Roll produces the record and Tag names its class; the records then
// fill units through write_taken, write_messages, flush_to_lu or box_fill_unit. A box made on
// demand stores its definition instead and rolls it on opening. The embryo registry, the config
// table and the server's factories are global, so TearDown or the test itself resets them. Several
// checks rest on the maxcount and propbits of the items below.
const char* const kBoxItems = R"(
money {
}
crystals {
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
propbits=p5,p16
}
fire {
category=spell
school=1
level=1
profit=1
}
)";

class EmbryoBox : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        LoadItems(kBoxItems);
        // Read before the registration on the next line overwrites it.
        previous_army_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_register_army_embryo();
        army_install_embryos();
        port.add("peasant", 10);
    }
    void TearDown() override {
        // The army factory goes back to what SetUp found, while the box factory and the location
        // list factory are simply cleared.
        atom_register_embryo_factory(embryo_c::kArmy, previous_army_);
        atom_register_embryo_factory(embryo_c::kBox, nullptr);
        set_location_embryo_list_factory(nullptr);
        // Tests that fill the global config rely on this line, which also runs when a failed
        // ASSERT ends them early.
        game_config().config_table().clear();
        BoxFixture::TearDown();
    }
    std::unique_ptr<embryo_box_c> Box(const std::string& text) {
        auto box = std::make_unique<embryo_box_c>(3, 3);
        box->init_text(*Block(text));
        return box;
    }
    std::unique_ptr<pregen_c> Roll(embryo_box_c& box, std::uint32_t seed, std::uint32_t flags = 1,
                                   std::uint32_t difficulty = 0) {
        // The state is a local copy, so equal arguments start from the same seed whatever was
        // rolled before.
        std::uint32_t state = seed;
        return box.pregenerate({&state, difficulty}, gd, flags, "isle.box");
    }
    // Saves the record into a scratch folder and reads back the class name stored as "sn", which
    // spares a cast per class. A missing record gives "null", so tables can expect it like a tag.
    static std::string Tag(const pregen_c* record) {
        if (record == nullptr) return "null";
        servlib::storage_folder_c folder;
        record->save(folder);
        return folder.get_str("sn").c_str();
    }
    // Atom data of that name with a "main" folder holding the template name
    // (none when empty).
    void AtomData(const char* name, const char* lutemplate) {
        // The atom store takes over the folder through insert_owned, and main goes with it. With
        // an empty template name main still exists, which separates "no template" from "no atom
        // data".
        auto* data = new servlib::storage_folder_c(name);
        auto* main = new servlib::storage_folder_c("main");
        data->add(main);
        if (lutemplate[0] != 0) main->add(new servlib::storage_str_c("lutemplate", lutemplate));
        core->atoms.insert_owned(name, data);
    }
    std::string Var(logic_unit_c* unit, const char* name) {
        const logic_var_c* v = unit->vars().find(name);
        if (v == nullptr || v->value() == nullptr) return "<none>";
        return boxtext_narrow(v->value()->get_wstr().c_str());
    }
    // Cuts each character to one byte, which is enough for the ASCII names used here but would
    // garble other text.
    static std::string boxtext_narrow(const char16_t* text) {
        std::string out;
        for (const char16_t* p = text; *p != 0; ++p) out.push_back(static_cast<char>(*p));
        return out;
    }

    // Lives as long as the test, so counts put into it are seen by each later Roll.
    servlib::storage_folder_c gd{"gd"};
    embryo_factory_t previous_army_ = nullptr;
};

TEST_F(EmbryoBox, FormsKeepTheFlagWordOverTheSingleKeysAndRoundTrip) {
    // A given flgs is taken as it is: with btr=1 beside it the result stays 1, not 3. Without it
    // the keys add their bits, od 1, btr 2 and cbg 4, and a key counts as set for any value but 0:
    // od=1 with cbg=5 gives 1 + 4 = 5.
    const struct {
        const char* text;
        std::uint32_t flags;
    } cases[] = {
        {"flgs=1\nbtr=1", 1}, {"btr=1", 2}, {"od=1\ncbg=5", 5}, {"btr=0", 0}, {"flgs=", 0}, {"flgs=6\nod=1", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(Box(c.text)->flags, c.flags) << c.text;

    auto box = Box("cont=chest\nupds=hook\ndigi=spade\nflgs=2\nchance=40\n"
                   "choice { a { prob=5\nbp1=100 }\nb { prob=5\nitems=sword/1 } }");
    EXPECT_EQ(box->container, "chest");
    EXPECT_EQ(box->upds, "hook");
    EXPECT_EQ(box->digi, "spade");
    ASSERT_EQ(box->variants.size(), 2u);
    EXPECT_EQ(box->variants[1]->items, (std::vector<std::string>{"sword", "1"}));
    servlib::storage_folder_c stored("3");
    box->write_storage(stored);
    // The order is checked as well as the names: the box's own keys come first, then those common
    // to embryos.
    EXPECT_EQ(embryotest::Keys(stored), "cont upds digi flgs choice chance uid wuid class");
    std::unique_ptr<embryo_c> again = embryo_create_from_storage(stored, 3, 3);
    auto* reread = dynamic_cast<embryo_box_c*>(again.get());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->chance, 40u);
    ASSERT_EQ(reread->variants.size(), 2u);
    EXPECT_EQ(reread->variants[0]->resources[1], "100");
    servlib::storage_folder_c stored_again("3");
    reread->write_storage(stored_again);
    EXPECT_EQ(embryotest::Binary(stored_again), embryotest::Binary(stored));
    servlib::block_par_c text;
    box->write_text(text);
    embryo_box_c from_text(3, 3);
    from_text.init_text(text);
    servlib::storage_folder_c stored_text("3");
    from_text.write_storage(stored_text);
    // Compares text with storage through the storage form, where equal bytes mean equal content.
    EXPECT_EQ(embryotest::Binary(stored_text), embryotest::Binary(stored));

    // Storage: single keys only without "flgs".
    servlib::storage_folder_c single("4");
    single.add(new servlib::storage_uint_c("btr", 1));
    // A key that is present with 0 must not set its bit, so only btr's 2 remains.
    single.add(new servlib::storage_uint_c("cbg", 0));
    embryo_box_c from_single;
    from_single.init(single);
    EXPECT_EQ(from_single.flags, 2u);
}

TEST_F(EmbryoBox, PregenerationMakesTheRecordOfAnOfferedCategory) {
    // Deferred: no roll, no chance test.
    auto deferred = Box("cont=chest\nflgs=1\nchance=0\nchoice { a { bp1=100 } }");
    // Flag 2 alone would let chance=0 refuse the box, as the table below shows; the deferred box
    // gets its record all the same.
    auto record = Roll(*deferred, 1, 2, 7);
    ASSERT_EQ(Tag(record.get()), "bo");
    const auto& bo = static_cast<const embpg_box_ondemand_s&>(*record);
    EXPECT_EQ(bo.label, "chest");
    EXPECT_EQ(bo.difficulty, 7u);
    // The on-demand bit is cleared in the kept copy, otherwise opening the box would defer it
    // again. The fallback 99 tells a stored 0 from a missing key, and the embryo's own flags stay
    // untouched.
    EXPECT_EQ(bo.definition.get_uint("flgs", 99), 0u) << "the kept definition rolls";
    EXPECT_EQ(deferred->flags, 1u);

    // The same chance=0 box gives nothing with flag 2 but a record with flag 1, which skips the
    // chance test. Sword and fire are both listed through items; the item's category decides
    // between "bi" and "bs". An unknown item still gives a record, the empty one.
    const struct {
        const char* text;
        std::uint32_t flags;
        const char* tag;
    } cases[] = {
        {"choice { a { prob=0\nbp1=100 } }", 1, "null"},
        {"choice { }", 1, "null"},
        {"chance=0\nchoice { a { bp1=100 } }", 2, "null"},
        {"chance=0\nchoice { a { bp1=100 } }", 1, "bp"},
        {"choice { a { items=sword/1 } }", 1, "bi"},
        {"choice { a { items=fire/1 } }", 1, "bs"},
        {"choice { a { bshop { s { units { u { units=peasant,2 } } } } } }", 1, "bu"},
        {"choice { a { atom=bag } }", 1, "be"},
        {"choice { a { items=nothing/1 } }", 1, "be"},
        {"flgs=1\nchoice { a { bp1=100 } }", 1, "bp"},   // on demand needs a container
    };
    for (const auto& c : cases) {
        auto box = Box(c.text);
        EXPECT_EQ(Tag(Roll(*box, 3, c.flags).get()), c.tag) << c.text;
    }
}

TEST_F(EmbryoBox, AnEmptyCategoryGivesWayToTheNext) {
    // The listed sword is counted and used up: the item record is empty, the
    // resource is taken instead, whatever the draw.
    auto* counts = new servlib::storage_folder_c("box");
    gd.add(counts);
    // Two equals the sword's maxcount, so none is left to give; with 1 stored the sword would
    // still be available.
    counts->add(new servlib::storage_int_c("sword", 2));
    auto box = Box("choice { a { bp1=100\nitems=sword/1\ncmc=1 } }");
    // Either category may be drawn first, so several seeds are needed to pass through the
    // fallback.
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
        auto record = Roll(*box, seed);
        ASSERT_EQ(Tag(record.get()), "bp") << seed;
        EXPECT_EQ(static_cast<embpg_bpregen_s&>(*record).variant, 0);
    }
}

TEST_F(EmbryoBox, AVariantOfferingNothingGivesAnEmptyBoxWithItsGuard) {
    auto box = Box("choice { a { prob=0\nbp1=5 }\nb { atom=bag\n"
                   "army { class=army\nchoice { c { lead1=10\nlead2=10\ntroops { t { units=peasant\nkolvo=1 } } } } } } }");
    auto record = Roll(*box, 2);
    ASSERT_EQ(Tag(record.get()), "be");
    const auto& empty = static_cast<const embpg_empty_s&>(*record);
    // The index counts the variants as listed, including the first one that has weight 0.
    EXPECT_EQ(empty.variant, 1);
    EXPECT_EQ(empty.label, "bag");
    // The guard is rolled together with the box and kept inside its record, even though the box
    // holds nothing.
    EXPECT_EQ(Tag(empty.army.get()), "arm");
}

TEST_F(EmbryoBox, TheContainerNamesTheBoxAndGivesItsTemplate) {
    AtomData("chest", "box_unit");
    AtomData("crate", "");
    // The container wins over the variant's atom=bag, which only names the box when cont is empty.
    // Crate and vault still give their label and just lack the template. A null warning means that
    // the log is not checked.
    const struct {
        const char* cont;
        std::uint32_t flags;
        const char* label;
        const char* lu;
        const char* warning;
    } cases[] = {
        {"chest", 1, "chest", "box_unit", nullptr},
        {"", 1, "bag", "", nullptr},
        {"chest", 0, "", "", nullptr},  // without the label flag nothing is named
        {"crate", 1, "crate", "", "container crate hasn't lu template definition"},
        {"vault", 1, "vault", "", "atom data not found for container: vault (isle.box)"},
    };
    for (const auto& c : cases) {
        warnings().clear();
        DAchtungRecentTexts().clear();
        // The variant offers crystals so that each case yields a "bp" record, whose label and
        // template can be read.
        auto box = Box(std::string("cont=") + c.cont + "\nchoice { a { atom=bag\nbp2=10 } }");
        auto record = Roll(*box, 1, c.flags);
        ASSERT_EQ(Tag(record.get()), "bp") << c.cont;
        const auto& bp = static_cast<const embpg_bpregen_s&>(*record);
        EXPECT_EQ(bp.label, c.label) << c.cont;
        EXPECT_EQ(bp.lu_template, c.lu) << c.cont;
        if (c.warning != nullptr) {
            EXPECT_TRUE(warned(c.warning)) << c.cont;
        }
    }
}

TEST_F(EmbryoBox, AGenerationScriptBuildsTheVariantInPlaceOfThePickedOne) {
    // rnd(1) is always 0, so make stores exactly 40. It also compares its argument with 0, so it
    // needs to be called with a number.
    Lua("function make(n) Boxgen.parcount('crystals', Boxgen.rnd(1) + 40) return n > 0 end"
        " function broken() Boxgen.parcount('crystals', 9) error('x') end");
    auto box = Box("choice { a { script=make\nbp5=1 } }");
    auto record = Roll(*box, 1);
    ASSERT_EQ(Tag(record.get()), "bp");
    const auto& bp = static_cast<const embpg_bpregen_s&>(*record);
    // The variant's own bp5=1 is gone: the record holds the script's crystals, while the index
    // still points to the picked variant.
    EXPECT_EQ(bp.item, Item("crystals"));
    EXPECT_EQ(bp.amount, 40);
    EXPECT_EQ(bp.variant, 0);
    auto failing = Box("choice { a { script=broken } }");
    warnings().clear();
    auto partial = Roll(*failing, 1);
    EXPECT_TRUE(warned("[exec_genbox_script] LUA function execution failed: broken"));
    ASSERT_EQ(Tag(partial.get()), "bp") << "what the script set before failing stays";
    EXPECT_EQ(static_cast<const embpg_bpregen_s&>(*partial).amount, 9);
}

TEST_F(EmbryoBox, RecordsWriteTheirContentIntoUnits) {
    auto& config = game_config().config_table();
    config.clear();
    // These names end up in a unit's "taken" variable: obj_taken after an item, units_taken after
    // a shop.
    auto* labels = config.add_block(u"labels");
    labels->add_par(u"taken_object", u"obj_taken");
    labels->add_par(u"taken_units", u"units_taken");
    labels->add_par(u"taken_empty", u"empty_taken");

    logic_unit_c* unit = Unit("chest");
    embpg_bpregen_s gold;
    gold.item = Item("gold");
    gold.amount = 250;
    gold.write_taken(unit);
    // Amounts add up in the unit, 250 + 250 = 500, while the variable "count" is overwritten and
    // shows only the last 250.
    gold.write_taken(unit);
    EXPECT_EQ(unit->item_count(Item("gold")), 500) << "each write adds";
    EXPECT_EQ(Var(unit, "count"), "250");
    EXPECT_EQ(Var(unit, "template"), "taken_counter");
    EXPECT_EQ(Var(unit, "ctaken"), "gold");

    // Three swords make three entries, three potions a single one; the potion has p5 among its
    // propbits and the sword does not. The sword's maxcount of 2 does not limit what write_taken
    // hands over.
    const struct {
        const char* item;
        std::int32_t count;
        std::uint32_t entries;
    } items[] = {{"sword", 3, 3}, {"potion", 3, 1}};
    for (const auto& c : items) {
        logic_unit_c* target = Unit(c.item);
        embpg_biregen_s record;
        record.item = Item(c.item);
        record.count = c.count;
        record.write_taken(target);
        std::uint32_t worn = 0;
        std::uint32_t rucksack = 0;
        target->item_copies(c.item, &worn, &rucksack);
        EXPECT_EQ(rucksack, static_cast<std::uint32_t>(c.count)) << c.item;
        std::uint32_t entries = 0;
        // item_copies counts pieces, so the separate entries have to be counted by name here.
        for (std::uint32_t i = 0; i < target->items_folder()->count(); ++i)
            entries += std::strcmp(target->items_folder()->get(i)->name().c_str(), c.item) == 0;
        EXPECT_EQ(entries, c.entries) << c.item;
        EXPECT_EQ(Var(target, "taken"), "obj_taken") << c.item;
        EXPECT_EQ(Var(target, "object"), c.item);
    }

    logic_unit_c* shop = Unit("shop");
    embpg_units_s units;
    // The list holds pairs of unit and count. The pair of archer and the non-number "x" does not
    // reach the shop, so one unit is counted and the variables describe the peasant.
    units.units = {"peasant", "4", "archer", "x"};
    units.write_taken(shop);
    EXPECT_EQ(Var(shop, "taken"), "units_taken");
    EXPECT_EQ(Var(shop, "unit"), "peasant");
    EXPECT_EQ(Var(shop, "unitc"), "4");
    EXPECT_EQ(shop->shop_unit_count(), 1);
}

// A box's object shows its item's map texts (the object's templates
// applied, a counter's label expanded), never the label names of the item's
// definition; an item without map texts leaves the object's infobox alone.
TEST_F(EmbryoBox, TheObjectShowsTheItemsMapTexts) {
    auto& config = game_config().config_table();
    config.clear();
    // Each entry names the template for one kind of text. For the axe, maphint=mh_axe is looked up
    // as "An axe" and put in place of the $ of template mh, giving "<m>An axe</m>".
    auto* objects = config.add_block(u"templates")->add_block(u"objects");
    objects->add_block(u"mhint")->add_par(u"*", u"mh");
    objects->add_block(u"minfo")->add_par(u"*", u"mi");
    // The language has to exist before templates and labels can be added to it.
    core->language = std::make_unique<servlib::servlang_c>();
    core->language->templates_block().add_par(u"mh", u"<m>$</m>");
    core->language->templates_block().add_par(u"mi", u"<n>$</n>");
    for (const auto& [name, text] : std::vector<std::pair<const char16_t*, const char16_t*>>{
             {u"mh_axe", u"An axe"}, {u"mi_axe", u"Old axe"}, {u"mh_ore", u"Ore <label=ore_word>"}, {u"ore_word", u"here"},
             {u"mi_note", u"A note"}})
        core->language->set_label(nullptr, name, servlib::lang_str_t(text));
    LoadItems("axe {\ncategory=o\nmaphint=mh_axe\nmapinfo=mi_axe\n}\n"
              "note {\ncategory=o\nmapinfo=mi_note\n}\n"
              "plain {\ncategory=o\n}\n"
              "ore {\nmaphint=mh_ore\n}\n");
    auto box = Box("choice { a { bp1=5 } }");
    logic_unit_c* unit = Unit("chest");
    // Axe has both texts and note only the info, so its hint is empty. Ore is a counter: the label
    // inside its text is expanded to "Ore here" and no template is put around it. Plain has
    // neither, so no infobox is made and an existing one keeps its "old" texts.
    const struct {
        const char* item;
        bool counter;
        bool had_infobox;  // the object already had one ("old", "old")
        const char16_t* hint;  // null: no infobox
        const char16_t* msg;
    } cases[] = {
        {"axe", false, false, u"<m>An axe</m>", u"<n>Old axe</n>"},
        {"axe", false, true, u"<m>An axe</m>", u"<n>Old axe</n>"},
        {"note", false, false, u"", u"<n>A note</n>"},
        {"ore", true, false, u"Ore here", u""},
        {"plain", false, false, nullptr, nullptr},
        {"plain", false, true, u"old", u"old"},
    };
    for (const auto& c : cases) {
        worldtest::test_atom_c atom(atom_create_params_s{}, embryo_c::kBox);
        if (c.had_infobox) atom.infobox_new(servlib::wstr_c(u"old"), servlib::wstr_c(u"old"));
        // Held by the common base, because box_fill_unit takes either kind; only a counter needs
        // the resource record.
        std::unique_ptr<embpg_bcommon_pregen_s> record;
        if (c.counter)
            record = std::make_unique<embpg_bpregen_s>();
        else
            record = std::make_unique<embpg_biregen_s>();
        record->item = Item(c.item);
        ASSERT_NE(record->item, nullptr) << c.item;
        box_fill_unit(*record, *box, &atom, *unit);
        // Leaves before get_infobox, since there is no infobox to read in this case.
        if (c.hint == nullptr) {
            EXPECT_FALSE(atom.has_infobox()) << c.item;
            continue;
        }
        ASSERT_TRUE(atom.has_infobox()) << c.item;
        const atom_infobox_s* shown = atom.get_infobox();
        EXPECT_EQ(std::u16string(shown->hint.c_str()), c.hint) << c.item << " " << c.had_infobox;
        EXPECT_EQ(std::u16string(shown->msgbox.c_str()), c.msg) << c.item << " " << c.had_infobox;
    }
    // Drops the language made above together with its labels and templates.
    core->language.reset();
}

TEST_F(EmbryoBox, TheVariantsMessagesWinAndFlushesNeedTheirBit) {
    auto box = Box("choice { a { tak=tk\nntak=ntk\nbtq=bq } }\n");
    logic_unit_c* unit = Unit("chest");
    embpg_bpregen_s gold;
    gold.item = Item("gold");
    gold.amount = 5;
    gold.taken_label = u"own";
    gold.variant = 4;  // beyond the list: the last variant
    gold.write_taken(unit);
    EXPECT_EQ(Var(unit, "taken"), "<label=own>");
    // Both calls write "taken", so their order matters: write_taken puts in the record's own label
    // first and the variant's tak then replaces it.
    gold.write_messages(*box, unit);
    EXPECT_EQ(Var(unit, "taken"), "<label=tk>");
    EXPECT_EQ(Var(unit, "ntaken"), "<label=ntk>");
    EXPECT_EQ(Var(unit, "btq"), "<label=bq>");

    // Only bit 1 decides: 2 is refused and adds nothing, while the extra high bit in 0x20001
    // changes nothing.
    const struct {
        std::uint32_t flags;
        bool result;
        std::int32_t gold;
    } cases[] = {{2, false, 0}, {1, true, 5}, {0x20001, true, 5}};
    int serial = 0;
    for (const auto& c : cases) {
        // A new unit for each case, because gold adds up and would blur the amounts.
        logic_unit_c* target = Unit(("target" + std::to_string(serial++)).c_str());
        EXPECT_EQ(gold.flush_to_lu(box.get(), target, c.flags), c.result) << c.flags;
        EXPECT_EQ(target->item_count(Item("gold")), c.gold) << c.flags;
        EXPECT_EQ(target->vars().find("taken"), nullptr) << "the scratch unit takes the messages";
    }
    embpg_bpregen_s none;
    EXPECT_FALSE(none.flush_to_lu(box.get(), unit, 1)) << "no item: nothing";
    embpg_empty_s empty;
    // An empty record succeeds although it has nothing to hand over, unlike the record without an
    // item above. It still needs bit 1.
    EXPECT_TRUE(empty.flush_to_lu(box.get(), unit, 1));
    EXPECT_FALSE(empty.flush_to_lu(box.get(), unit, 2));
}

// The altar that gives a bonus box must carry a message of its own: a
// variant without "tak" there is reported, once per delivery, with the
// atom's place; a variant with it, or another atom, says nothing.
TEST_F(EmbryoBox, AnAltarBoxWithoutItsOwnMessageIsReported) {
    const struct {
        const char* atom;
        const char* variant;
        int reports;
    } cases[] = {
        {"altar_bonus_02", "choice { a { bp1=5 } }", 1},
        {"altar_bonus_02", "choice { a { tak=altar_gift\nbp1=5 } }", 0},
        {"altar_bonus_01", "choice { a { bp1=5 } }", 0},
    };
    int serial = 0;
    for (const auto& c : cases) {
        atom_create_params_s params;
        // The uid is what the report ends with, ":41".
        params.uid = 41;
        worldtest::test_atom_c atom(params);
        atom.set_name(c.atom);
        client_c client(&atom);
        logic_unit_c* unit = Unit(("altar" + std::to_string(serial++)).c_str());
        // Ties the unit to the atom through the client, which is how the delivery can tell which
        // altar it belongs to.
        unit->set_client(&client);
        auto box = Box(c.variant);
        embpg_bpregen_s gold;
        gold.item = Item("gold");
        gold.amount = 5;
        gold.variant = 0;
        warnings().clear();
        gold.write_taken(unit);
        gold.write_messages(*box, unit);
        // The matches are counted over both writes, so a report made twice for one delivery would
        // fail the test too.
        int reports = 0;
        for (const std::string& w : warnings())
            reports += w.find("catch altar generatation without message (altar_bonus_02), :41") != std::string::npos;
        EXPECT_EQ(reports, c.reports) << c.atom << " " << c.variant;
        // The client dies at the end of this pass while the unit stays with the fixture, so the
        // pointer must not be left behind.
        unit->set_client(nullptr);
    }
}

TEST_F(EmbryoBox, AnItemIsExhaustedOnceTheWorldCountsItsMaximum) {
    army_install_embryo_world();
    auto* world = dynamic_cast<army_embryo_world_c*>(ModuleLogicServer_c::instance()->embryo_world());
    ASSERT_NE(world, nullptr);
    // The world counts given items by name in the "box" folder of its general storage. The folder
    // is added empty, and the first check shows that a missing count does not exhaust the sword.
    auto* counts = new servlib::storage_folder_c("box");
    world->general().add(counts);
    embpg_biregen_s sword;
    sword.item = Item("sword");
    embpg_biregen_s potion;
    potion.item = Item("potion");
    EXPECT_FALSE(sword.is_exhausted());
    counts->add(new servlib::storage_int_c("sword", 1));
    EXPECT_FALSE(sword.is_exhausted());
    // Replaces the 1 stored above; 2 reaches the sword's maxcount.
    counts->put(new servlib::storage_int_c("sword", 2));
    EXPECT_TRUE(sword.is_exhausted());
    counts->add(new servlib::storage_int_c("potion", 50));
    EXPECT_FALSE(potion.is_exhausted()) << "no maximum";
    // The factory is global; left in place, it would hand an army world to servers created later.
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

TEST_F(EmbryoBox, SpawnFailuresLeaveTheBuriedBitClear) {
    // The smallest location spawn can be called with: it binds no data and loads nothing. Its
    // destructor sets LOCATION_DESTROYING before the base destructor runs, so the base already
    // sees the location as going away.
    class no_location_c final : public game_location_c {
    public:
        no_location_c() : game_location_c(nullptr, false) { name = "isle"; }
        ~no_location_c() override { flags |= LOCATION_DESTROYING; }
        location_data_c* bind_location_data() override { return nullptr; }
        bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    } location;
    auto box = Box("btr=1\nchoice { a { bp1=5 } }");
    army_embryo_record_s record;
    record.name = "isle.box";
    // Names an atom for which no data was added, so the spawn fails at the atom lookup.
    record.aa = "chest";
    embryo_instance_s point;
    embpg_bpregen_s gold;
    gold.item = Item("gold");
    // Set by hand beforehand, so that finding it clear afterwards proves the failing spawn cleared
    // it.
    core->interaction_flags |= CORE_INTERACTION_BOX_SPAWN;
    EXPECT_EQ(box->spawn(record, &gold, location, point), nullptr);
    EXPECT_TRUE(warned("atom [chest] not found for embryo [isle.box]"));
    EXPECT_EQ(core->interaction_flags & CORE_INTERACTION_BOX_SPAWN, 0u);
    EXPECT_EQ(point.uid, 0u);
    embpg_bpregen_s nothing;
    warnings().clear();
    EXPECT_EQ(box->spawn(record, &nothing, location, point), nullptr);
    EXPECT_FALSE(warned("not found")) << "a record without content spawns nothing";
    // An army record is no box record; the failed conversion ends the program, hence the death
    // test.
    embpg_army_stack_s wrong;
    EXPECT_DEATH(box->spawn(record, &wrong, location, point), "NULL pointer conversion: embryo_box:");
}

TEST_F(EmbryoBox, ABoxMadeOnDemandRollsWhenOpened) {
    army_install_embryo_world();
    ModuleLogicServer_c::instance();
    // The difficulty picks the row: 1 gives 30 to 40 money and 5 gives 0. The rows serve the last
    // cases, where a definition rolls nothing.
    auto rows = Block("1 { ecmoney=30:40 }\n5 { ecmoney=0 }");
    box_ui->economy_table().read_difficulty_records(rows.get());
    // Flag 1 together with a container makes the box on demand; without cont it would be rolled at
    // once.
    auto box = Box("cont=chest\nflgs=1\nchoice { a { bp2=70 } }");
    auto record = Roll(*box, 1, 1, 1);
    ASSERT_EQ(Tag(record.get()), "bo");
    // Saved and loaded like any record, then spawned into its unit.
    servlib::storage_folder_c saved("pregen");
    record->save(saved);
    std::uint32_t state = 0;
    auto loaded = pregen_c::create_from_storage(saved, {&state, 0});
    ASSERT_EQ(Tag(loaded.get()), "bo");
    logic_unit_c* unit = Unit("chest");
    // Filling the unit stores no crystals yet, only the definition as "embox" and the difficulty
    // as "embdiff", both needed for the later roll.
    box_fill_unit(static_cast<embpg_base_pregen_s&>(*loaded), *box, nullptr, *unit);
    ASSERT_NE(unit->get_temp_folder("embox"), nullptr);
    EXPECT_EQ(unit->get_temp_value("embdiff")->get_uint(), 1u);
    unit->box_before_take();
    EXPECT_EQ(unit->item_count(Item("crystals")), 70);
    EXPECT_EQ(Var(unit, "count"), "70") << "the definition's crystals, rolled at opening";
    // Opening removes the definition and the difficulty, so the box cannot be rolled a second
    // time.
    EXPECT_EQ(unit->get_temp_folder("embox"), nullptr);
    EXPECT_EQ(unit->get_temp_value("embdiff"), nullptr);

    // Flushed instead: rolled now and handed over, only for box requests.
    logic_unit_c* taker = Unit("taker");
    EXPECT_FALSE(loaded->flush_to_lu(box.get(), taker, 2));
    EXPECT_EQ(taker->item_count(Item("crystals")), 0);
    // The loaded record still holds the definition after filling the chest, so it can be rolled
    // again for another unit.
    EXPECT_TRUE(loaded->flush_to_lu(box.get(), taker, 1));
    EXPECT_EQ(taker->item_count(Item("crystals")), 70);

    // A definition that rolls nothing gives money from the economy row.
    const struct {
        // The money is drawn from the row, so a range is checked. For row 5 the amount 0 is raised
        // to 1 and then rounded up to 10. A shop without units counts as rolling nothing.
        const char* definition;
        std::uint32_t difficulty;
        std::int32_t low, high;
    } cases[] = {
        {"choice { a { prob=0\nbp1=5 } }", 1, 30, 40},
        {"choice { }", 5, 10, 10},  // at least 1, rounded up as money is
        {"choice { a { bshop { } } }", 1, 30, 40},
    };
    for (const auto& c : cases) {
        servlib::storage_folder_c definition("embox");
        Box(c.definition)->write_storage(definition);
        logic_unit_c* opened = Unit(("opened" + std::to_string(c.difficulty) + c.definition).c_str());
        // Opens the definition directly, without the unit's temporary values, so the difficulty is
        // passed along here.
        army_open_box(*opened, definition, c.difficulty);
        const std::int32_t money = opened->item_count(Item("money"));
        EXPECT_GE(money, c.low) << c.definition;
        EXPECT_LE(money, c.high) << c.definition;
    }
    box_ui->economy_table().clear();
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

}  // namespace

namespace {

// Stands in for the session data and keeps each set_map_init call as "key=value" text; the other
// calls are ignored.
class map_init_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    void set_map_init(const char* key, const char* value) override { pairs.push_back(std::string(key) + "=" + value); }
    std::vector<std::string> pairs;
};

TEST_F(EmbryoBox, ABuriedBoxRegistersItsDigItemWithTheSpawnPointsMap) {
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<map_init_data_c>(); });
    // Must come after the factory is set, because the session data read on the next line is
    // expected to be the recording class, and the static_cast does not check it.
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    auto* data = static_cast<map_init_data_c*>(ModuleLogicServer_c::instance()->session_data());
    ASSERT_NE(data, nullptr);
    // A pair needs all of it at once: btr set, cbg clear, a digi item and a "map" variable at the
    // spawn point. Each case after the first drops one condition and registers nothing.
    const struct {
        const char* box;
        bool with_map;
        std::vector<std::string> pairs;
    } cases[] = {
        {"btr=1\ndigi=spade", true, {"spade=isle_map"}},
        {"btr=1\ndigi=spade", false, {}},
        {"btr=1\ncbg=1\ndigi=spade", true, {}},
        {"digi=spade", true, {}},
        {"btr=1", true, {}},
    };
    for (const auto& c : cases) {
        data->pairs.clear();
        auto box = Box(c.box);
        army_embryo_record_s record;
        embryo_instance_s point;
        if (c.with_map) {
            // The variable is added empty and then set through find, which relies on it being in
            // the list already.
            point.variables.add(std::make_unique<logic_var_c>(servlib::storage_name_t("map"), 0u));
            point.variables.find("map")->set_str(nullptr, servlib::storage_name_t("isle_map"));
        }
        // Called directly, so no box has to be spawned for the registration to be checked.
        box->bind_spawn_point(record, nullptr, point);
        EXPECT_EQ(data->pairs, c.pairs) << c.box;
    }
    ModuleLogicServer_c::set_session_data_factory(nullptr);
}

}  // namespace

namespace {

TEST_F(EmbryoBox, AnArenaBoxIsFilledByItsGenerationScript) {
    Lua(R"(
function genbox(value) Boxgen.parcount('crystals', 30) seen = type(value) return true end
function nothing() return true end
)");
    army_embryo_world_c world;
    // A script that succeeds without offering anything counts as a failure, just like a missing
    // one, and leaves the unit without a "count".
    const struct {
        const char* script;
        bool result;
        const char* count;
    } cases[] = {{"genbox", true, "30"}, {"nothing", false, "<none>"}, {"missing", false, "<none>"}};
    int serial = 0;
    for (const auto& c : cases) {
        logic_unit_c* unit = Unit(("arena_box" + std::to_string(serial++)).c_str());
        std::uint32_t state = 4;
        EXPECT_EQ(world.fill_arena_box(*unit, nullptr, &state, 77, c.script, "chest", 0), c.result) << c.script;
        EXPECT_EQ(Var(unit, "count"), c.count) << c.script;
    }
    // Still holds what genbox stored in the first case, as the other scripts do not touch it. The
    // 77 arrives as userdata, not as a Lua number.
    EXPECT_EQ(luatest::GlobalText(*box_session->lua, "seen"), "userdata") << "the value crosses as a typed unsigned";
}

}  // namespace

// ---- an army's bonus box ------------------------------------------------------------------------------

namespace {

// Reuses the box fixture for its item table, its unit port and the registered army and box
// factories.
class ArmyBonusBox : public EmbryoBox {};

TEST_F(ArmyBonusBox, TheBonusIsRolledNowOrKeptAsItsDefinition) {
    // The folder name tells the reader of the record what to do: "0" holds a rolled record, "1" a
    // definition still to be rolled, and an empty name no bonus. With bod set, the box's chance=0
    // is not tested yet, so the definition is kept.
    const struct {
        const char* box;
        bool bod;
        const char* name;  // the record's bonus folder
        const char* tag;   // the class of the record it holds when rolled
    } cases[] = {
        {"choice { a { bp1=100 } }", false, "0", "bp"},
        {"choice { a { items=sword/1 } }", false, "0", "bi"},
        {"chance=0\nchoice { a { bp1=100 } }", false, "", nullptr},  // the box's own chance fails
        {"chance=0\nchoice { a { bp1=100 } }", true, "1", nullptr},  // made when the army is beaten
    };
    for (const auto& c : cases) {
        embryo_army_c army(9, 9);
        auto slot = std::make_unique<army_choice_s>();
        slot->lead1 = slot->lead2 = 10;
        slot->troops.push_back(armytest::Troop({"peasant"}, 0, 10, "1"));
        slot->bonus = Box(c.box);
        slot->bod = c.bod;
        army.choices.push_back(std::move(slot));
        std::uint32_t state = 4;
        std::unique_ptr<pregen_c> record = army.pregenerate({&state, 2}, gd, 2, "isle.army");
        auto* stack = dynamic_cast<embpg_army_stack_s*>(record.get());
        ASSERT_NE(stack, nullptr) << c.box;
        EXPECT_STREQ(stack->bonus.name().c_str(), c.name) << c.box;
        if (c.tag != nullptr) {
            std::uint32_t none = 0;
            // Rebuilds the rolled record from the bonus folder, which also shows that the folder
            // is a complete stored record.
            std::unique_ptr<pregen_c> held = pregen_c::create_from_storage(stack->bonus, {&none, 0});
            EXPECT_EQ(Tag(held.get()), c.tag) << c.box;
        } else if (c.bod) {
            EXPECT_STREQ(stack->bonus.get_str("class").c_str(), "box") << "the box's definition";
            // The chance travels with the definition, so it can still apply later; 99 would mean
            // that the key is missing.
            EXPECT_EQ(stack->bonus.get_uint("chance", 99), 0u);
            // The difficulty of the army's own pregeneration is kept beside the definition for the
            // later roll.
            EXPECT_EQ(stack->difficulty, 2u);
        } else {
            // A failed bonus leaves the folder without entries as well as without a name, and the
            // army itself is still made.
            EXPECT_EQ(stack->bonus.count(), 0u);
        }
    }
}

}  // namespace
