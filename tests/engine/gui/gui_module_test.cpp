// The gui module: a description script that builds pictures and buttons
// (z-order, names, positions, flags, state pictures, sounds, hints, types
// the factory does not make), the interface sounds of controls by frame
// name, the resizing styles, the critical-damage track, font creation by
// language, and the commands' life with the module.
#include "engine/gui/gui_module.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_font_file.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"
#include "tests/engine/input/log_capture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gui_module_test {

// Walks the frame's linked list from head() along next(), so the result is in list order and not
// in script order. A control made later stands nearer the head: a script making a, b, c gives c,
// b, a. The last name is therefore the control that top_object() returns.
std::vector<std::string> names_head_first(const Frame_c& f) {
    std::vector<std::string> out;
    for (FrameObject_c* o = f.head(); o != nullptr; o = o->next()) out.emplace_back(o->name());
    return out;
}

// Gives each test a temporary interface folder, a captured log and a module of its own. A test
// puts its files in place, calls start() and then builds frames. The module is a single global
// instance, so TearDown has to destroy it or the next test would inherit its styles, sounds and
// console commands.
class GuiModuleTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        // Several tests look for warnings and reports in the captured log, so the level is opened
        // to debug here and set to report again in TearDown.
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        // The console is handed the address of this object, so it is static and outlives the
        // fixture. The lookup before Register keeps the second and later tests of the same process
        // from registering the command twice.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    }
    void TearDown() override {
        // instance() gives null when no module lives, and deleting null does nothing, so this also
        // suits a test that has already deleted the module itself. It runs before the base class
        // takes down what the module was built on.
        delete gui_module_c::instance();
        // Frames are locals of the test bodies and are gone by now. A pointer left here would
        // dangle into the next test, where the sound lookup reads the current frame.
        gui_current_frame() = nullptr;
        zv::setLogLevel(zv::LOG_REPORT, nullptr);
        GuiInputTest::TearDown();
    }
    // Writes the files, starts the file module and the gui module.
    gui_module_c& start(const std::vector<std::pair<std::string, std::string>>& files) {
        // The order matters: the files must be on disk before the file module starts, and the file
        // module must run before Initialize(), which reads the sounds, the resizing styles and the
        // damage track from them.
        for (const auto& [name, text] : files) folder.write(name, text);
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns a reference.
        EXPECT_TRUE(folder.start_files());
        gui_module_c* m = gui_module_c::get();
        EXPECT_TRUE(m->Initialize());
        return *m;
    }

    testing_support::LogCapture log;
    gui_test::RegistryFolder folder;
};

// The first block's name is the beginning of the second's, so a frame called dlg_options is served
// by both blocks while a frame called dlg is served by the first alone. Each control sits in one
// block, which shows which of the two answered.
const char* const kSounds =
    "dlg {\n"
    "cancel {\n"
    "on_click=snd_cancel\n"
    "}\n"
    "}\n"
    "dlg_options {\n"
    "ok {\n"
    "on_focus=snd_focus\n"
    "on_click=snd_ok\n"
    "}\n"
    "}\n";

