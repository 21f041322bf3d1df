// Frame description scripts run through "exec" from a temporary folder: the
// object order, every property command's effect (colours modulo 256, blend
// codes from 0, positions with negative sizes, clamped adjust fractions),
// kinds' commands on other kinds, templates, stranded objects, unknown kinds,
// self-inserting templates and the tooltip table from a CSV file.
#include "tests/engine/qvt/frames/frames_test_support.h"

#include <cstring>
#include <filesystem>

namespace frame_script_test {

using frames_test::FramesTest;

// Walks the links from head() toward the tail and copies the names, so the result stays valid
// after the frame is destroyed.
std::vector<std::string> names_head_first(const Frame_c& f) {
    std::vector<std::string> out;
    for (FrameObject_c* o = f.head(); o != nullptr; o = o->next()) out.emplace_back(o->name());
    return out;
}

// The list is a function-local static because keep_warning is a plain function pointer and cannot
// carry a fixture object. It outlives a single test, so SetUp has to empty it.
std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
}
void keep_warning(const char* text) { warnings().emplace_back(text); }

class FrameScriptTest : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        warnings().clear();
        WarningCallbacks().Add(&keep_warning);
    }
    // Undoes SetUp in reverse order: the callback is removed by the same address that was added,
    // then the base fixture is torn down.
    void TearDown() override {
        WarningCallbacks().Remove(&keep_warning);
        FramesTest::TearDown();
    }
};

