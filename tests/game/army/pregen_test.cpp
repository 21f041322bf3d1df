/*
 * Checks that pregen records come back unchanged from storage. A record is saved to a folder, the
 * folder turned into bytes, the bytes read into a new folder, and pregen_c::create_from_storage()
 * picks the class by the tag under "sn"; saving the result again must give the same bytes. Equal
 * bytes alone would not reveal a value that both saves leave out, so the tests also compare fields
 * and the list of keys. The second test covers loading from folders with missing, unknown or
 * wrongly typed items.
 */
#include "tests/game/army/embryo_fixture.h"
#include "tests/game/logic/item_templates_double.h"

using embryotest::Binary;
using embryotest::EmbryoFixture;
using embryotest::FromBinary;
using embryotest::Keys;
using servlib::storage_folder_c;

namespace {

class Pregen : public EmbryoFixture {};

// The 7 is the difficulty that a loaded army takes on, which the chained army test checks.
const embryo_generation_context_s kPregenLoad{nullptr, 7};

// Values follow from the index, so a mixed-up stack shows: stack 1 of "third" is named "third1",
// with 11 and 0x101 after it. The slot is set to 2 so that it isn't left at its default.
std::unique_ptr<embpg_army_stack_s> pregen_army(const char* formation, int stacks) {
    auto army = std::make_unique<embpg_army_stack_s>();
    army->formation = formation;
    for (int i = 0; i < stacks; ++i)
        army->stacks.push_back({std::string(formation) + std::to_string(i), 10 + i, 0x100u + i, i});
    army->slot = 2;
    return army;
}

// Saved, reloaded through the factory, saved again: the bytes agree and the
// reloaded record is answered.
std::unique_ptr<pregen_c> pregen_round_trip(const pregen_c& record, std::vector<std::uint8_t>* bytes = nullptr) {
    storage_folder_c first("pregen");
    record.save(first);
    const std::vector<std::uint8_t> saved = Binary(first);
    std::unique_ptr<storage_folder_c> read = FromBinary(saved);
    // The factory gets nothing but the folder and the context, so the class must come from what
    // save() wrote.
    std::unique_ptr<pregen_c> again = pregen_c::create_from_storage(*read, kPregenLoad);
    EXPECT_NE(again, nullptr);
    // EXPECT_NE reports a failure but doesn't stop, so the function has to leave before the record
    // is used.
    if (!again) return nullptr;
    // Has the same name as the first folder, so the name can't be the cause of a difference in the
    // bytes. On a mismatch the keys of the first save are printed.
    storage_folder_c second("pregen");
    again->save(second);
    EXPECT_EQ(Binary(second), saved) << Keys(first);
    if (bytes != nullptr) *bytes = saved;
    return again;
}

}  // namespace