// Runs one script through the frame's constructor and checks what each command left behind. The
// script holds an over-long name, a texture name in another letter case, a type the factory does
// not make, and a button with four state pictures.
TEST_F(GuiModuleTest, AScriptBuildsPicturesAndButtons) {
    // One name of 40 characters, longer than an object's name can hold. The length is asserted so
    // that an edit of the literal cannot quietly turn the truncation check below into a check of a
    // short name.
    const std::string forty = "pic_name_of_forty_characters_0123456789x";
    ASSERT_EQ(forty.size(), 40u);
    const std::string script = "gui_begin 800 600\n"
                               "gui_object_begin picture\n"
                               "gui_object_name " + forty + "\n"
                               "gui_object_position 10 20 5 30\n"
                               "gui_object_picture unknown_picture.png\n"
                               "gui_object_frigid 0\n"
                               "gui_object_hidden 0\n"
                               "gui_object_text_just 3\n"
                               "gui_object_font Arial 12 400 0 0\n"
                               "gui_object_end\n"
                               "gui_object_begin picture\n"
                               "gui_object_name tagless\n"
                               "gui_object_picture Unknown_Picture.png\n"
                               "gui_object_picture_angle 0.25 1\n"
                               "gui_object_frigid 1\n"
                               "gui_object_hidden 1\n"
                               "gui_object_frigid 0\n"
                               "gui_object_end\n"
                               "gui_object_begin slider_x\n"
                               "gui_object_name nobody\n"
                               "gui_object_position 1 2 3 4\n"
                               "gui_object_end\n"
                               "gui_object_begin button\n"
                               "gui_object_name ok\n"
                               "gui_object_position 100 50 220 90\n"
                               "gui_object_button_normal btn_n.png f l 0 0 0 0 0 0\n"
                               "gui_object_button_focused btn_f.png f l 0.5 1 0 0 0 0\n"
                               "gui_object_button_pressed btn_p.png f l 0 0 0 0 0 0\n"
                               "gui_object_button_disabled btn_d.png f l 0 0 0 0 0 0\n"
                               "gui_object_hint hints tooltip_ok\n"
                               "gui_object_end\n"
                               "gui_end\n";
    // The sounds file has to be there before the frame is built, since the button takes its sounds
    // while its script runs. The script's file name begins with dlg_options, which is what ties
    // the frame to the sound blocks.
    start({{"dlg_options.txt", script}, {"interface_sounds.txt", kSounds}});
    gui_frame_c frame("dlg_options.txt", false);

    // The constructor runs the whole script, so construction is over at this point and neither a
    // current frame nor a current object may be left.
    EXPECT_EQ(gui_current_frame(), nullptr);  // "gui_end"
    EXPECT_EQ(gui_current_object(), nullptr);
    EXPECT_EQ(gui_virtual_width(), 800);
    // Names keep 31 characters. The lookup by the shortened name further down works because the
    // stored name is the shortened one.
    const std::string cut = forty.substr(0, 31);
    // The slider_x object is missing from the list: the factory made nothing for it, and the
    // controls before and after it are still linked in their order.
    EXPECT_EQ(names_head_first(frame), (std::vector<std::string>{"ok", "tagless", cut}));
    EXPECT_EQ(frame.top_object()->name(), cut);  // the first control is on top

    auto* first = dynamic_cast<gui_picture_c*>(frame.find_object(cut.c_str()));
    ASSERT_NE(first, nullptr);
    // The position command takes left, top, right and bottom. From 10 20 5 30 the width is 5 - 10
    // = -5 and the height 30 - 20 = 10, so a right edge left of the left one gives a negative
    // width that is kept and not clamped.
    EXPECT_EQ((std::vector<float>{first->x, first->y, first->w, first->h}), (std::vector<float>{10, 20, -5, 10}));
    // The whole flag word is compared, not one bit, so a stray frigid or hidden bit would fail
    // here.
    EXPECT_EQ(first->gui_flags, GUI_TAG_PICTURE);  // 0 for frigid and hidden changed nothing
    EXPECT_EQ(first->owner_frame(), &frame);
    EXPECT_NE(first->picture_flags & GUI_PICTURE_PIXEL_HIT, 0u);

    auto* tagless = dynamic_cast<gui_picture_c*>(frame.find_object("tagless"));
    ASSERT_NE(tagless, nullptr);
    EXPECT_EQ(tagless->gui_flags & GUI_TAG_PICTURE, 0u);  // another letter case is no tag picture
    EXPECT_EQ(tagless->gui_flags & (GUI_FRIGID | GUI_HIDDEN), GUI_FRIGID | GUI_HIDDEN);  // 0 clears nothing
    // The two arguments of gui_object_picture_angle, 0.25 and 1, arrive separately: the first as
    // the angle, the second as the fit flag.
    EXPECT_FLOAT_EQ(tagless->angle(), 0.25f);
    EXPECT_NE(tagless->picture_flags & GUI_PICTURE_FIT, 0u);

    EXPECT_EQ(frame.find_object("nobody"), nullptr);
    // The script goes on to send a name and a position for the slider that was not made. Exactly
    // one warning naming the type is expected, so those two commands must pass without another one
    // about it.
    int warnings = 0;
    for (const auto& r : log.records)
        warnings += r.level == zv::LOG_WARNING && r.text.find(u"slider_x") != std::u16string::npos;
    EXPECT_EQ(warnings, 1);

    auto* ok = dynamic_cast<gui_button_c*>(frame.find_object("ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ((std::vector<float>{ok->x, ok->y, ok->w, ok->h}), (std::vector<float>{100, 50, 120, 40}));
    // The position command comes before the four picture commands in the script, yet each state
    // picture has the button's rectangle, 220 - 100 = 120 by 90 - 50 = 40, and the button's name.
    // The index runs over normal, focused, pressed and disabled.
    for (std::int32_t s = 0; s < 4; ++s) {
        gui_picture_c& p = ok->picture(s);
        EXPECT_EQ((std::vector<float>{p.x, p.y, p.w, p.h}), (std::vector<float>{100, 50, 120, 40})) << s;
        EXPECT_STREQ(p.name(), "ok") << s;
    }
    // The focused picture's first two numbers are 0.5 and 1, an angle and the fit flag. The normal
    // picture was given zeros and stays without the flag, so the setting belongs to one state and
    // not to the whole button.
    EXPECT_FLOAT_EQ(ok->picture(1).angle(), 0.5f);
    EXPECT_NE(ok->picture(1).picture_flags & GUI_PICTURE_FIT, 0u);
    EXPECT_EQ(ok->picture(0).picture_flags & GUI_PICTURE_FIT, 0u);
    // A texture that cannot be found is reported and does not stop the build: the button exists
    // with its size, sounds and hint.
    EXPECT_TRUE(log.has(zv::LOG_REPORT, u"QXE", u"ui texture btn_d.png not found"));
    EXPECT_EQ(ok->sound(gui_button_c::SOUND_FOCUS), "snd_focus");
    EXPECT_EQ(ok->sound(gui_button_c::SOUND_CLICK), "snd_ok");
    // The command's first argument ends up in hint_file() and its second in hint().
    EXPECT_EQ(ok->hint(), u"tooltip_ok");
    EXPECT_EQ(ok->hint_file(), "hints");
    EXPECT_EQ(ok->owner_frame(), &frame);
}

// The lookup takes the blocks whose name begins the current frame's name and searches them for the
// control. A control found in none of them gets the default click sound and an empty focus sound.
TEST_F(GuiModuleTest, InterfaceSoundsServeFramesByTheBeginningOfTheirName) {
    gui_module_c& m = start({{"interface_sounds.txt", kSounds}});
    struct case_s {
        const char* frame;
        const char* control;
        const char* click;
        const char* focus;
    };
    // For frame dlg_options, cancel is found in block dlg and ok in the later block. Frame dl gets
    // the default because the block name must begin the frame name and not the other way round,
    // and Ok gets it because control names are matched with their letter case.
    for (const case_s& c : {case_s{"dlg", "cancel", "snd_cancel", ""},
                            {"dlg_options", "cancel", "snd_cancel", ""},
                            {"dlg_options", "ok", "snd_ok", "snd_focus"},  // a later block has it
                            {"dlg", "ok", "default_button_sound_push", ""},
                            {"dl", "cancel", "default_button_sound_push", ""},
                            {"dlg_options", "Ok", "default_button_sound_push", ""}}) {
        gui_frame_c frame;
        frame.set_name(c.frame);
        // The lookup takes no frame argument and reads the name from the frame under construction,
        // so the global is set by hand. It is cleared at the end of the round, before this local
        // frame is destroyed.
        gui_current_frame() = &frame;
        EXPECT_EQ(m.get_click_sound(c.control), c.click) << c.frame << " " << c.control;
        EXPECT_EQ(m.get_focus_sound(c.control), c.focus) << c.frame << " " << c.control;
        gui_current_frame() = nullptr;
    }
    EXPECT_EQ(m.get_click_sound("cancel"), "default_button_sound_push");  // no frame under construction
}

// The file has seven blocks and the style array five places. The blocks fill it in file order and
// the last two are dropped, while their own names (style0 and so on) play no part.
TEST_F(GuiModuleTest, ResizingStylesAreTheFirstFiveBlocks) {
    std::string text;
    // The loop writes the odd cases into single blocks: style 1 alone has bg_top, style 2 has the
    // word abc as its x offset, and style 3 has a negative one.
    for (int i = 0; i < 7; ++i) {
        const std::string s = std::to_string(i);
        text += "style" + s + " {\nleft_top=lt" + s + "\nright_top=rt" + s + "\nright_bottom=rb" + s +
                "\nleft_bottom=lb" + s + "\ntop=t" + s + "\nbottom=b" + s + "\nleft=l" + s + "\nright=r" + s +
                "\nbg=bg" + s + "\n" + (i == 1 ? "bg_top=bgt1\n" : "") + "x_offset=" + (i == 2 ? "abc" : i == 3 ? "-" + s : s) +
                "\ny_offset=-" + s + "\n}\n";
    }
    start({{"resizeable.txt", text}});
    const auto& styles = gui_resize_styles();
    for (int i = 0; i < 5; ++i) {
        const std::string s = std::to_string(i);
        const resize_style_s& st = styles[static_cast<std::size_t>(i)];
        EXPECT_EQ(st.names[resize_style_s::LEFT_TOP], "lt" + s);
        EXPECT_EQ(st.names[resize_style_s::RIGHT_BOTTOM], "rb" + s);
        EXPECT_EQ(st.names[resize_style_s::LEFT_BOTTOM], "lb" + s);
        EXPECT_EQ(st.names[resize_style_s::BG], "bg" + s);
        // A key missing from its block leaves an empty name and does not borrow the one from bg.
        EXPECT_EQ(st.names[resize_style_s::BG_TOP], i == 1 ? "bgt1" : "");
        // An offset that is no number reads as 0 (abc), and a sign is honoured (-3).
        EXPECT_EQ(st.x_offset, i == 2 ? 0 : i == 3 ? -3 : i);
        EXPECT_EQ(st.y_offset, -i);
    }
}

// Checks the module's own track by sampling it over time, then a second track key by key, where
// the scaling of the raw numbers can be seen.
TEST_F(GuiModuleTest, TheCritDamageTrack) {
    // Scales, shift, signs and fields that are no numbers in track.txt.
    gui_module_c& m = start({{"ffo_crit_dmg_anim.txt", "sequence {\nk=0,100\nk=10,50\n}\n"},
                             {"track.txt", "animfps=10\nparrotsscale=2\nscalescale=50\nshifty=1\n"
                                           "sequence {\nk=-4,20\nk=abc,x\nk=6\n}\n"}});
    struct case_s {
        double t;
        bool ok;
        float a, b;
    };
    // The first file sets no rate or scales. Its keys 0,100 and 10,50 become (10, 1.0) and (0,
    // 0.5), and they are 0.04 s apart: at 0.02 s the values lie halfway, at 5 and 0.75. The last
    // key holds for its own 0.04 s, so 0.079 still gives a value and 0.08 is past the end.
    for (const case_s& c : {case_s{0.0, true, 10, 1.0f}, {0.02, true, 5, 0.75f}, {0.04, true, 0, 0.5f},
                            {0.079, true, 0, 0.5f}, {0.08, false, -1, -1}}) {
        // The -1 marks show that a sample past the end returns false and leaves both outputs
        // untouched.
        float a = -1, b = -1;
        EXPECT_EQ(m.crit_damage_track.sample(c.t, a, b), c.ok) << c.t;
        EXPECT_FLOAT_EQ(a, c.a) << c.t;
        EXPECT_FLOAT_EQ(b, c.b) << c.t;
    }

    gui_anim_track_s track;
    track.load("track.txt");
    ASSERT_EQ(track.keys.size(), 3u);
    EXPECT_FLOAT_EQ(track.fps, 10.0f);
    // The first value is the last key's number less this key's number plus shifty, times
    // parrotsscale: (6 + 4 + 1) * 2 = 22 for key -4. The keys are thus turned round, and the last
    // one ends at (0 + 1) * 2 = 2.
    EXPECT_FLOAT_EQ(track.keys[0].a, (6 + 4 + 1) * 2.0f);
    // The second value is a percentage times scalescale: 20 * 50 / 100 = 10.
    EXPECT_FLOAT_EQ(track.keys[0].b, 20 * 50 / 100.0f);
    // The key abc,x is not dropped. Both fields read as 0, which gives (6 - 0 + 1) * 2 = 14 and 0.
    EXPECT_FLOAT_EQ(track.keys[1].a, (6 - 0 + 1) * 2.0f);
    EXPECT_FLOAT_EQ(track.keys[1].b, 0.0f);
    EXPECT_FLOAT_EQ(track.keys[2].a, 2.0f);
    // Loading a file that is not there must also discard the three keys loaded before, or the
    // sample at 0 would still succeed.
    track.load("absent.txt");
    float a = 0, b = 0;
    EXPECT_FALSE(track.sample(0.0, a, b));
}

// The character set follows m.language, which is read at each create_font call, so one module can
// be switched between languages inside the loop.
TEST_F(GuiModuleTest, FontsTakeTheLanguagesCharacterSet) {
    gui_module_c& m = start({});
    struct case_s {
        const char* language;
        std::uint8_t charset;
    };
    // pol and rus have character sets of their own, ger and fra share one, and an empty language
    // is treated like eng.
    for (const case_s& c : {case_s{"pol", 238}, {"eng", 1}, {"rus", 204}, {"ger", 255}, {"fra", 255}, {"", 1}}) {
        m.language = c.language;
        // The three switches after the height are bold, italic and underline in that order: with
        // true, false, true the weight is 700 and the underline is set. The height goes through
        // with its sign, and a negative one in a LOGFONT means character height instead of cell
        // height.
        platform::HFONT font = m.create_font("Arial", -14, true, false, true);
        platform::LOGFONTW lf{};
        ASSERT_TRUE(platform::GetFontDescription(font, &lf)) << c.language;
        EXPECT_EQ(lf.lfCharSet, c.charset) << c.language;
        EXPECT_EQ(lf.lfHeight, -14);
        EXPECT_EQ(lf.lfWeight, 700);
        EXPECT_EQ(lf.lfUnderline, 1);
        EXPECT_EQ(lf.lfQuality, 5);
        EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
        // The caller owns the font that create_font returns, so each round deletes its own.
        platform::DeleteObject(font);
    }
    const std::string long_face(40, 'F');
    platform::HFONT font = m.create_font(long_face.c_str(), 0, false, false, false);
    platform::LOGFONTW lf{};
    ASSERT_TRUE(platform::GetFontDescription(font, &lf));
    // lfFaceName has room for 32 units with the closing zero, so a face name of 40 letters is cut
    // to 31 and stays terminated.
    EXPECT_EQ(std::u16string(lf.lfFaceName), std::u16string(31, u'F'));
    EXPECT_EQ(lf.lfWeight, 400);
    platform::DeleteObject(font);
}

// The forty description commands with their argument kinds.
const std::pair<const char*, const char*> kCommands[] = {
    {"gui_begin", "nn"}, {"gui_end", ""}, {"gui_object_begin", "s"}, {"gui_object_end", ""},
    {"gui_object_frigid", "n"}, {"gui_object_hidden", "n"}, {"gui_object_picture", "s"},
    {"gui_object_picture_cloud_r", "n"}, {"gui_object_picture_angle", "nn"}, {"gui_object_picture_bottom_care", ""},
    {"gui_object_position", "nnnn"}, {"gui_object_name", "s"}, {"gui_object_text", "ssnnnn"},
    {"gui_object_text_just", "n"}, {"gui_object_font", "snnnn"}, {"gui_object_multitext", "n"},
    {"gui_object_button_normal", "sssnnnnnn"}, {"gui_object_button_focused", "sssnnnnnn"},
    {"gui_object_button_pressed", "sssnnnnnn"}, {"gui_object_button_disabled", "sssnnnnnn"},
    {"gui_object_slider_background", "s"}, {"gui_object_slider_button", "ssnn"}, {"gui_object_mpic", "ss"},
    {"gui_object_rpic", "n"}, {"gui_object_hint", "ss"}, {"gui_object_button_gt_normal", "s"},
    {"gui_object_button_gt_focused", "s"}, {"gui_object_button_gt_pressed", "s"},
    {"gui_object_button_gt_disabled", "s"}, {"gui_object_button_gt_podlozhka", "s"},
    {"gui_object_button_gt_unknown", "s"}, {"gui_object_button_checked_normal", "s"},
    {"gui_object_button_checked_focused", "s"}, {"gui_object_button_checked_pressed", "s"},
    {"gui_object_button_checked_disabled", "s"}, {"gui_object_button_unchecked_normal", "s"},
    {"gui_object_button_unchecked_focused", "s"}, {"gui_object_button_unchecked_pressed", "s"},
    {"gui_object_button_unchecked_disabled", "s"}, {"gui_object_combobox", "n"}};

// The table's kind strings are checked against the registered commands, one letter for each
// argument. A command whose arguments change has to change in the table as well.
TEST_F(GuiModuleTest, TheCommandsLiveWithTheModule) {
    start({});
    for (const auto& [name, kinds] : kCommands) {
        ConsoleCommand_c* c = ConsoleFindCommand(name);
        ASSERT_NE(c, nullptr) << name;
        std::string got;
        // Turns the argument kinds into letters: the two numbers of gui_begin give nn. Any kind
        // other than a number counts as s.
        for (int i = 0; i < c->GetArgCount(); ++i) got += c->GetArgKind(i) == CONSOLE_ARG_NUMBER ? 'n' : 's';
        EXPECT_EQ(got, kinds) << name;
    }
    EXPECT_TRUE(gui_module_c::get()->IsInitialized());
    delete gui_module_c::instance();  // shuts down first
    EXPECT_EQ(gui_module_c::instance(), nullptr);
    // A command left registered would outlive the module it works on, so each name must be gone
    // from the console once the module is deleted.
    for (const auto& [name, kinds] : kCommands) EXPECT_EQ(ConsoleFindCommand(name), nullptr) << name;
}

// The commands of the composite controls act on their own kind only: the
// resizing picture's style on its rounded rectangle, the check button's
// unchecked pictures without sounds or labels, the underlay button's state
// pictures with the control's focus and click sounds.
TEST_F(GuiModuleTest, TheCompositeControlCommands) {
    // Each kind of control gets its own commands here, and the last object, a plain picture, gets
    // commands that belong to the other kinds. The number after gui_object_rpic is the index of a
    // block in resizeable.txt, counted from 0.
    const std::string script = "gui_begin 1024 768\n"
                               "gui_object_begin resizing_picture\n"
                               "gui_object_name box\n"
                               "gui_object_position 10 20 110.4 70.6\n"
                               "gui_object_rpic 1\n"
                               "gui_object_end\n"
                               "gui_object_begin resizing_picture\n"
                               "gui_object_name blank\n"
                               "gui_object_position 0 0 50 40\n"
                               "gui_object_rpic 2\n"
                               "gui_object_end\n"
                               "gui_object_begin button_check\n"
                               "gui_object_name switch\n"
                               "gui_object_position 300 100 332 116\n"
                               "gui_object_button_unchecked_normal btn_ok.png\n"
                               "gui_object_button_unchecked_focused half.png\n"
                               "gui_object_button_unchecked_pressed corner.png\n"
                               "gui_object_button_unchecked_disabled half.png\n"
                               "gui_object_end\n"
                               "gui_object_begin button_gt\n"
                               "gui_object_name skill\n"
                               "gui_object_position 100 100 148 148\n"
                               "gui_object_button_gt_normal btn_ok.png\n"
                               "gui_object_button_gt_focused half.png\n"
                               "gui_object_button_gt_pressed corner.png\n"
                               "gui_object_end\n"
                               "gui_object_begin picture\n"
                               "gui_object_name plain\n"
                               "gui_object_position 1 2 3 4\n"
                               "gui_object_rpic 1\n"
                               "gui_object_button_unchecked_normal btn_ok.png\n"
                               "gui_object_button_gt_normal btn_ok.png\n"
                               "gui_object_end\n"
                               "gui_end\n";
    // Both controls have a focus and a click sound on offer, so a missing sound on the check
    // button below comes from its commands and not from the file.
    const char* const sounds = "controls {\n"
                               "skill {\non_focus=skill_focus\non_click=skill_click\n}\n"
                               "switch {\non_focus=switch_focus\non_click=switch_click\n}\n"
                               "}\n";
    // Style 0 is empty, style 1 names corner.png for nine pieces, and style 2 is empty again. The
    // box uses style 1 and the object called blank uses style 2.
    std::string styles = "empty {\n}\ncorners {\n";
    for (const char* key : {"left_top", "right_top", "left_bottom", "right_bottom", "top", "bottom", "left", "right", "bg"})
        styles += std::string(key) + "=corner.png\n";
    styles += "x_offset=3\ny_offset=3\n}\nmissing {\n}\n";
    // The sample pictures are copied first because start() brings up the file module and the
    // texture names in the script refer to them.
    folder.copy_sample();
    start({{"controls.txt", script}, {"interface_sounds.txt", sounds}, {"resizeable.txt", styles}});
    gui_frame_c frame("controls.txt", false);

    // Style 1 on (10, 20, 100 x 51): the 3 x 3 corners at the corners.
    auto* box = dynamic_cast<gui_resizing_picture_c*>(frame.find_object("box"));
    ASSERT_NE(box, nullptr);
    // The right and bottom edges are 110.4 and 70.6, so the size is 100.4 by 50.6 before rounding
    // and 100 by 51 after it.
    EXPECT_EQ((std::vector<float>{box->x, box->y, box->w, box->h}), (std::vector<float>{10, 20, 100, 51}));
    using P = resize_style_s;
    struct corner_s {
        std::int32_t piece;
        float x, y;
    };
    // The right corners start at 10 + 100 - 3 = 107 and the lower ones at 20 + 51 - 3 = 68, so the
    // 3 x 3 marks lie inside the rounded rectangle. With the unrounded size they would sit between
    // pixels.
    for (const corner_s& c : {corner_s{P::LEFT_TOP, 10, 20}, {P::RIGHT_TOP, 107, 20}, {P::LEFT_BOTTOM, 10, 68},
                              {P::RIGHT_BOTTOM, 107, 68}}) {
        const gui_resizing_piece_s* piece = box->piece(c.piece);
        ASSERT_NE(piece, nullptr) << c.piece;
        EXPECT_EQ((std::vector<float>{piece->x, piece->y, piece->w}), (std::vector<float>{c.x, c.y, 3})) << c.piece;
    }
    // A style without textures draws nothing and keeps the size.
    auto* blank = dynamic_cast<gui_resizing_picture_c*>(frame.find_object("blank"));
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->quads().empty());
    EXPECT_EQ((std::vector<float>{blank->w, blank->h}), (std::vector<float>{50, 40}));

    auto* sw = dynamic_cast<gui_button_check_c*>(frame.find_object("switch"));
    ASSERT_NE(sw, nullptr);
    // The expected textures are listed by state index: normal, focused, pressed, disabled. Each
    // picture also takes the control's size, 332 - 300 = 32 by 116 - 100 = 16.
    const char* const unchecked[4] = {"btn_ok.png", "half.png", "corner.png", "half.png"};
    for (std::int32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(sw->picture(s).texture_name(), unchecked[s]) << s;
        EXPECT_EQ((std::vector<float>{sw->picture(s).w, sw->picture(s).h}), (std::vector<float>{32, 16})) << s;
        EXPECT_EQ(sw->label(s).text(), u"") << s;
    }
    // The sounds file offers switch_focus and switch_click, but the unchecked commands do not
    // fetch them: the focus sound stays empty and the click sound stays at the default.
    EXPECT_EQ(sw->sound(gui_button_c::SOUND_FOCUS), "");
    EXPECT_EQ(sw->sound(gui_button_c::SOUND_CLICK), "default_button_sound_push");

    auto* skill = dynamic_cast<gui_button_gt_c*>(frame.find_object("skill"));
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->picture(gui_button_c::STATE_PRESSED).texture_name(), "corner.png");
    EXPECT_EQ(skill->sound(gui_button_c::SOUND_FOCUS), "skill_focus");
    EXPECT_EQ(skill->sound(gui_button_c::SOUND_CLICK), "skill_click");

    // Commands for another kind leave a plain picture as it was.
    auto* plain = dynamic_cast<gui_picture_c*>(frame.find_object("plain"));
    ASSERT_NE(plain, nullptr);
    // Three foreign commands were sent to this picture, two of them with a valid texture name. It
    // still has no texture, and its size is the 3 - 1 = 2 by 4 - 2 = 2 of its position.
    EXPECT_EQ(plain->texture_name(), "");
    EXPECT_EQ((std::vector<float>{plain->w, plain->h}), (std::vector<float>{2, 2}));
}