TEST_F(FrameScriptTest, ObjectsDescribedInOrderEndInReverseOrder) {
    write("screen_main.txt",
          "frame_begin\n"
          "frame_object_begin zone\nframe_object_name A\nframe_object_end\n"
          "frame_object_begin picture\nframe_object_name B\nframe_object_end\n"
          "frame_object_begin filled_rect\nframe_object_name "
          "a_name_of_forty_characters_0123456789xyz\nframe_object_end\n"
          "frame_end\n");
    start();
    // In this file, scripts opened with true carry their own frame_begin, while those opened with
    // false start straight with their objects.
    Frame_c f("screen_main.txt", true);
    EXPECT_STREQ(f.name(), "screen_main");
    // Each finished object goes in at the head, so the last one described leads the list. The
    // forty-character name is kept to its first 31 characters: 27 up to the last underscore, then
    // 0123.
    EXPECT_EQ(names_head_first(f),
              (std::vector<std::string>{"a_name_of_forty_characters_0123", "B", "A"}));  // C (cut), B, A
    EXPECT_EQ(f.head()->kind(), FRAME_KIND_FILLED_RECT);
    EXPECT_EQ(f.tail()->kind(), FRAME_KIND_ZONE);
    // Once the constructor returns, no frame is left marked as being built, and the new frame has
    // put itself at the front of the frame list.
    EXPECT_EQ(current_building_frame(), nullptr);
    EXPECT_EQ(first_frame(), &f);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(FrameScriptTest, PropertyCommandsSetWhatTheyName) {
    // Property commands act on the object begun last and not yet ended, so their place between
    // begin and end decides which object they change. The closing frame_end is accepted here
    // although the script has no frame_begin.
    write("props.txt",
          "frame_object_begin picture\nframe_object_name red\n"
          "frame_object_color 300 0 0 255\n"
          "frame_object_blend 0 4 5\n"
          "frame_object_position 0.1 0.2 0.4 0.3\n"
          "frame_object_picture_adjust 0 1.5 -1 0.5 0\n"
          "frame_object_picture_angle 1.5 0\n"
          "frame_object_flags 24\n"
          "frame_object_editorflags 13\n"
          "frame_object_time_activation 0.25\n"
          "frame_object_time_deactivation 3\n"
          "frame_object_picture_tile 2 2 0 0\n"  // a tiled picture's command: no effect here
          "frame_object_end\n"
          "frame_object_begin zone\nframe_object_name back\n"
          "frame_object_color 255 128 0 200\n"
          "frame_object_blend 1 1 1\n"
          "frame_object_position 0.5 0.5 0.25 0.25\n"
          "frame_object_picture_adjust 0.5 0.5 0.5 0.5 0\n"  // not a picture: no effect
          "frame_object_end\n"
          "frame_object_begin slider\nframe_object_name s\n"
          "frame_object_slider_limits 10 20 1 0.1\nframe_object_slider_btn 0.05 0.1\n"
          "frame_object_end\n"
          "frame_object_begin multi_picture\nframe_object_name m\n"
          "frame_object_picture_add_texcoords 0 0 0.5 0.5 tex_a first\n"
          "frame_object_picture_add_texcoords 0.5 0 1 0.5 tex_b second\n"
          "frame_object_picture_set_texcoords 1\n"
          "frame_object_end\n"
          "frame_end\n");
    start();
    Frame_c f("props.txt", false);
    // The cast also checks the kind: an object made as something else gives null, and the
    // assertion stops the test before the pointer is used.
    auto* red = dynamic_cast<FramePicture_c*>(f.find_object("red", false));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ((red->colour() >> 16) & 0xFFu, 44u);  // 300 modulo 256
    EXPECT_EQ(red->alpha(), 255);
    // The three script values are operation, source and destination, each stored one higher than
    // written: 0 4 5 becomes 1, 5 and 6.
    EXPECT_EQ(red->blend_operation(), 1);
    EXPECT_EQ(red->source_blend(), 5);
    EXPECT_EQ(red->destination_blend(), 6);
    // The position command takes two corners, not a corner and a size. From 0.1 0.2 0.4 0.3 the
    // width is 0.4 - 0.1 = 0.3 and the height is 0.3 - 0.2 = 0.1.
    EXPECT_FLOAT_EQ(red->x, 0.1f);
    EXPECT_FLOAT_EQ(red->y, 0.2f);
    EXPECT_FLOAT_EQ(red->w, 0.3f);
    EXPECT_FLOAT_EQ(red->h, 0.1f);
    // Each of the first four values is clamped to 0..1 on its own: 1.5 becomes 1 and -1 becomes 0,
    // while 0 and 0.5 pass unchanged.
    EXPECT_EQ(std::vector<float>(red->adjust(), red->adjust() + 4), (std::vector<float>{0.0f, 1.0f, 0.0f, 0.5f}));
    EXPECT_FLOAT_EQ(red->angle(), 1.5f);
    EXPECT_FALSE(red->fit());
    EXPECT_EQ(red->flags(), 24u);
    EXPECT_EQ(red->editor_flags, 13u);
    // 13 is 8 + 4 + 1, so bit 4 is set and the object counts as not visible.
    EXPECT_FALSE(red->is_visible());  // editor flag 4
    EXPECT_FLOAT_EQ(red->activation_time(), 0.25f);
    EXPECT_FLOAT_EQ(red->deactivation_time(), 3.0f);

    FrameObject_c* back = f.find_object("back", false);
    ASSERT_NE(back, nullptr);
    // The script gives red, green, blue, alpha, but the stored word has alpha on top: 200 is C8,
    // 255 is FF, 128 is 80 and 0 is 00.
    EXPECT_EQ(back->colour(), 0xC8FF8000u);
    EXPECT_EQ(back->alpha(), 200);
    EXPECT_EQ(back->blend_op, 2);
    EXPECT_FLOAT_EQ(back->w, -0.25f);  // x1 below x0 keeps its negative width
    EXPECT_FLOAT_EQ(back->h, -0.25f);

    auto* s = dynamic_cast<FrameSlider_c*>(f.find_object("s", false));
    ASSERT_NE(s, nullptr);
    // The slider's limits are 10 and 20, and set_value clamps to them instead of refusing: 100 is
    // held at 20 and -3 at 10.
    s->set_value(100.0f);
    EXPECT_FLOAT_EQ(s->value(), 20.0f);
    s->set_value(-3.0f);
    EXPECT_FLOAT_EQ(s->value(), 10.0f);

    auto* m = dynamic_cast<FrameMultiPicture_c*>(f.find_object("m", false));
    ASSERT_NE(m, nullptr);
    // Sets are numbered from 0 in the order they were added, so set_texcoords 1 picks the second
    // one. Texture name and coordinates both follow the current set; 0.5 is the first coordinate
    // given for tex_b.
    EXPECT_EQ(m->set_count(), 2);
    EXPECT_EQ(m->current_set(), 1);
    EXPECT_STREQ(m->texture_name(), "tex_b");
    EXPECT_FLOAT_EQ(m->texcoords()[0], 0.5f);
    m->select_set_by_name("first");
    EXPECT_STREQ(m->texture_name(), "tex_a");
    m->select_set(7);  // outside: ignored
    EXPECT_EQ(m->current_set(), 0);
}

TEST_F(FrameScriptTest, ATemplateGivesItsObjectAndRemembersItsFile) {
    // The longest name a data file can have, and the template name's field.
    const std::string long_name = "template_" + std::string(50, 'x') + ".txt";
    ASSERT_EQ(long_name.size(), 63u);
    // The template closes its object with frame_template_end, not frame_object_end. The object
    // therefore stays open for the inserting script, which can go on changing it.
    write(long_name, "frame_begin\nframe_object_begin zone\nframe_object_name inner\nframe_object_color 1 2 3 4\n"
                     "frame_template_end\nframe_end\n");
    write("empty_template.txt", "frame_begin\nframe_end\n");
    // The outer script renames and places the template's object before ending it. The empty
    // template hands over no object, so the name and end commands after it have nothing to act on
    // and "nothing" never appears in the frame.
    write("outer.txt", "frame_begin\nframe_template_insert " + long_name +
                           "\nframe_object_name from_template\nframe_object_position 0.5 0.5 0.75 0.625\n"
                           "frame_object_end\n"
                           "frame_template_insert empty_template.txt\nframe_object_name nothing\nframe_object_end\n"
                           "frame_object_begin zone\nframe_object_name plain\nframe_object_end\nframe_end\n");
    start();
    Frame_c f("outer.txt", true);
    EXPECT_EQ(names_head_first(f), (std::vector<std::string>{"plain", "from_template"}));
    FrameObject_c* t = f.find_object("from_template", true);
    EXPECT_TRUE(t->from_template());
    EXPECT_EQ(std::strlen(t->template_name()), 63u);
    EXPECT_EQ(std::string(t->template_name()), long_name);
    FrameObject_c cut;
    // The name given here has 63 + 5 = 68 characters; set_template keeps the first 63 and drops
    // the rest.
    cut.set_template((long_name + "_more").c_str());
    EXPECT_EQ(std::string(cut.template_name()), long_name);
    // Both sources show in the one object: alpha 4 was set inside the template, and the width 0.75
    // - 0.5 = 0.25 by the outer script afterwards.
    EXPECT_EQ(t->alpha(), 4);
    EXPECT_FLOAT_EQ(t->w, 0.25f);
    EXPECT_FALSE(f.find_object("plain", true)->from_template());
    EXPECT_EQ(first_frame(), &f);  // the template frames came and went
    EXPECT_EQ(first_frame()->next_frame(), nullptr);
}

TEST_F(FrameScriptTest, StrandedObjectsAreDroppedWithAWarningNamingTheScript) {
    // "first" is still open when the next object begins, and "open" is still open when the script
    // ends. These are two separate ways to strand an object, and each gives one warning.
    write("twice.txt", "frame_object_begin zone\nframe_object_name first\nframe_object_begin zone\n"
                       "frame_object_name second\nframe_object_end\nframe_object_begin zone\nframe_object_name open\n");
    start();
    {
        // The frame is destroyed before the warnings are counted, so a warning raised by its
        // destructor would be counted too.
        Frame_c f("twice.txt", false);
        EXPECT_EQ(names_head_first(f), (std::vector<std::string>{"second"}));
    }
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_NE(warnings()[0].find("[twice.txt]"), std::string::npos) << warnings()[0];
    EXPECT_NE(warnings()[0].find("[first]"), std::string::npos) << warnings()[0];
    EXPECT_NE(warnings()[1].find("[open]"), std::string::npos) << warnings()[1];
    // Outside a frame nothing is made, and the property commands act on nothing.
    EXPECT_TRUE(ConsoleParseAndExec("frame_object_begin zone"));
    // With no frame being built there is no current object, yet the commands still report success,
    // so a caller cannot tell from the result that nothing was made.
    EXPECT_EQ(ModuleFrames_c::get()->current_object, nullptr);
    EXPECT_TRUE(ConsoleParseAndExec("frame_object_name x"));
    EXPECT_TRUE(ConsoleParseAndExec("frame_object_end"));
}

TEST_F(FrameScriptTest, AnUnknownKindIsFatal) {
    write("bad_kind.txt", "frame_object_begin Picture\nframe_object_end\n");
    start();
    // The death test runs the constructor in a child process, so the fatal error does not end the
    // test program. Kind names are matched by case: "Picture" is not "picture".
    EXPECT_DEATH(Frame_c("bad_kind.txt", false), "Available object types: picture, simple_text, menu_text etc");
}

TEST_F(FrameScriptTest, AScriptThatCannotRunIsFatalEvenWhenATemplateInsertsItself) {
    write("self.txt", "frame_object_begin zone\nframe_object_end\nframe_template_insert self.txt\nframe_template_end\n");
    start();
    // The expected text is a regular expression, so the square brackets are escaped; bare ones
    // would be read as a character class.
    EXPECT_DEATH(Frame_c("missing.txt", false), "Frame_c::Frame_c : ConsoleExec \\[missing.txt\\] failed");
    // The script inserts itself at each level, so it can only end in failure. The message names
    // self.txt, which is the same for the outer frame and for its template.
    EXPECT_DEATH(Frame_c("self.txt", false), "Frame_c::Frame_c : ConsoleExec \\[self.txt\\] failed");
}

TEST_F(FrameScriptTest, TheTooltipTableComesFromItsCsvFile) {
    // The test works on a copy in the temporary folder, so deleting the file further down leaves
    // the fixture itself in place.
    std::filesystem::copy_file(std::string(ULM_FRAMES_FIXTURES) + "/ui_object_tooltips.csv",
                               root + "/ui_object_tooltips.csv");
    write("tips.txt", "frame_object_begin zone\nframe_object_name a\nframe_object_tooltip btn_ok\nframe_object_end\n"
                      "frame_object_begin zone\nframe_object_name b\nframe_object_tooltip unknown\nframe_object_end\n");
    start();
    ModuleFrames_c* m = ModuleFrames_c::get();
    EXPECT_EQ(m->first_tooltip(), nullptr);
    FileChangedCallbacks().Call("other.csv");  // another file: ignored
    EXPECT_EQ(m->first_tooltip(), nullptr);
    // The table is filled by this notice, not by start(). The path may carry a folder before the
    // file name and still be recognised.
    FileChangedCallbacks().Call("interface/ui_object_tooltips.csv");
    FrameTooltip_s* ok = m->find_tooltip("btn_ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok->get_text(), "Accept the offer");
    EXPECT_DOUBLE_EQ(ok->get_delay(), 0.5);
    // The table keeps its keys in lower case.
    EXPECT_EQ(m->find_tooltip("Quoted"), nullptr);
    ASSERT_NE(m->find_tooltip("quoted"), nullptr);
    EXPECT_STREQ(m->find_tooltip("quoted")->get_text(), "one; \"two\"");
    FrameTooltip_s* long_tip = m->find_tooltip("long");
    ASSERT_NE(long_tip, nullptr);
    EXPECT_EQ(std::strlen(long_tip->get_text()), 1023u);
    EXPECT_DOUBLE_EQ(long_tip->get_delay(), 1.25);
    EXPECT_DOUBLE_EQ(m->find_tooltip("no_delay")->get_delay(), 0.0);
    int count = 0;
    for (FrameTooltip_s* t = m->first_tooltip(); t != nullptr; t = m->next_tooltip(t)) ++count;
    // The four entries are the ones looked up above: btn_ok, quoted, long and no_delay.
    EXPECT_EQ(count, 4);

    Frame_c f("tips.txt", false);
    // The object holds a pointer to the table's own entry, not a copy of the text, so entries must
    // stay in place while objects use them. An unknown key leaves the pointer null.
    EXPECT_EQ(f.find_object("a", true)->tooltip(), ok);
    EXPECT_EQ(f.find_object("b", true)->tooltip(), nullptr);

    // Without the file: the message, and the table as it was.
    std::filesystem::remove(root + "/ui_object_tooltips.csv");
    // The file module is restarted so that it begins again from the folder as it now is, without
    // the CSV file.
    ModuleFile_c::Instance()->Shutdown();
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    testing::internal::CaptureStdout();
    m->reload_tooltips();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open [ui_object_tooltips.csv] !\n");
    // The same address and text show that a failed reload neither frees nor rebuilds the entries,
    // so pointers held by objects, such as "a" above, remain usable.
    EXPECT_EQ(m->find_tooltip("btn_ok"), ok);
    EXPECT_STREQ(ok->get_text(), "Accept the offer");
}

}  // namespace frame_script_test
