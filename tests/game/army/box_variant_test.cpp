// Unit offers and box variants: their forms, what they offer and the
// resource presets.
#include "tests/game/army/box_fixture.h"
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_army.h"
#include "game/army/unit_offer.h"
#include "game/core/module_config.h"

#include <set>

namespace {

using boxtest::BoxFixture;

// Reads unit offers and box variants from text, takes them through their text and storage forms,
// and checks what they generate or offer. BoxOffers fills the port with units and lets Generate
// turn an offer into a flat list of unit and count; BoxVariants loads three items and checks a
// variant's weight, contents and listed pairs. The default weight depends on the form: an absent
// "prob" is 10 in text, but 0 for an offer's choice in storage. The preset test changes the shared
// game_config and clears it again at its end.
class BoxOffers : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        // The third figure is the level and the fourth an index into the UI's races, so archer is
        // an elf of level 2.
        port.add("peasant", 10, 1, 0);
        port.add("archer", 20, 2, 1);
        port.add("ghost", 30, 1, 2);
        port.units["ghost"].arena_only = true;
        // The names a choice by race or level draws from. ghost is arena-only and nodata is not in
        // the port, so neither may come out.
        for (const char* name : {"peasant", "archer", "ghost", "nodata"})
            core->chesspiece_names.add(servlib::storage_name_t(name));
    }
    // Generates the offer read from text n times over a fixed state.
    std::vector<std::string> Generate(const std::string& text, std::uint32_t seed = 7) {
        unit_offer_s offer;
        auto block = Block(text);
        unit_offer_read_text(offer, block.get());
        std::uint32_t state = seed;
        // Directs the random draws to the local state, so a seed repeats its result. The state is
        // declared before the scope and thus outlives it.
        embryo_rng_scope_c scope(&state);
        std::vector<std::string> out;
        unit_offer_generate(offer, out);
        return out;
    }
};

TEST_F(BoxOffers, ChoicesBecomeOneUnitPairPerSlot) {
    // Every race, no level, no count: any unit with data that is not
    // arena-only, each once; many slots show the whole choice.
    std::string all;
    // Forty slots give forty pairs, hence 80 strings with the name first; a choice without a count
    // gives 1.
    for (int i = 0; i < 40; ++i) all += "s { units { u { races=* } } }\n";
    const std::vector<std::string> out = Generate(all);
    ASSERT_EQ(out.size(), 80u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        names.insert(out[i]);
        EXPECT_EQ(out[i + 1], "1");
    }
    EXPECT_EQ(names, (std::set<std::string>{"peasant", "archer"}));

    // A slot adds one pair or nothing: a count of 0, a weight of 0, or no unit of the race and
    // level leaves it out. Listed units such as a are taken without data in the port, and an
    // unknown race such as orc is passed over.
    const struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"s { units { u { units=x,0 } } }", {}},
        {"s { units { u { units=a,1 } } }\ns { units { u { units=b,2 } } }", {"a", "1", "b", "2"}},
        {"", {}},
        {"s { units { u { units=a,1\nprob=0 } } }", {}},
        {"s { units { u { races=elf\nlevel=2\nkolvo=3 } } }", {"archer", "3"}},
        {"s { units { u { races=elf\nlevel=1 } } }", {}},
        {"s { units { u { races=orc,human } } }", {"peasant", "1"}},
        {"s { }", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Generate(c.text), c.expected) << c.text;
}

TEST_F(BoxOffers, FormsRoundTripAndMissingWeightsDiffer) {
    unit_offer_s offer;
    // Ranges stay text in the offer: "1:2" is kept as written and makes the round trip unresolved.
    auto block = Block("a { units { x { races=elf,human\nunits=a,1:2\nlevel=1:2\nkolvo=3 }\ny { prob= } } }\n"
                       "b { units { z { units=q,1 } } }");
    unit_offer_read_text(offer, block.get());
    ASSERT_EQ(offer.slots.size(), 2u);
    ASSERT_EQ(offer.slots[0].specs.size(), 2u);
    EXPECT_EQ(offer.slots[0].specs[0].prob, 10u);  // absent in text
    EXPECT_EQ(offer.slots[0].specs[1].prob, 0u);   // empty
    EXPECT_EQ(offer.slots[0].specs[0].races, (std::vector<std::string>{"elf", "human"}));
    EXPECT_EQ(offer.slots[0].specs[0].units, (std::vector<std::string>{"a", "1:2"}));

    servlib::storage_folder_c folder("bshop");
    unit_offer_write_storage(offer, folder);
    unit_offer_s back;
    unit_offer_read_storage(back, &folder);
    ASSERT_EQ(back.slots.size(), 2u);
    EXPECT_EQ(back.slots[0].specs[0].level, "1:2");
    EXPECT_EQ(back.slots[0].specs[0].kolvo, "3");
    EXPECT_EQ(back.slots[1].specs[0].units, (std::vector<std::string>{"q", "1"}));

    // A stored choice without "prob" weighs nothing.
    servlib::storage_folder_c bare("bshop");
    auto* slot = new servlib::storage_folder_c("");
    bare.add(slot);
    auto* units = new servlib::storage_folder_c("units");
    slot->add(units);
    units->add(new servlib::storage_folder_c(""));
    // back still holds the two slots read before; finding one afterwards shows that reading
    // replaces them.
    unit_offer_read_storage(back, &bare);
    ASSERT_EQ(back.slots.size(), 1u);
    ASSERT_EQ(back.slots[0].specs.size(), 1u);
    EXPECT_EQ(back.slots[0].specs[0].prob, 0u);

    servlib::block_par_c text;
    unit_offer_write_text(offer, text);
    unit_offer_read_text(back, &text);
    ASSERT_EQ(back.slots.size(), 2u);
    // A weight of 0 must be written out, since an absent one would come back from text as 10.
    EXPECT_EQ(back.slots[0].specs[1].prob, 0u);
    EXPECT_EQ(back.slots[0].specs[0].races, (std::vector<std::string>{"elf", "human"}));
}

