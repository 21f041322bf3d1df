// The combo box of the sample data's script: its style from
// "combo_styles.txt" in UTF-16 and in 8-bit text, where its rows go, the
// clicks that select, close or leave the list open, the opener, the
// selection text, and a missing opener or styles file.
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "tests/engine/gui/gui_sample_controls_fixture.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gui_combobox_test {

class ComboTest : public gui_test::SampleControlsTest {
protected:
    void SetUp() override {
        SampleControlsTest::SetUp();
        combo = dynamic_cast<gui_combobox_c*>(frame->find_object("maps"));
        ASSERT_NE(combo, nullptr);
    }
    // Three rows: a header, then two maps.
    void fill() {
        combo->add_item(u"Maps", nullptr, 0, true);
        combo->add_item(u"North", "north", 10, false);
        combo->add_item(u"South", "south", 20, false);
    }
    bool in_frame(FrameObject_c* o) const {
        for (FrameObject_c* p = frame->head(); p != nullptr; p = p->next())
            if (p == o) return true;
        return false;
    }
    // The rows' highlight rectangles.
    std::vector<std::vector<float>> highlights() const {
        std::vector<std::vector<float>> out;
        for (const auto& item : combo->items())
            out.push_back({item->highlight->x, item->highlight->y, item->highlight->w, item->highlight->h});
        return out;
    }
    // Rewrites "combo_styles.txt" as 8-bit text.
    void write_narrow_styles() {
        std::ifstream in(folder.root + "/combo_styles.txt", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string narrow;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) narrow.push_back(bytes[i]);
        folder.write("combo_styles.txt", narrow);
    }

    gui_combobox_c* combo = nullptr;
};

TEST_F(ComboTest, TheStyleReadsTheSameFromBothEncodings) {
    for (const bool narrow : {false, true}) {
        if (narrow) write_narrow_styles();
        gui_combobox_c c(0);
        c.set_size(200, 30);
        ASSERT_TRUE(c.set_style(u"default")) << narrow;
        EXPECT_EQ(std::vector<std::int32_t>({c.combo_list_type, c.list_offset_x, c.list_offset_y, c.list_item_width,
                                             c.list_item_height, c.list_item_offset_x, c.list_item_header_offset_x}),
                  std::vector<std::int32_t>({1, 4, 2, 200, 20, 6, 2}))
            << narrow;  // the row width cut to the control's
        EXPECT_EQ(c.list_item_label, u"row");
        EXPECT_EQ(c.list_items_highliter, "btn_ok.png");
        EXPECT_EQ(c.combo_flags(), gui_combobox_c::AUTOCLOSE);

        // A second style keeps what it does not name ("none" included) and
        // only adds flags.
        ASSERT_TRUE(c.set_style(u"split"));
        EXPECT_EQ(c.list_offset_x, 16);  // hexadecimal
        EXPECT_EQ(c.list_item_width, 200);
        EXPECT_EQ(c.list_items_highliter, "btn_ok.png");
        EXPECT_EQ(c.list_special_header_label, u"pick_one");
        EXPECT_EQ(c.list_items_splitter, "corner.png");
        EXPECT_EQ(c.list_items_splitter_clearance, 3);
        EXPECT_EQ(c.combo_flags(), gui_combobox_c::AUTOCLOSE | gui_combobox_c::SPECIAL_HEADER |
                                       gui_combobox_c::USE_SPLITTER);
        EXPECT_TRUE(c.set_style(u"no_such_style"));
        EXPECT_EQ(c.list_offset_x, 16);
    }
    std::filesystem::remove(folder.root + "/combo_styles.txt");
    gui_combobox_c c(0);
    EXPECT_FALSE(c.set_style(u"default"));
    EXPECT_EQ(c.list_item_height, 0);
}

TEST_F(ComboTest, RowsStackBelowTheControl) {
    // The script's box: (100, 50), 200 x 30, the style "default".
    EXPECT_EQ(combo->list_item_width, 200);
    fill();
    EXPECT_EQ(highlights(), (std::vector<std::vector<float>>{{104, 82, 192, 20}, {104, 102, 192, 20},
                                                             {104, 122, 192, 20}}));
    const gui_combo_item_s& north = *combo->items()[1];
    EXPECT_EQ(north.label, u"<label=row>North");
    EXPECT_EQ(combo->items()[0]->label, u"<label=head>Maps");
    EXPECT_EQ(north.text->x, 110.0f);  // the row's indent
    EXPECT_FLOAT_EQ(north.text->y, 102.0f + (20.0f - north.text->h) / 2.0f);
    EXPECT_EQ(combo->items()[0]->text->x, 106.0f);  // the header's indent
    EXPECT_EQ(north.highlight->alpha(), 0);  // hidden until the list opens

    // Splitters: the next row moves down by twice the clearance and the
    // splitter's height (the 3 x 3 corner).
    combo->set_style(u"split");
    combo->add_item(u"East", "east", 30, false);
    const gui_combo_item_s& east = *combo->items()[3];
    ASSERT_NE(east.splitter, nullptr);
    EXPECT_EQ(std::vector<float>({east.splitter->x, east.splitter->y, east.splitter->w}),
              std::vector<float>({116, 145, 168}));
    EXPECT_EQ(east.highlight->y, 142.0f + 3 + 3 + 3);
}

