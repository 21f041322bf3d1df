/*
 * Checks how a box unit is made ready before its items are taken, and how the same unit keeps and
 * reports its map icon. The fixture builds a "chest" unit with an empty ".items" folder. The tests
 * fill that folder, run box_before_take or prepare_castle_boxes, and read the results back from
 * the entries, from the unit's variables and from its ".temp" folder. Item templates, the game UI
 * and the world port are replaced by doubles, reached through global state that the fixture resets
 * after each test.
 */
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BoxTemplates = itemdouble::Templates;

// A template of that kind whose change script multiplies count and limit,
// with or without a script of its own.
BoxTemplates::template_s boxed(const char* name, std::int32_t kind, std::int32_t count_factor,
                               std::int32_t limit_factor, bool script) {
    // Factors of 1 and 1 give a change script that hands back the stored values, which the tests
    // use for the case where nothing changed.
    BoxTemplates::template_s t;
    t.name = name;
    t.kind = kind;
    t.count_factor = count_factor;
    t.limit_factor = limit_factor;
    t.script = script;
    return t;
}

class IconUi final : public game_ui_port_c {
public:
    // Six names are known, so index 5 gives "tower" and an index of 6 or more gives null instead
    // of reading past the array.
    const char* map_icon_name(std::uint32_t index) const override {
        static const char* const kNames[] = {"none", "label", "town", "cave", "mine", "tower"};
        return index < 6 ? kNames[index] : nullptr;
    }
};

// The world's answers are plain fields, so a test steers the unit by setting client_icon or hide
// between two calls.
class IconWorld final : public logic_world_port_c {
public:
    std::int32_t client_map_icon(const client_c&) override { return client_icon; }
    bool hides_map_icon(const logic_unit_c&) override { return hide; }
    // Joins the unit's name and the extra text with a colon, so "chest" and "more" give
    // "chest:more". The name is widened one char at a time, which is right for ASCII names.
    std::u16string map_label_text(const logic_unit_c& unit, const std::u16string& extra) override {
        const std::string name = unit.name().c_str();
        return std::u16string(name.begin(), name.end()) + u":" + extra;
    }
    std::int32_t client_icon = -1;
    bool hide = false;
};

// Holds one box unit in its own registry. Tests reach the unit through the raw pointer, while the
// registry receives the unique_ptr.
class BoxPrep : public testing::Test {
protected:
    void SetUp() override {
        box = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "chest"));
        auto items = std::make_unique<logic_var_c>(servlib::storage_name_t(".items"), 0u);
        // Declared with the base type because set_item receives the pointer itself as an lvalue,
        // not a moved temporary.
        std::unique_ptr<servlib::storage_item_base_c> folder = std::make_unique<servlib::storage_folder_c>(".items");
        // The folder is set before the variable is moved into the box, since items is empty after
        // the move.
        items->set_item(box, folder);
        box->vars().add(std::move(items));
    }
    void TearDown() override {
        // The world double is a local of the test that installed it, so the port must not keep its
        // address for the next test.
        set_logic_world_port(nullptr);
        game_config().config_table().clear();
        SetGameUiExists(false);
        // The fixture does not make the core itself, so a test that never asked for one may arrive
        // here with a null pointer.
        if (g_core != nullptr) {
            g_core->ui.reset();
            ModuleCore_c::Destroy();
        }
    }
    // Adds an entry with a count and, unless it is 0, a limit. The returned pointer lets a test
    // give the entry further values.
    servlib::storage_folder_c* put(const char* name, std::int32_t count, std::int32_t limit) {
        auto* entry = new servlib::storage_folder_c(name);
        entry->put(new servlib::storage_int_c("count", count));
        if (limit != 0) entry->put(new servlib::storage_int_c("limit", limit));
        box->items_folder()->add(entry);
        return entry;
    }
    std::string var(const char* name) const {
        const logic_var_c* v = box->vars().find(name);
        return v != nullptr ? v->get_str_value().c_str() : "<none>";
    }
    // Gives the map icon record kept in the ".temp" folder, or null when the variable, its value
    // or the "bmd" folder is missing. The tests read null as "nothing was written".
    const servlib::storage_folder_c* bmd() const {
        const logic_var_c* temp = box->vars().find(".temp");
        return temp != nullptr && temp->value() != nullptr
                   ? static_cast<const servlib::storage_folder_c*>(temp->value())->find_folder("bmd")
                   : nullptr;
    }

    lu_storage_c registry;
    logic_unit_c* box = nullptr;
};

