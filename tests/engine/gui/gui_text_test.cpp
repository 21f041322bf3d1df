// The text control and button labels: margins from "gui_object_text",
// labels resolved from the English and Russian label files when no
// language table is installed, labels centred on their button (the pressed
// one a unit lower and to the right), redraws and the reuse of the font
// texture.
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/text/servlang.h"
#include "engine/gui/gui_font_file.h"
#include "tests/engine/gui/gui_fixed_font.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace gui_text_test {

class GuiTextTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    }
    void TearDown() override {
        delete gui_module_c::instance();
        gui_current_frame() = nullptr;
        GuiInputTest::TearDown();
    }
    gui_module_c& start(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, text] : files) folder.write(name, text);
        EXPECT_TRUE(folder.start_files());
        gui_module_c* m = gui_module_c::get();
        EXPECT_TRUE(m->Initialize());
        return *m;
    }
    static FrameObject_c* find(const Frame_c& f, const char* name) {
        for (FrameObject_c* o = f.head(); o != nullptr; o = o->next())
            if (std::string(o->name()) == name) return o;
        return nullptr;
    }

    testing_support::LogCapture log;
    gui_test::RegistryFolder folder;
};

TEST_F(GuiTextTest, ScriptLabelsComeFromBothLabelFilesAndAreCentred) {
    const std::string script = "gui_begin 1024 768\n"
                               "gui_object_begin simple_text\n"
                               "gui_object_name caption\n"
                               "gui_object_position 0 0 200 50\n"
                               "gui_object_text file caption_label 0.1 0.9 0.2 0.8\n"
                               "gui_object_end\n"
                               "gui_object_begin button\n"
                               "gui_object_name ok\n"
                               "gui_object_position 100 50 220 90\n"
                               "gui_object_button_normal btn_n.png f ok_label 0 0 0 0 0 0\n"
                               "gui_object_button_pressed btn_p.png f ru_label 0 0 0 0 0 0\n"
                               "gui_object_button_disabled btn_d.png f no_such_label 0 0 0 0 0 0\n"
                               "gui_object_end\n"
                               "gui_end\n";
    gui_module_c& m = start({{"dlg.txt", script},
                             {"eng_common.lng", "ok_label=OK\ncaption_label=Caption\n"},
                             {"rus_common.lng", "ru_label=Yes\n"},
                             {"ger_common.lng", "ok_label=Gut\n"}});
    gui_frame_c frame("dlg.txt", false);
    EXPECT_FALSE(m.has_language_table());  // the table served the calls only

    auto* caption = dynamic_cast<gui_text_c*>(find(frame, "caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), u"Caption");
    ASSERT_NE(caption->font_texture(), nullptr);
    const std::int32_t* r = caption->font_texture()->rect;
    EXPECT_EQ((std::vector<std::int32_t>{r[0], r[1], r[2], r[3]}), (std::vector<std::int32_t>{20, 10, 180, 40}));

    auto* b = dynamic_cast<gui_button_c*>(find(frame, "ok"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->label(0).text(), u"OK");
    EXPECT_EQ(b->label(2).text(), u"Yes");
    EXPECT_EQ(b->label(3).text(), u"");
    EXPECT_STREQ(b->label(0).name(), "ok");
    for (std::int32_t state : {0, 2}) {
        const gui_text_c& l = b->label(state);
        ASSERT_GT(l.text_width(), 0);
        ASSERT_GT(l.text_height(), 0);
        const float d = state == 2 ? 1.0f : 0.0f;
        EXPECT_FLOAT_EQ(l.x, (120.0f - static_cast<float>(l.text_width())) * 0.5f + 100.0f + d) << state;
        EXPECT_FLOAT_EQ(l.y, (40.0f - static_cast<float>(l.text_height())) * 0.5f + 50.0f + d) << state;
    }

    // Moving the button keeps each label's offset from its picture.
    const float lx = b->label(2).x, ly = b->label(2).y;
    b->set_position(110.0f, 70.0f);
    EXPECT_FLOAT_EQ(b->label(2).x, lx + 10.0f);
    EXPECT_FLOAT_EQ(b->label(2).y, ly + 20.0f);
    // Refreshing centres again, the pressed label one unit off.
    b->refresh();
    EXPECT_FLOAT_EQ(b->label(0).x, (120.0f - static_cast<float>(b->label(0).text_width())) * 0.5f + 110.0f);
    EXPECT_FLOAT_EQ(b->label(2).y, (40.0f - static_cast<float>(b->label(2).text_height())) * 0.5f + 71.0f);
}

TEST_F(GuiTextTest, RedrawsAndTextureReuse) {
    start({});
    gui_text_c t;
    t.set_size(100.0f, 20.0f);
    const std::u16string hello = u"Hello";
    t.set_text(hello);
    t.set_text(hello);
    EXPECT_EQ(t.redraws(), 2);  // the same text draws again
    t.clear_text();
    EXPECT_EQ(t.redraws(), 3);
    t.clear_text();
    EXPECT_EQ(t.redraws(), 3);  // already empty: nothing to draw

    gui_font_texture_c* first = t.font_texture();
    ASSERT_NE(first, nullptr);
    t.set_size(120.0f, 30.0f);  // still 128 x 32 texels
    t.set_text(hello);
    EXPECT_EQ(t.font_texture(), first);
    t.set_size(200.0f, 30.0f);  // 256 wide: a new texture
    t.set_text(hello);
    EXPECT_NE(t.font_texture(), first);
    EXPECT_NE(t.gui_flags & GUI_FRIGID, 0u);
}

TEST_F(GuiTextTest, LabelsTheTableLacksClearTheText) {
    gui_module_c& m = start({});
    servlib::servlang_c table;
    table.set_label(nullptr, u"known", servlib::lang_str_t(u"Known"));
    m.set_language_table(&table);
    gui_text_c t;
    t.set_size(100.0f, 20.0f);
    t.set_label(u"known");
    EXPECT_EQ(t.text(), u"Known");
    EXPECT_EQ(t.label(), u"known");
    t.set_label(u"unknown");
    EXPECT_EQ(t.text(), u"");
    EXPECT_TRUE(m.has_language_table());  // the installed table stays
    m.set_language_table(nullptr);
}

}  // namespace gui_text_test

namespace gui_text_test {

// UTF-16LE with its mark, as the label files are written.
std::string utf16_file(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST_F(GuiTextTest, RedrawsWithoutATableResolveLabelsFromEveryLabelFileForThatDrawOnly) {
    gui_module_c& m = start({{"common.lng", utf16_file(u"greet=Gr\u00fc\u00dfe\r\n")},
                             {"templates.lng", utf16_file(u"tpl=T\r\n")},
                             {"menu.lng", utf16_file(u"other=\u0416\r\n")},
                             {"notes.lngx", utf16_file(u"greet=wrong\r\n")}});
    gui_text_c t;
    t.set_size(200.0f, 30.0f);
    const std::uint32_t built = gui_text_c::fallback_tables_built;
    const struct {
        std::u16string text;
        std::u16string shown;
    } cases[] = {{u"<label=greet>", u"Gr\u00fc\u00dfe"}, {u"<label=other>!", u"\u0416!"}, {u"plain", u"plain"}};
    for (const auto& c : cases) {
        t.set_text(c.text);
        std::u16string plain;
        t.font_texture()->get_plain_text(plain);
        EXPECT_EQ(plain, c.shown);
        EXPECT_FALSE(m.has_language_table());
    }
    EXPECT_EQ(gui_text_c::fallback_tables_built, built + 3);  // one table per draw

    // With a table installed, draws build none.
    servlib::servlang_c table;
    table.set_label(nullptr, u"greet", servlib::lang_str_t(u"Hello"));
    m.set_language_table(&table);
    t.set_text(u"<label=greet>");
    std::u16string plain;
    t.font_texture()->get_plain_text(plain);
    EXPECT_EQ(plain, u"Hello");
    EXPECT_EQ(gui_text_c::fallback_tables_built, built + 3);
    m.set_language_table(nullptr);
}

}  // namespace gui_text_test

namespace gui_text_test {

// A face whose characters are half an em wide and whose cell is the height
// asked for: the label "ABCDEF" at a cell height of 20 renders 60 x 20, so
// the centring is checked to the unit.
TEST_F(GuiTextTest, AFixedMetricFaceCentresTheLabelsToTheUnit) {
    const std::string font = gui_test::make_fixed_metric_font();
    EXPECT_EQ(gui_font_family_name(reinterpret_cast<const std::uint8_t*>(font.data()), font.size()), "Fixed Metric");
    const std::string script = "gui_begin 1024 768\n"
                               "gui_object_begin button\n"
                               "gui_object_name ok\n"
                               "gui_object_position 100 50 220 90\n"
                               "gui_object_button_normal btn_n.png f six_label 0 0 0 0 0 0\n"
                               "gui_object_button_pressed btn_p.png f six_label 0 0 0 0 0 0\n"
                               "gui_object_button_disabled btn_d.png f one_label 0 0 0 0 0 0\n"
                               "gui_object_end\n"
                               "gui_end\n";
    gui_module_c& m = start({{"dlg.txt", script},
                             {"fixed.ttf", font},
                             {"fonts.cfg", "Fonts {\nfixed=fixed.ttf\nmain {\ndefault=fixed,20,0,0,0,0\n}\n}\n"},
                             {"eng_fixed.lng", "six_label=ABCDEF\none_label=W\n"}});
    m.load_fonts();
    ASSERT_EQ(m.fonts().size(), 1u);
    gui_frame_c frame("dlg.txt", false);
    auto* b = dynamic_cast<gui_button_c*>(find(frame, "ok"));
    ASSERT_NE(b, nullptr);
    struct case_s {
        std::int32_t state;
        std::int32_t w, h;
        float x, y;
    };
    auto check = [&](std::initializer_list<case_s> cases, const char* when) {
        for (const case_s& c : cases) {
            const gui_text_c& l = b->label(c.state);
            EXPECT_EQ(l.text_width(), c.w) << when << c.state;
            EXPECT_EQ(l.text_height(), c.h) << when << c.state;
            EXPECT_FLOAT_EQ(l.x, c.x) << when << c.state;
            EXPECT_FLOAT_EQ(l.y, c.y) << when << c.state;
        }
    };
    // The script's labels keep the default margins: the text starts one unit
    // in (1.2 of the 120 rounded), and the rendered width counts that unit.
    check({{gui_button_c::STATE_PRESSED, 61, 20, 130.5f, 61.0f},
           {gui_button_c::STATE_NORMAL, 61, 20, 129.5f, 60.0f},
           {gui_button_c::STATE_DISABLED, 11, 20, 154.5f, 60.0f}},
          "script ");
    // Without margins the labels render 60 x 20 (10 x 20 for one letter);
    // a refresh draws and centres them again, the pressed one a unit off.
    for (std::int32_t s = 0; s < 4; ++s) b->label(s).set_margins(0.0f, 1.0f, 0.0f, 1.0f);
    b->refresh();
    check({{gui_button_c::STATE_PRESSED, 60, 20, 131.0f, 61.0f},
           {gui_button_c::STATE_NORMAL, 60, 20, 130.0f, 60.0f},
           {gui_button_c::STATE_DISABLED, 10, 20, 155.0f, 60.0f}},
          "no margins ");
}

}  // namespace gui_text_test