class BoxVariants : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        // One object, one spell and one resource; "nothing" in the tests below is a name the table
        // does not know.
        LoadItems("sword {\ncategory=o\n}\nfire {\ncategory=spell\nprofit=1\n}\nmoney {\n}\n");
    }
    std::unique_ptr<box_variant_s> Read(const std::string& text) {
        auto variant = std::make_unique<box_variant_s>();
        auto block = Block(text);
        box_variant_read_text(*variant, *block);
        return variant;
    }
};

TEST_F(BoxVariants, WeightsAndWhatAVariantOffers) {
    // An empty or non-numeric weight is 0, which differs from the 10 of an absent one.
    EXPECT_EQ(Read("atom=chest")->weight, 10u);
    EXPECT_EQ(Read("prob=")->weight, 0u);
    EXPECT_EQ(Read("prob=x")->weight, 0u);
    EXPECT_EQ(Read("prob=7")->weight, 7u);

    // bp1=0 counts as a resource row and still offers nothing. The object count does not look at
    // amounts: sword/0 is counted, while the unknown name is left out. Random items need type,
    // level and race together.
    const struct {
        const char* text;
        std::uint32_t resources, objects, spells;
        bool random_items, random_scrolls, has_resources, offers_nothing;
    } cases[] = {
        {"bp1=0", 1, 0, 0, false, false, false, true},
        {"bp1=100\nbp12=5", 2, 0, 0, false, false, true, false},
        {"items=sword/1/nothing/2", 0, 1, 0, false, false, false, false},
        {"items=fire/1/sword/0", 0, 1, 1, false, false, false, false},
        {"ir_type=*\nir_level=*", 0, 0, 0, false, false, false, true},
        {"ir_type=*\nir_level=*\nir_race=*", 0, 0, 0, true, false, false, false},
        {"sr_school=0\nsr_level=1", 0, 0, 0, false, true, false, false},
        {"bshop { s { units { u { units=a,1 } } } }", 0, 0, 0, false, false, false, true},
    };
    for (const auto& c : cases) {
        const auto variant = Read(c.text);
        const box_variant_summary_s s = box_variant_summary(*variant);
        EXPECT_EQ(s.resources, c.resources) << c.text;
        EXPECT_EQ(s.objects, c.objects) << c.text;
        EXPECT_EQ(s.spells, c.spells) << c.text;
        EXPECT_EQ(s.random_items, c.random_items) << c.text;
        EXPECT_EQ(s.random_scrolls, c.random_scrolls) << c.text;
        EXPECT_EQ(box_variant_has_resources(*variant), c.has_resources) << c.text;
        EXPECT_EQ(box_variant_offers_nothing(*variant), c.offers_nothing) << c.text;
    }
}

// A pair is dropped when its name is unknown or its count is zero, negative, not a number or
// absent. In sword/0/fire/x/fire/2 the last pair alone remains.
TEST_F(BoxVariants, WritingDropsListedPairsThatGiveNothing) {
    const struct {
        const char* items;
        std::vector<std::string> kept;
    } cases[] = {
        {"sword/1/nothing/2", {"sword", "1"}},
        {"nothing/2/sword/3", {"sword", "3"}},
        {"sword/0/fire/x/fire/2", {"fire", "2"}},
        {"sword/-1/sword", {}},
        {"sword/2/fire/1", {"sword", "2", "fire", "1"}},
    };
    for (const auto& c : cases) {
        auto variant = Read(std::string("items=") + c.items);
        servlib::block_par_c block;
        // Writing trims the variant itself and not just the output, which is why variant->items is
        // compared next.
        box_variant_write_text(*variant, block);
        EXPECT_EQ(variant->items, c.kept) << c.items;
        const auto back = Read("");
        box_variant_read_text(*back, block);
        EXPECT_EQ(back->items, c.kept) << c.items;
        // The storage form is byte-identical from the second write on.
        servlib::storage_folder_c first("x");
        box_variant_write_storage(*variant, first);
        servlib::storage_folder_c second("y");
        box_variant_write_storage(*variant, second);
        EXPECT_EQ(embryotest::Binary(first), embryotest::Binary(second)) << c.items;
    }
}