TEST_F(BoxPrep, ChangeScriptsDecideWhatTheBoxGives) {
    BoxTemplates templates({boxed("gold", item_kind_counter, 2, 1, false),
                            boxed("same", item_kind_counter, 1, 1, false),
                            boxed("cap", item_kind_counter, 1, 3, false),
                            boxed("plain", item_kind_object, 1, 1, false)});
    put("gold", 50, 0);
    servlib::storage_folder_c* same = put("same", 7, 0);
    same->put(new servlib::storage_int_c("updated", 99));  // from an earlier preparation
    put("cap", 0, 10);
    put("plain", 1, 0);
    box->box_before_take();
    // Four entries but three runs: the object entry "plain" has no change script run for it, the
    // counters do.
    EXPECT_EQ(templates.change_scripts_run, 3);
    const servlib::storage_folder_c* items = box->items_folder();
    // The changed amount goes to "updated": 50 * 2 = 100 for gold. For "same", 7 * 1 is the stored
    // count, so the old 99 is removed. For "cap" the count stays 0 and the limit becomes 10 * 3 =
    // 30, and that is the value written.
    EXPECT_EQ(items->get_folder("gold")->get_int("updated", -1), 100);
    EXPECT_EQ(items->get_folder("same")->find_item("updated"), nullptr);
    EXPECT_EQ(items->get_folder("cap")->get_int("updated", -1), 30);
    EXPECT_EQ(items->get_folder("plain")->find_item("updated"), nullptr);
    EXPECT_EQ(var("count"), "30");  // the last value written
    EXPECT_EQ(var("nobox"), "<none>");
}

// Change scripts that rewrite the box's items while the walk runs: the
// first removes its own entry and the next one and adds many more (the
// folder's storage moves); nothing read afterwards may be a stale entry.
class RewritingTemplates final : public BoxTemplates {
public:
    using BoxTemplates::BoxTemplates;
    // The base version runs first, so the call is counted and the factors are applied before the
    // folder changes under the walk.
    void run_onchest(const item_builder_c* item, logic_unit_c* unit, std::int32_t& count,
                     std::int32_t& limit) const override {
        BoxTemplates::run_onchest(item, unit, count, limit);
        if (std::string(name(item)) != "gold") return;
        servlib::storage_folder_c* items = unit->items_folder();
        items->remove_all("gold");
        items->remove_all("gems");
        // These names have no template, so the walk must pass over them. Their number forces the
        // folder to grow well beyond its three starting entries.
        for (int i = 0; i < 64; ++i) items->add(new servlib::storage_folder_c(("junk" + std::to_string(i)).c_str()));
    }
};

