// Minimap marks of map objects: the class texts and the control near the hero.
#include <gtest/gtest.h>

#include "game/atoms/minimap_mark.h"
#include "tests/game/atoms/map_object_fixture.h"

namespace {

using namespace mapobj_test;

// Atoms here stand in no location: a test places them by hand and passes them to update_mark
// itself, so only the mark's own logic decides what reaches the map log.
class MinimapMarkTest : public MapObjectTest {
protected:
    // The position is written straight into the translation cells of the matrix, 12 for x and 14
    // for z. The definition is held by pointer and has to outlive the atom.
    std::unique_ptr<worldtest::test_atom_c> make_atom(float x, float z, servlib::storage_folder_c& definition) {
        atom_create_params_s params;
        params.definition = &definition;
        auto atom = std::make_unique<worldtest::test_atom_c>(params, 3);
        atom->matrix[12] = x;
        atom->matrix[14] = z;
        return atom;
    }
    servlib::storage_folder_c plain{"thing"};
};

TEST_F(MinimapMarkTest, ClassTexts) {
    struct case_s {
        const char* kind;
        const char* size;
        float item_setting;
        std::uint32_t want_kind;
        std::uint32_t want_size;
    };
    // The item setting switches ITEM marks off below 0.5: 0.49 gives MINIMAP_OFF for both fields,
    // 0.5 keeps the mark. Unknown texts fall back to neutral and default size, while one empty
    // text leaves both fields alone.
    const case_s cases[] = {
        {"ENEMY", "SMALL", 1.0f, MINIMAP_KIND_ENEMY, MINIMAP_SIZE_SMALL},
        {"FRIEND", "MEDIUM", 1.0f, MINIMAP_KIND_FRIEND, MINIMAP_SIZE_MEDIUM},
        {"ITEM", "ITEM", 0.0f, MINIMAP_OFF, MINIMAP_OFF},
        {"ITEM", "SMALL", 0.49f, MINIMAP_OFF, MINIMAP_OFF},
        {"ITEM", "SMALL", 1.0f, MINIMAP_KIND_ITEM, MINIMAP_SIZE_SMALL},
        {"ITEM", "ITEM", 0.5f, MINIMAP_KIND_ITEM, MINIMAP_SIZE_ITEM},
        {"OFF", "OFF", 1.0f, MINIMAP_OFF, MINIMAP_OFF},
        {"X", "Y", 1.0f, MINIMAP_KIND_NEUTRAL, MINIMAP_SIZE_DEFAULT},
        {"enemy", "small", 1.0f, MINIMAP_KIND_NEUTRAL, MINIMAP_SIZE_DEFAULT},  // matched exactly
        {"", "SMALL", 1.0f, 9, 9},                                             // unchanged
        {"ENEMY", "", 1.0f, 9, 9},
    };
    for (const case_s& c : cases) {
        ui->item_marks = c.item_setting;
        // 9 is the start value of both fields, so the rows with an empty text can tell "not
        // written" from a written default.
        minimapized_c mark(9, 9);
        mark.set_mark_class(c.kind, c.size);
        EXPECT_EQ(mark.mark_kind, c.want_kind) << c.kind << "/" << c.size << " at " << c.item_setting;
        EXPECT_EQ(mark.mark_size, c.want_size) << c.kind << "/" << c.size << " at " << c.item_setting;
    }
    // Without a game UI the item setting is not consulted: marks stay on.
    SetGameUiExists(false);
    // With a UI present, 0 would turn this ITEM mark off, so the kind that comes back shows the
    // setting was not read.
    ui->item_marks = 0.0f;
    minimapized_c mark(9, 9);
    mark.set_mark_class("ITEM", "ITEM");
    EXPECT_EQ(mark.mark_kind, MINIMAP_KIND_ITEM);
}

TEST_F(MinimapMarkTest, OneControlWithinTheRadarRefreshedOutsideAndDeletedWithTheMark) {
    servlib::storage_folder_c* main = nullptr;
    auto hero_definition = worldtest::make_definition("hero", "hero", &main);
    main->add(new servlib::storage_float_c("radar_radius", 10.0f));
    auto hero = make_atom(0.0f, 0.0f, *hero_definition);
    // 36 + 64 = 100, the square of the hero's radius of 10, so a control at this spot shows that
    // the border counts as inside.
    auto army = make_atom(6.0f, 8.0f, plain);  // exactly 10 away
    // The constructor takes size, then kind; set_mark_class takes them the other way round.
    auto mark = std::make_unique<minimapized_c>(MINIMAP_SIZE_MEDIUM, MINIMAP_KIND_ENEMY);

    mark->update_mark(*army);  // no hero atom
    EXPECT_TRUE(ui->map.log.empty());
    core->hero_atom = static_cast<atom_c*>(hero.get());
    mark->update_mark(*army);
    mark->update_mark(*army);
    ASSERT_EQ(ui->map.log, std::vector<std::string>{"create"});
    auto* control = static_cast<mark_control_c*>(mark->mark_control());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->size, MINIMAP_SIZE_MEDIUM);
    EXPECT_EQ(control->kind, MINIMAP_KIND_ENEMY);
    EXPECT_EQ(control->refreshes, 0);
    // The distance is now about 10.008. The control is refreshed but kept, as the log still holds
    // its single "create" until the mark goes.
    army->matrix[14] = 8.01f;  // just outside
    mark->update_mark(*army);
    EXPECT_EQ(control->refreshes, 1);
    mark->set_mark_class("FRIEND", "SMALL");  // a change refreshes too
    EXPECT_EQ(control->refreshes, 2);
    EXPECT_EQ(control->kind, MINIMAP_KIND_FRIEND);
    mark->set_mark_class("FRIEND", "SMALL");  // no change
    EXPECT_EQ(control->refreshes, 2);
    mark.reset();
    EXPECT_EQ(ui->map.log, (std::vector<std::string>{"create", "destroy"}));
    // hero_atom is a plain pointer to an atom this test owns, so it is cleared before that atom is
    // destroyed at the end of the scope.
    core->hero_atom = nullptr;
}