TEST_F(Pregen, EveryClassRoundTripsByteIdentically) {
    // Declared first so that it outlives the records, which hold plain pointers to its templates.
    itemdouble::PlainCounters templates({"money", "sword", "fireball"});

    embpg_bpregen_s money;
    money.item = templates.find("money");
    money.amount = 250;
    money.taken_label = u"taken_gold";
    money.ffo_label = u"ffo_gold";
    money.label = "chest";
    money.variant = 3;
    money.iin = 1;
    money.pgr = 99;
    money.army = pregen_army("guard", 2);
    auto money_again = pregen_round_trip(money);
    // A null result here would mean that the factory made another class from the saved tag.
    auto* bp = dynamic_cast<embpg_bpregen_s*>(money_again.get());
    ASSERT_NE(bp, nullptr);
    // The same pointer as before saving: the reloaded record refers to the template object itself
    // and not to a new one.
    EXPECT_EQ(bp->item, templates.find("money"));
    EXPECT_EQ(bp->amount, 250);
    EXPECT_EQ(bp->limited, 0u);
    EXPECT_EQ(bp->taken_label, u"taken_gold");
    EXPECT_EQ(bp->ffo_label, u"ffo_gold");
    EXPECT_EQ(bp->label, "chest");
    EXPECT_EQ(bp->variant, 3);
    ASSERT_NE(dynamic_cast<embpg_army_stack_s*>(bp->army.get()), nullptr);
    EXPECT_EQ(static_cast<embpg_army_stack_s*>(bp->army.get())->stacks.size(), 2u);
    storage_folder_c keys;
    money.save(keys);
    // The order counts as well as the names, because the keys are written one after another and a
    // changed order would change the bytes.
    EXPECT_EQ(Keys(keys), "sn ib lb lu iin pgr at army ch va par fla");

    embpg_biregen_s item;
    item.item = templates.find("sword");
    item.count = 2;
    // The cast to a reference throws if the class is wrong, which fails the test. The temporary
    // record lives to the end of the full expression, long enough for its count to be read.
    EXPECT_EQ(dynamic_cast<embpg_biregen_s&>(*pregen_round_trip(item)).count, 2);
    embpg_bsregen_s scroll;
    scroll.item = templates.find("fireball");
    scroll.count = 1;
    EXPECT_EQ(dynamic_cast<embpg_bsregen_s&>(*pregen_round_trip(scroll)).item, templates.find("fireball"));

    embpg_units_s units;
    units.units = {"peasant", "5", "archer", "2"};
    EXPECT_EQ(dynamic_cast<embpg_units_s&>(*pregen_round_trip(units)).units, units.units);
    embpg_empty_s empty;
    empty.label = "empty_chest";
    EXPECT_EQ(dynamic_cast<embpg_empty_s&>(*pregen_round_trip(empty)).label, "empty_chest");

    embpg_box_ondemand_s later;
    // The folder's own name is part of the data and has to come back along with its items.
    later.definition.set_name("41");
    later.definition.add(new servlib::storage_str_c("items", "gold"));
    later.definition.add(new servlib::storage_uint_c("uid", 41));
    later.difficulty = 1027;
    // Held in a variable, as the reference taken from it below is used over several lines.
    auto later_again = pregen_round_trip(later);
    auto& bo = dynamic_cast<embpg_box_ondemand_s&>(*later_again);
    EXPECT_EQ(bo.difficulty, 1027u);
    EXPECT_STREQ(bo.definition.name().c_str(), "41");
    EXPECT_STREQ(bo.definition.get_str("items").c_str(), "gold");

    // A container's choice holding a castle's record holding three shops.
    embpg_cpregen_s choice;
    choice.in = 2;
    auto castle = std::make_unique<embpg_castle_npc_common_s>();
    castle->army = pregen_army("keep", 1);
    for (int shop = 0; shop < 3; ++shop) {
        embpg_castle_npc_common_s::assortment_s assortment;
        // Shop number "shop" gets shop + 1 records with counts shop * 10 + k, so both sizes and
        // values differ between shops. Shop 2 has 20, 21 and 22.
        for (int k = 0; k <= shop; ++k) {
            auto record = std::make_unique<embpg_biregen_s>();
            record->item = templates.find("sword");
            record->count = shop * 10 + k;
            assortment.records.push_back(std::move(record));
        }
        assortment.units = {"u" + std::to_string(shop), std::to_string(shop)};
        castle->assortments.push_back(std::move(assortment));
    }
    // The choice now owns the castle record, and "castle" is null from here on.
    choice.nested = std::move(castle);
    auto choice_again = pregen_round_trip(choice);
    auto& cnt = dynamic_cast<embpg_cpregen_s&>(*choice_again);
    EXPECT_EQ(cnt.in, 2);
    auto& za = dynamic_cast<embpg_castle_npc_common_s&>(*cnt.nested);
    ASSERT_EQ(za.assortments.size(), 3u);
    for (int shop = 0; shop < 3; ++shop) {
        ASSERT_EQ(za.assortments[shop].records.size(), static_cast<std::size_t>(shop + 1));
        // The last record has k equal to the shop's number, so its count is shop * 10 + shop: 0,
        // 11 and 22.
        EXPECT_EQ(dynamic_cast<embpg_biregen_s&>(*za.assortments[shop].records.back()).count, shop * 11);
        EXPECT_EQ(za.assortments[shop].units[0], "u" + std::to_string(shop));
    }
    ASSERT_NE(za.army, nullptr);

    // An army with two chained armies: "next" inside "next"; the last has none.
    auto army = pregen_army("lead", 3);
    army->bonus.set_name("b1");
    army->bonus.add(new servlib::storage_int_c("attack", 2));
    army->next = pregen_army("second", 1);
    army->next->next = pregen_army("third", 2);
    std::vector<std::uint8_t> bytes;
    auto army_again = pregen_round_trip(*army, &bytes);
    auto& arm = dynamic_cast<embpg_army_stack_s&>(*army_again);
    // Nothing in this test sets a difficulty on the army, so the 7 comes from kPregenLoad.
    EXPECT_EQ(arm.difficulty, 7u) << "the load context's difficulty";
    EXPECT_STREQ(arm.bonus.name().c_str(), "b1");
    EXPECT_EQ(arm.bonus.get_int("attack", 0), 2);
    ASSERT_NE(arm.next, nullptr);
    ASSERT_NE(arm.next->next, nullptr);
    EXPECT_EQ(arm.next->next->formation, "third");
    EXPECT_EQ(arm.next->next->stacks[1].flags, 0x101u);
    EXPECT_EQ(arm.next->next->next, nullptr);
    // Reads the bytes once more as plain folders, to check the stored layout itself and not just
    // what the loader makes of it.
    std::unique_ptr<storage_folder_c> saved = FromBinary(bytes);
    const storage_folder_c* second = saved->find_folder("next");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->find_folder("next"), nullptr);
    // The end of the chain is stored by leaving the key out, not by an empty folder.
    EXPECT_EQ(second->find_folder("next")->find_item("next"), nullptr);
    EXPECT_EQ(Keys(*saved), "iin pgr sn fa stack bc bns bn next");
}