TEST_F(BoxPrep, ChangeScriptsMayRewriteTheItemsDuringTheWalk) {
    RewritingTemplates templates({boxed("gold", item_kind_counter, 2, 1, false),
                                  boxed("gems", item_kind_counter, 2, 1, false),
                                  boxed("silver", item_kind_counter, 3, 1, false)});
    put("gold", 50, 0);
    put("gems", 4, 0);
    put("silver", 7, 0);
    box->box_before_take();
    // Gold and silver make the two runs. Silver must still be found after the removals and the
    // growth, and gets 7 * 3 = 21.
    EXPECT_EQ(templates.change_scripts_run, 2);  // gems went before its turn
    const servlib::storage_folder_c* items = box->items_folder();
    EXPECT_EQ(items->find_folder("gold"), nullptr);
    EXPECT_EQ(items->find_folder("gems"), nullptr);
    EXPECT_EQ(items->get_folder("silver")->get_int("updated", -1), 21);
    EXPECT_NE(items->find_folder("junk63"), nullptr);
    EXPECT_EQ(items->find_folder("junk0")->find_item("updated"), nullptr);
    EXPECT_EQ(var("count"), "21");
    // The lock bit on ".items" must be clear again once the walk is over, even though a script
    // changed the folder meanwhile.
    EXPECT_EQ(box->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

// The script for "same" returns 50 for 50, so "count" keeps the 12 set beforehand. The object
// "book" has a script of its own, and that sets "nobox" to 1.
TEST_F(BoxPrep, StoredValuesBackLeaveCountAsItWas) {
    BoxTemplates templates({boxed("same", item_kind_counter, 1, 1, false), boxed("book", item_kind_object, 1, 1, true)});
    put("same", 50, 0);
    box->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("count"), 0u));
    box->vars().find("count")->set_str(box, "12");
    put("book", 1, 0);
    box->box_before_take();
    EXPECT_EQ(var("count"), "12");
    ASSERT_NE(box->vars().find("nobox"), nullptr);
    EXPECT_EQ(box->vars().find("nobox")->get_int(0), 1);
}

TEST_F(BoxPrep, AnEmbryoStaysAndTheItemsAreStillUpdated) {
    BoxTemplates templates({boxed("gold", item_kind_counter, 2, 1, false)});
    put("gold", 50, 0);
    // The temp folder is changed between lock_temp_folder and unlock_temp_folder, and is unlocked
    // before the box is prepared.
    servlib::storage_folder_c* temp = box->lock_temp_folder();
    temp->add(new servlib::storage_folder_c("embox"));
    temp->put(new servlib::storage_uint_c("embdiff", 2));
    box->unlock_temp_folder();
    zvtest::CaptureTracer log;
    box->box_before_take();
    // The second call starts again from the stored count of 50, so "updated" stays 100 and does
    // not become 200. The embryo must still be there, and the report must not be repeated.
    box->box_before_take();
    EXPECT_EQ(box->items_folder()->get_folder("gold")->get_int("updated", -1), 100);
    EXPECT_EQ(var("count"), "100");
    EXPECT_NE(static_cast<const servlib::storage_folder_c*>(box->vars().find(".temp")->value())->find_folder("embox"),
              nullptr);
    int reports = 0;
    // Adds 1 for a record whose function is box_before_take, so records from other functions do
    // not disturb the count.
    for (const zvtest::Captured& r : log.records) reports += r.function == u"box_before_take";
    EXPECT_EQ(reports, 1);
}

TEST_F(BoxPrep, ACastlesGoodsWaitForTheirEmbryos) {
    zvtest::CaptureTracer log;
    box->prepare_castle_boxes();  // nothing to make: no ".temp" at all
    servlib::storage_folder_c* temp = box->lock_temp_folder();
    temp->add(new servlib::storage_folder_c("embox"));
    box->unlock_temp_folder();
    // An "embox" folder alone is not enough: without "embdiff" the call returns quietly and logs
    // nothing.
    box->prepare_castle_boxes();  // no difficulty: nothing either
    EXPECT_TRUE(log.records.empty());
    temp = box->lock_temp_folder();
    temp->put(new servlib::storage_uint_c("embdiff", 1));
    box->unlock_temp_folder();
    box->prepare_castle_boxes();
    box->prepare_castle_boxes();
    // Two calls with both values present leave one record, and neither value is used up by them.
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].function, u"prepare_castle_boxes");
    const auto* kept = static_cast<const servlib::storage_folder_c*>(box->vars().find(".temp")->value());
    EXPECT_NE(kept->find_folder("embox"), nullptr);
    EXPECT_NE(kept->find_item("embdiff"), nullptr);
}