TEST_F(ComboTest, ClicksOnTheOpenList) {
    fill();
    combo->set_opener_name("maps_opener");
    combo->open_list();
    ASSERT_TRUE(combo->is_open());
    ASSERT_NE(combo->list_background(), nullptr);
    EXPECT_TRUE(in_frame(combo->list_background()));
    EXPECT_EQ(frame->top_object(), combo->items()[2]->text.get());  // the rows on top
    EXPECT_EQ(combo->list_background()->h, 122.0f - 80.0f + 20.0f + 2.0f);

    // The click that opened the list does not close it.
    pointer(600, 600);
    frame->update_hover();
    EXPECT_FALSE(combo->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_TRUE(combo->is_open());
    combo->update(0.0);  // the next draw

    // Over the opener: the opener's click.
    pointer(320, 60);
    frame->update_hover();
    EXPECT_FALSE(combo->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_TRUE(combo->is_open());

    // Hovering shows the row under the pointer only.
    pointer(200, 112);
    frame->update_hover();
    EXPECT_EQ(combo->items()[1]->highlight->alpha(), 255);
    EXPECT_EQ(combo->items()[2]->highlight->alpha(), 0);

    // A press on a row selects it, sends 18 and closes.
    frame->events.clear();
    frame->on_mouse_button(true, GUI_BUTTON_LEFT);
    EXPECT_EQ(reported("maps"), std::vector<int>{18});
    EXPECT_EQ(combo->selected(), 1);
    EXPECT_EQ(combo->selected_item()->id, "north");
    EXPECT_FALSE(combo->is_open());
    EXPECT_EQ(combo->list_background(), nullptr);
    EXPECT_FALSE(in_frame(combo->items()[1]->highlight.get()));
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    EXPECT_EQ(reported("maps"), std::vector<int>{18});  // closed: the release is not its

    // A release over a row of an open list sends 19.
    combo->open_list();
    combo->update(0.0);
    pointer(200, 132);
    frame->update_hover();
    frame->events.clear();
    EXPECT_TRUE(combo->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(reported("maps"), std::vector<int>{19});
    EXPECT_FALSE(combo->is_open());
    EXPECT_EQ(combo->selected(), 1);

    // A press on the header row counts as outside: autoclose closes.
    combo->open_list();
    combo->update(0.0);
    pointer(200, 92);
    frame->update_hover();
    frame->events.clear();
    EXPECT_TRUE(combo->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_FALSE(combo->is_open());
    EXPECT_TRUE(reported("maps").empty());
    EXPECT_EQ(combo->selected(), 1);
}

TEST_F(ComboTest, WithoutAutocloseTheListStaysOpen) {
    gui_combobox_c* c = new gui_combobox_c(0);
    c->set_owner_frame(frame.get());
    c->set_name("plain");
    c->set_position(500, 300);
    c->set_size(100, 20);
    frame->add_object(c, true);
    c->list_item_width = 100;
    c->list_item_height = 16;
    c->add_item(u"Only", "only", 1, false);
    c->open_list();
    c->update(0.0);
    pointer(10, 10);
    frame->update_hover();
    EXPECT_FALSE(c->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_TRUE(c->is_open());
    c->clear();
    EXPECT_FALSE(c->is_open());
    EXPECT_EQ(c->list_background(), nullptr);
    EXPECT_FALSE(c->mouse_button(true, GUI_BUTTON_LEFT));  // closed: nothing to take
}

TEST_F(ComboTest, SelectionAndClearing) {
    fill();
    combo->select_by_id("south");
    ASSERT_EQ(combo->selected(), 2);
    ASSERT_NE(combo->selection_text(), nullptr);
    EXPECT_EQ(combo->selection_text()->x, 104.0f);
    EXPECT_FLOAT_EQ(combo->selection_text()->y, 50.0f + (30.0f - combo->selection_text()->h) / 2.0f);
    EXPECT_EQ(combo->items()[2]->highlight->alpha(), 255);

    combo->select_by_data(99);  // no such row
    EXPECT_EQ(combo->selected(), 2);
    combo->select_by_data(10);
    EXPECT_EQ(combo->selected(), 1);
    EXPECT_EQ(combo->items()[2]->highlight->alpha(), 0);
    combo->select_by_id("nowhere");
    EXPECT_EQ(combo->selected(), 1);

    // Moving the box keeps the rows and the text where they are against it.
    combo->set_position(120, 60);
    EXPECT_EQ(combo->items()[0]->highlight->x, 124.0f);
    EXPECT_EQ(combo->items()[0]->highlight->y, 92.0f);
    EXPECT_EQ(combo->selection_text()->x, 124.0f);

    combo->select(-1);
    EXPECT_EQ(combo->selection_text(), nullptr);
    EXPECT_EQ(combo->selected_item(), nullptr);

    combo->select(2);
    combo->open_list();
    combo->clear();
    EXPECT_EQ(combo->selected(), -1);
    EXPECT_TRUE(combo->items().empty());
    EXPECT_FALSE(combo->is_open());
    EXPECT_EQ(frame->top_object(), frame->find_object("skill"));  // no row picture left on top
    for (FrameObject_c* o = frame->head(); o != nullptr; o = o->next())
        EXPECT_EQ(dynamic_cast<gui_resizing_picture_c*>(o), nullptr);  // the panel left with its deletion
}

TEST_F(ComboTest, AMissingOpenerIsFatal) {
    fill();
    combo->set_opener_name("no_such_opener_with_a_name_longer_than_thirty_one");
    EXPECT_STREQ(combo->opener_name(), "no_such_opener_with_a_name_long");
    combo->open_list();
    combo->update(0.0);
    pointer(700, 700);
    fataltest::expect_fatal("opener", [&] { combo->mouse_button(true, GUI_BUTTON_LEFT); },
                            "Frame object [no_such_opener_with_a_name_long] not found");
}

}  // namespace gui_combobox_test