// Object b has no gui_object_end before c begins, and the file ends while c is still open. Both
// are linked all the same, in the usual order, and no current object is left for a later script to
// write into.
TEST_F(GuiModuleTest, AScriptEndingInsideAControlStillLinksIt) {
    start({{"open.txt", "gui_object_begin picture\ngui_object_name a\ngui_object_end\n"
                        "gui_object_begin picture\ngui_object_name b\n"
                        "gui_object_begin button\ngui_object_name c\n"}});
    gui_frame_c frame("open.txt", false);
    EXPECT_EQ(names_head_first(frame), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(gui_current_object(), nullptr);
}

}  // namespace gui_module_test

namespace gui_module_test {

TEST_F(GuiModuleTest, TheSampleDialogWorksUnderTheMouse) {
    // The sheet, the dialog, its sounds and its labels have to be in the folder before start()
    // brings up the file module.
    folder.copy_sample();
    for (const char* f : {"sample_dialog.txt", "interface_sounds.txt"})
        std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/" + f, folder.root + "/" + f);
    // Its labels, from the sample session's English label file.
    std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/../../sessions/base/texts/eng_dialog.lng",
                               folder.root + "/eng_dialog.lng");
    start({});
    gui_test::recording_frame_c frame("sample_dialog.txt", 0.0f);
    EXPECT_EQ(gui_virtual_width(), 1024);
    // The backdrop is at the head and so lies at the bottom, and ok at the tail lies on top. The
    // click test below relies on this order.
    EXPECT_EQ(names_head_first(frame), (std::vector<std::string>{"backdrop", "title", "corner", "cancel", "ok"}));
    auto* title = dynamic_cast<gui_text_c*>(frame.find_object("title"));
    ASSERT_NE(title, nullptr);
    // The text shown comes from the copied label file, while label() still returns the key it was
    // looked up by.
    EXPECT_EQ(title->text(), u"A sample dialog");
    EXPECT_EQ(title->label(), u"dialog_caption");