TEST_F(BoxPrep, MapIconRecords) {
    servlib::block_par_c* icons = game_config().config_table().add_block(u"mapicons");
    // Icons 1, 2 and 5 are listed in the config table. The cases below rely on 3 and 7 being
    // absent from it.
    for (const char16_t* n : {u"1", u"2", u"5"}) icons->add_par(n, u"x");
    box->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("mapicon"), 0u));
    logic_var_c* mapicon = box->vars().find("mapicon");
    struct case_s {
        std::int32_t icon;
        const char* l;
        std::int32_t stored;  // -1: nothing written
    };
    // A listed icon with a label is stored as 1, so 5 with "capital" gives 1. Icon 1 without a
    // label becomes 2, while 5 without one stays 5. The unlisted 3 and 7 write nothing, and a
    // label does not help 7.
    const case_s cases[] = {{5, "capital", 1}, {1, "", 2}, {5, "", 5}, {3, "", -1}, {7, "capital", -1}};
    for (const case_s& k : cases) {
        // Drops the record of the previous case, which could otherwise pass for this one's result.
        // In the first case ".temp" does not exist yet, hence the check.
        box->vars().find(".temp") != nullptr ? box->remove_temp_value("bmd") : void();
        mapicon->set_int(box, k.icon);
        box->set_map_icon(nullptr, u"hint", u"", k.l, "town");
        if (k.stored < 0) {
            EXPECT_EQ(bmd(), nullptr) << k.icon;
            continue;
        }
        ASSERT_NE(bmd(), nullptr) << k.icon;
        EXPECT_EQ(bmd()->get_uint("i", 0), static_cast<std::uint32_t>(k.stored)) << k.icon;
        EXPECT_EQ(bmd()->find_item("l") != nullptr, k.l[0] != 0);
        EXPECT_EQ(bmd()->find_item("e"), nullptr);  // empty: not written
        EXPECT_EQ(std::string(bmd()->get_str("p").c_str()), "town");
    }
    // Without its own number the map object's is used.
    box->vars().remove("mapicon");
    IconWorld world;
    set_logic_world_port(&world);
    world.client_icon = 2;
    // With "mapicon" removed, the number comes from the world port's client_map_icon, here 2,
    // which is also listed in the table.
    box->set_map_icon(reinterpret_cast<const client_c*>(&world), u"", u"extra", "", "");
    ASSERT_NE(bmd(), nullptr);
    EXPECT_EQ(bmd()->get_uint("i", 0), 2u);
}

// Follows a record from set_map_icon to map_icon_record, which turns the stored number into the
// UI's icon name: 5 becomes "tower".
TEST_F(BoxPrep, WhatTheBigMapShows) {
    ModuleCore_c::Instance()->ui = std::make_unique<IconUi>();
    SetGameUiExists(true);
    game_config().config_table().add_block(u"mapicons")->add_par(u"5", u"x");
    IconWorld world;
    set_logic_world_port(&world);
    EXPECT_EQ(box->map_icon_record(), nullptr);  // no record yet
    box->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("mapicon"), 0u));
    box->vars().find("mapicon")->set_int(box, 5);
    box->set_map_icon(nullptr, u"hint", u"more", "", "town");
    std::unique_ptr<map_icon_record_s> record = box->map_icon_record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->icon, "tower");
    EXPECT_EQ(record->h, u"hint");
    EXPECT_EQ(record->e, u"more");
    EXPECT_EQ(record->p, "town");
    EXPECT_EQ(record->l, "");
    // An empty hint: the label text made from the extra text, which is emptied.
    box->set_map_icon(nullptr, u"", u"more", "", "town");
    record = box->map_icon_record();
    ASSERT_NE(record, nullptr);
    // The extra text is already part of the label, so it is not handed out a second time in e.
    EXPECT_EQ(record->h, u"chest:more");
    EXPECT_EQ(record->e, u"");
    // Hidden by the world, or switched off.
    world.hide = true;
    // The stored record is still there. Hiding is decided when the record is asked for, so nothing
    // has to be rewritten.
    EXPECT_EQ(box->map_icon_record(), nullptr);
    world.hide = false;
    box->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("off"), 0u));
    box->vars().find("off")->set_int(box, 1);
    EXPECT_EQ(box->map_icon_record(), nullptr);
}

}  // namespace