TEST_F(BoxVariants, StorageFoldersAreNamedByWeightAndKeepTheirOrder) {
    auto a = Read("prob=5\natom=first\ntak=<t>\ncmc=1\nbp1=10:20\nir_level=0/1\nsr_count=2\narena=a1\n"
                  "bshop { s { units { u { units=a,1 } } } }\n"
                  "army { class=army\njnt=-1\nchoice { c { lead1=1\nlead2=2\ntroops { t { units=peasant } } } } }");
    auto b = Read("prob=5\natom=second");
    servlib::storage_folder_c choice("choice");
    for (box_variant_s* v : {a.get(), b.get()}) {
        auto* folder = new servlib::storage_folder_c("");
        choice.add(folder);
        // Writing renames the folder to the weight, so both end up as 5.
        box_variant_write_storage(*v, *folder);
    }
    EXPECT_EQ(embryotest::Keys(choice), "5 5");
    std::vector<std::unique_ptr<box_variant_s>> back;
    // Read by position, because two folders named 5 cannot be told apart by name. The cast holds,
    // as the loop above added nothing but folders.
    for (std::uint32_t i = 0; i < choice.count(); ++i) {
        back.push_back(std::make_unique<box_variant_s>());
        box_variant_read_storage(*back.back(), *static_cast<servlib::storage_folder_c*>(choice.get(i)));
    }
    EXPECT_EQ(back[0]->atom, "first");
    EXPECT_EQ(back[1]->atom, "second");
    EXPECT_EQ(back[0]->weight, 5u);
    EXPECT_EQ(back[0]->tak, u"<t>");
    EXPECT_TRUE(back[0]->cmc);
    EXPECT_FALSE(back[1]->cmc);
    EXPECT_EQ(back[0]->resources[1], "10:20");
    EXPECT_EQ(back[0]->ir_level, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(back[0]->sr_count, "2");
    EXPECT_EQ(back[0]->arena, "a1");
    ASSERT_EQ(back[0]->units.slots.size(), 1u);
    ASSERT_NE(back[0]->army, nullptr);
    EXPECT_EQ(back[0]->army->choices.size(), 1u);
    EXPECT_EQ(back[1]->army, nullptr);

    // "cmc" as text in storage, and a name that is no number.
    servlib::storage_folder_c odd("heavy");
    odd.add(new servlib::storage_str_c("cmc", "true"));
    box_variant_s v;
    box_variant_read_storage(v, odd);
    EXPECT_EQ(v.weight, 0u);
    EXPECT_TRUE(v.cmc);
}

// The number after the star is a mask of preset names: 5 is 1 + 4, bits 0 and 2, and gives
// "100,300:400"; 16 is bit 4, mana's 9. Money has no preset 3, so *8 is empty, as are *0 and *x.
// With raw set the text comes back unresolved.
TEST_F(BoxVariants, StarredAmountsJoinThePresetsOfTheMasksBits) {
    servlib::block_par_c& config = game_config().config_table();
    config.clear();
    // The presets are dropped before and after, so they come from this test's config table and its
    // values do not stay for another test.
    game_config().presets.reset();
    auto* presets = config.add_block(u"parpresets");
    auto* money = presets->add_block(u"money");
    money->add_par(u"0", u"100");
    money->add_par(u"1", u"200");
    money->add_par(u"2", u"300:400");
    auto* mana = presets->add_block(u"mana");
    mana->add_par(u"4", u"9");
    const struct {
        const char* text;
        std::uint32_t slot;
        bool raw;
        const char* expected;
    } cases[] = {
        {"bp1=*5", 1, false, "100,300:400"}, {"bp1=*5", 1, true, "*5"},    {"bp1=*0", 1, false, ""},
        {"bp1=*x", 1, false, ""},            {"bp1=250", 1, false, "250"}, {"bp10=*16", 10, false, "9"},
        {"bp12=*16", 12, false, "9"},        {"bp1=*8", 1, false, ""},     {"bp1=*5", 20, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(box_variant_resource_text(*Read(c.text), c.slot, c.raw), c.expected) << c.text;
    config.clear();
    game_config().presets.reset();
}

}  // namespace