    auto* backdrop = dynamic_cast<gui_picture_c*>(frame.find_object("backdrop"));
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->natural_width(), 64);  // the registered image of the sample sheet
    EXPECT_NE(frame.find_object("corner")->name(), nullptr);
    EXPECT_NE(dynamic_cast<gui_frameobject_c*>(frame.find_object("corner"))->gui_flags & GUI_FRIGID, 0u);

    auto* ok = dynamic_cast<gui_button_c*>(frame.find_object("ok"));
    auto* cancel = dynamic_cast<gui_button_c*>(frame.find_object("cancel"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->picture(gui_button_c::STATE_DISABLED).texture_name(), "half.png");
    EXPECT_EQ(ok->sound(gui_button_c::SOUND_CLICK), "sample_ok_click");
    EXPECT_EQ(cancel->sound(gui_button_c::SOUND_CLICK), "default_button_sound_push");
    EXPECT_EQ(ok->hint(), u"ok_hint");
    for (std::int32_t st = 0; st < 4; ++st) {
        EXPECT_EQ(ok->label(st).text(), u"OK") << st;
        EXPECT_EQ(cancel->label(st).text(), u"Cancel") << st;
    }

    // A click on ok over the backdrop: the button on top takes it.
    pointer(420, 310);
    frame.update_hover();
    EXPECT_EQ(ok->state(), gui_button_c::STATE_FOCUSED);
    // The sample sounds do not exist in this setup, so the report of a missing sample is how the
    // test sees that a sound was asked for, and that it was asked for once.
    EXPECT_EQ(log.count(u"sample info not found [sample_focus]"), 1);
    // Drops what the hover recorded, so that the list compared below holds just the events of the
    // press and the release.
    frame.events.clear();
    EXPECT_TRUE(frame.on_mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_TRUE(frame.on_mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(frame.of("ok"), (std::vector<int>{6, 7, 14}));
    EXPECT_TRUE(frame.of("backdrop").empty());
    EXPECT_EQ(log.count(u"sample info not found [sample_ok_click]"), 1);
}

}  // namespace gui_module_test

namespace gui_module_test {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // fonts-dejavu-core
const char* const kCffFont = "/usr/share/fonts/opentype/urw-base35/C059-Bold.otf";  // fonts-urw-base35

// Reads in binary mode so that no byte of a font is altered. A file that cannot be opened gives an
// empty string and no error, which the font test turns into a failure that names the path.
std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A plain copy of the parts of a loaded font that the test compares. The defaulted equality lets a
// whole list be checked in one expectation, order included.
struct font_view_s {
    std::u16string group, style, face;
    std::int32_t height, weight;
    std::uint8_t italic;
    float fraction;
    bool operator==(const font_view_s&) const = default;
};

// Asks the platform for each font's description instead of trusting the configuration, so the face
// and weight are those the font was really created with.
std::vector<font_view_s> font_views(const gui_module_c& m) {
    std::vector<font_view_s> out;
    for (const gui_font_s& f : m.fonts()) {
        platform::LOGFONTW lf{};
        EXPECT_TRUE(platform::GetFontDescription(f.font, &lf));
        out.push_back({f.group, f.style, lf.lfFaceName, lf.lfHeight, lf.lfWeight, lf.lfItalic, f.height_fraction});
    }
    return out;
}

// The configuration names five aliases and two groups of styles. Two aliases cannot be installed:
// junk is no font and gone has no file. The styles that follow must still get a font each.
TEST_F(GuiModuleTest, FontsComeFromTheConfigurationAndTheFontFiles) {
    const std::string dejavu = file_bytes(kDejaVu);
    ASSERT_FALSE(dejavu.empty()) << kDejaVu;
    std::string scrambled = dejavu;
    // Unscrambling the plain bytes yields the scrambled file, which works because the
    // transformation undoes itself. Loading other.f then has to give DejaVu Sans back.
    gui_font_unscramble(reinterpret_cast<std::uint8_t*>(scrambled.data()), scrambled.size());
    const std::string cff = file_bytes(kCffFont);
    // An OpenType file with CFF outlines begins with the tag OTTO. The check makes sure the
    // installed package really supplies that kind, and it also fails on an empty read.
    ASSERT_EQ(cff.substr(0, 4), "OTTO") << kCffFont;
    gui_module_c& m = start({{"main.ttf", dejavu},
                             {"other.f", scrambled},
                             {"cff.otf", cff},
                             {"junk.ttf", "not a font at all"},
                             {"fonts.cfg", "Fonts {\nmain=main.ttf\nother=other.f\ncff=cff.otf\njunk=junk.ttf\n"
                                           "gone=absent.ttf\n"
                                           "title {\ndefault=main,24,0,0,1,0\nsmall=missing,12\n}\n"
                                           "body {\nhalf=other,14.5,0,0,no,yes\nplain=cff,10\nbad=junk,11\n}\n}\n"}});
    m.load_fonts();
    // The CFF file counts as installed although no family name is read from it. That is why the
    // style plain gets an empty face below, while a style whose alias was not installed falls back
    // to Arial.
    EXPECT_EQ(m.font_memory_handles().size(), 3u);  // main, other, cff; junk and gone install nothing
    EXPECT_TRUE(platform::HasMemoryFontFamily(u"DejaVu Sans"));
    // A style's value is alias, height, two further numbers, bold and italic. main,24,0,0,1,0
    // gives weight 700, and other,14.5,0,0,no,yes gives 400 and italic. The height 14.5 is no
    // integer, so it reads as 0 while its fraction 0.5 is kept apart. Fields left out mean 400 and
    // upright.
    const std::vector<font_view_s> want = {
        {u"title", u"default", u"DejaVu Sans", 24, 700, 0, 0.0f},
        {u"title", u"small", u"Arial", 12, 400, 0, 0.0f},        // an alias never installed
        {u"body", u"half", u"DejaVu Sans", 0, 400, 1, 0.5f},      // unscrambled; no fraction for the integer
        {u"body", u"plain", u"", 10, 400, 0, 0.0f},               // CFF outlines: no TrueType family
        {u"body", u"bad", u"Arial", 11, 400, 0, 0.0f},
    };
    EXPECT_EQ(font_views(m), want);

    m.release_fonts();
    EXPECT_TRUE(m.fonts().empty());
    EXPECT_TRUE(m.font_memory_handles().empty());
    // Two of the installed files carry this family, main and other, so the name disappears only
    // when both have been removed.
    EXPECT_FALSE(platform::HasMemoryFontFamily(u"DejaVu Sans"));
}

// The font file is present and valid, so nothing but the letter case of the block name keeps it
// from being installed.
TEST_F(GuiModuleTest, NoFontsWithoutTheirBlock) {
    gui_module_c& m = start({{"fonts.cfg", "fonts {\nmain=main.ttf\n}\n"}, {"main.ttf", file_bytes(kDejaVu)}});
    m.load_fonts();  // "fonts" is not "Fonts"
    EXPECT_TRUE(m.fonts().empty());
    EXPECT_TRUE(m.font_memory_handles().empty());
}

}  // namespace gui_module_test