TEST_F(MinimapMarkTest, NoControlWhenOffWithoutFormOrAfterTheScreenDeletedIt) {
    auto hero = make_atom(0.0f, 0.0f, plain);  // no radar_radius: 16
    auto army = make_atom(0.0f, 15.0f, plain);
    core->hero_atom = static_cast<atom_c*>(hero.get());
    // Only the size is off here; the kind is a normal one, so MINIMAP_OFF in one field is enough
    // to keep the control away.
    minimapized_c off(MINIMAP_OFF, MINIMAP_KIND_ENEMY);
    off.update_mark(*army);
    ui->form = game_ui_port_c::current_form_e::none;
    minimapized_c mark(MINIMAP_SIZE_DEFAULT, MINIMAP_KIND_NEUTRAL);
    mark.update_mark(*army);
    EXPECT_TRUE(ui->map.log.empty());
    ui->form = game_ui_port_c::current_form_e::map;
    // The same mark that got nothing without a form is tried again and now gets its control.
    mark.update_mark(*army);
    ASSERT_EQ(ui->map.log.size(), 1u);
    // The screen deletes its controls (it closes): the mark holds none and
    // makes a new one next time.
    delete static_cast<mark_control_c*>(mark.mark_control());
    EXPECT_EQ(mark.mark_control(), nullptr);
    mark.update_mark(*army);
    // One entry for each creation: deleting the control directly adds no "destroy" to the log.
    EXPECT_EQ(ui->map.log.size(), 2u);
    ui->form = game_ui_port_c::current_form_e::other;
    // A fresh mark is needed, since the earlier one already holds a control and would not have to
    // ask the form for one.
    minimapized_c third(MINIMAP_SIZE_DEFAULT, MINIMAP_KIND_NEUTRAL);
    expect_fatal("a mark over another form", [&] { third.update_mark(*army); });
    core->hero_atom = nullptr;
}

}  // namespace