TEST_F(Pregen, LoadDefaultsAndUnknownTags) {
    itemdouble::PlainCounters templates({"money"});
    struct case_s {
        const char* tag;
        bool made;
    };
    // Tags must match exactly: "BP" is refused although "bp" is known, and so is an empty tag.
    const case_s tags[] = {{"bp", true}, {"bi", true}, {"arm", true}, {"xx", false}, {"BP", false}, {"", false}};
    for (const case_s& c : tags) {
        storage_folder_c folder;
        folder.add(new servlib::storage_str_c("sn", c.tag));
        EXPECT_EQ(pregen_c::create_from_storage(folder, kPregenLoad) != nullptr, c.made) << c.tag;
    }
    storage_folder_c bare;
    EXPECT_EQ(pregen_c::create_from_storage(bare, kPregenLoad), nullptr);
    storage_folder_c numeric;
    // A number under "sn" is not turned into text, so it is treated like a missing tag and gives
    // no record.
    numeric.add(new servlib::storage_int_c("sn", 1));
    EXPECT_EQ(pregen_c::create_from_storage(numeric, kPregenLoad), nullptr);

    // "bi" without "ko", "iin", "ch": count 0, iin 0 (not -1), variant -1;
    // "ib" naming no template: no item.
    storage_folder_c item;
    item.add(new servlib::storage_str_c("sn", "bi"));
    item.add(new servlib::storage_str_c("ib", "nothing"));
    item.add(new servlib::storage_int_c("army", 5));  // not a folder: as missing
    auto made = pregen_c::create_from_storage(item, kPregenLoad);
    auto& bi = dynamic_cast<embpg_biregen_s&>(*made);
    EXPECT_EQ(bi.count, 0);
    EXPECT_EQ(bi.iin, 0);
    EXPECT_EQ(bi.variant, -1);
    EXPECT_EQ(bi.item, nullptr);
    EXPECT_EQ(bi.army, nullptr);
    // Guards the difference between the two defaults: giving the constructor's -1 to a loaded
    // record would change what older folders without "iin" mean.
    EXPECT_EQ(embpg_biregen_s().iin, -1) << "made fresh, not loaded";

    // A castle record without "asso" reads one shop from its own folder.
    storage_folder_c castle;
    castle.add(new servlib::storage_str_c("sn", "za"));
    // One '/'-separated string becomes alternating names and counts, four entries for two troops.
    castle.add(new servlib::storage_str_c("units", "a/1/b/2"));
    auto keep = pregen_c::create_from_storage(castle, kPregenLoad);
    auto& za = dynamic_cast<embpg_castle_npc_common_s&>(*keep);
    ASSERT_EQ(za.assortments.size(), 1u);
    EXPECT_EQ(za.assortments[0].units, (std::vector<std::string>{"a", "1", "b", "2"}));

    // A container's choice without a record hands nothing over.
    embpg_cpregen_s choice;
    // With "nested" unset the call returns false, even though both pointers passed to it are null.
    EXPECT_FALSE(choice.flush_to_lu(nullptr, nullptr, 1));
}
