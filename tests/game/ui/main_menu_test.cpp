// The main menu on its real class over a test layout: the form app.ini
// names opens at the start, the logos follow the language, the title
// screen's layers lie ahead of the layout's objects, the campaign button
// and the campaign variants follow the campaign list and campaign.txt, the
// buttons and keys open their screens or quit, and the camera tracks play
// one after another on the tracker port's recorded calls.
#include "tests/game/ui/ui_fixture.h"
#include "game/ui/form_effects.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/servlib.h"
#include "game/core/game_camera_port.h"
#include "game/core/my_file.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_main_menu.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "platform/window/window.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace {

// The tracker as the main menu drives it: every start recorded with the
// notified object kept, so a test can end the track.
class track_recorder_c final : public game_camera_port_c {
public:
    // The strings and numbers are copied out of the call, since the frame pointer is used only
    // while start_tracker runs. The first matrix element is enough to tell tracks apart, as
    // matrix_hex varies nothing else.
    struct call_s {
        std::string track;
        float number;
        float m0;
        std::uint32_t id;
    };
    // The number in front of the comma of a track value arrives here as the frame's lifetime. The
    // notify hook is overwritten at every start, so end_track reaches whoever started the latest
    // track.
    bool start_tracker(const char* track, const camera_track_s* frame, std::uint32_t) override {
        calls.push_back({track, frame->lifetime, frame->M[0], frame->id});
        notify = frame->notify;
        return true;
    }
    // The end of the running track, as the camera reports it.
    void end_track() {
        // A hook whose subscriber is gone yields null, so ending a track after its form has been
        // deleted does nothing. The id is read before the call, and on_timer may start the next
        // track at once, which appends to calls and replaces notify.
        if (auto* target = notify.get<servlib::timer_subscriber_c>()) target->on_timer(notify_id());
    }
    std::uint32_t notify_id() const { return calls.empty() ? 0 : calls.back().id; }
    // The menu camera, with the number of track starts before it.
    bool setup_menu_camera() override {
        // Storing the count instead of a flag keeps the order of events: 0 means the camera was
        // set before any track started, 1 means after exactly one start.
        menu_cameras.push_back(calls.size());
        return true;
    }
    std::vector<std::size_t> menu_cameras;
    std::vector<call_s> calls;
    servlib::hook_s notify;
};

class title_layers_c final : public app_services_port_c {
public:
    std::vector<std::string> visible_title_layers() const override { return layers; }
    // Tests fill this before start(), because the menu takes the title layers while its frame is
    // being built.
    std::vector<std::string> layers;
};

// 128 hex digits of 16 floats (little-endian), the first one given.
std::string matrix_hex(float first, bool upper) {
    // An identity matrix apart from its first element, so the parser tests can expect 1 at
    // elements 5 and 15 whatever value is passed.
    float m[16] = {first, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto* bytes = reinterpret_cast<const unsigned char*>(m);
    std::string out;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < 64; ++i) {
        // The high half of a byte comes first and bytes go in memory order: 1.0f is 0x3F800000,
        // stored as 00 00 80 3f, and is written "0000803f".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Widens character by character, which is right only for ASCII; the track texts hold nothing else.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The layout: six buttons, the campaign button's four parts, campaign
// variants 1, 12, 2 and 9 (each a text and a button), stars 1, 2 and 4, the
// two logos.
std::string menu_layout(bool optional_controls) {
    // Without the optional controls only but1 to but6 are described, which is the smallest layout
    // the tests ask the menu to open with.
    std::string text = "gui_begin 1024 768\n";
    auto object = [&](const char* kind, const std::string& name, int y) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name +
                "\ngui_object_position 100 " + std::to_string(y) + " 200 " + std::to_string(y + 20) +
                "\ngui_object_end\n";
    };
    // Each object moves down by 25 and spans 20, so rows never overlap: but1 runs from 25 to 45,
    // but2 from 50 to 70, and the last of the twenty objects, logo_zq, from 500 to 520.
    int y = 0;
    for (int i = 1; i <= 6; ++i) object("button", "but" + std::to_string(i), y += 25);
    if (optional_controls) {
        for (const char* name : {"addons_button_title", "addons_button", "addons_button_text", "addons_button_bg"})
            object("simple_text", name, y += 25);
        for (const char* name : {"campaign1_title", "campaign12_title", "campaign2_title", "campaign9_title",
                                 "campaign01but3"})
            object("simple_text", name, y += 25);
        // Number 3 is left out on purpose: the gap is what must end the menu's search for stars,
        // with stars_4 waiting behind it.
        for (const char* name : {"stars_1", "stars_2", "stars_4"}) object("picture", name, y += 25);
        // The logos stay last in the layout, with logo_zq at the very end; the opening test relies
        // on that when it checks which object follows the title layers.
        object("picture", "logo_qx", y += 25);
        object("picture", "logo_zq", y += 25);
    }
    return text + "gui_end\n";
}

class MainMenu : public GenericFormsTest {
protected:
    // The base fixture comes first because root is used right after it. The working directory then
    // moves into root, so files named by relative paths are found among those the test wrote.
    void SetUp() override {
        GenericFormsTest::SetUp();
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root.path());
        // Both ports are members of the fixture and are registered by address, so TearDown has to
        // unregister them before the fixture is destroyed.
        set_game_camera_port(&tracker);
        set_app_services_port(&title);
        // campaign.txt is read by name through the library's files.
        servlib::set_file_provider(std::make_unique<my_file_c>());
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the file provider and the ports go first, then the
        // working directory leaves root, and only then does the base fixture tear down.
        servlib::set_file_provider(nullptr);
        set_app_services_port(nullptr);
        set_game_camera_port(nullptr);
        std::filesystem::current_path(old_cwd_);
        GenericFormsTest::TearDown();
    }
    std::vector<const char*> probe_kinds() const override {
        // Apart from "map", these are the kinds that the form= lines in start() refer to; a screen
        // added there under a new kind needs an entry here too.
        return {"map", "nwg", "save_load", "game_records", "options", "game_credits", "addon_list"};
    }
    // Campaign folders beside the base campaign (each with its properties).
    void add_campaigns(const std::vector<std::string>& names) {
        // Call before start(), as the menu's campaign list is expected to be filled once the menu
        // is open. The base campaign is not written here, yet it counts in the list.
        for (const std::string& name : names)
            root.write("sessions/" + name + "/properties.txt", "name=" + name + "\r\ndesc=d\r\n");
    }
    // Opens the whole UI with the main menu on top. Everything the menu reads while it is built,
    // such as campaign folders, campaign.txt, title layers and configuration switches, must be in
    // place before this call, because the form opens inside start_ui.
    UI_Game_c& start(const std::string& extra_config = "", bool optional_controls = true) {
        use_screen_1024();
        add("mmenu.txt", menu_layout(optional_controls));
        // The sample's logo pictures (made by its own script).
        for (const char* logo : {"start_qxlogo_eng.png", "start_zqlogo_eng.png"}) {
            // Opened in binary mode so the picture bytes come through unchanged on every platform.
            std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/" + logo, std::ios::binary);
            add(logo, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // The name must equal a section under "forms" in the text below, since it selects the form
        // that opens at the start.
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Static and registered only if the console has no such command yet: start() runs once per
        // test in the same process, and the registered object has to outlive the single test.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // The message box borrows the menu's own layout, which gives it buttons to answer with.
        // The extra text is appended after the last closed section, so it must consist of complete
        // top-level sections of its own.
        return start_ui("forms {\n"
                        "main_menu {\nform=mmenu\nui=mmenu.txt\n}\n"
                        "nwg {\nform=nwg\n}\nsave_load {\nform=save_load\n}\ngame_records {\nform=game_records\n}\n"
                        "options {\nform=options\n}\ngame_credits {\nform=game_credits\n}\n" +
                        std::string(describe_addon_list ? "addon_list {\nform=addon_list\n}\n" : "") +
                        "message_box {\nform=mb\nui=mmenu.txt\n}\n"
                        "}\nmbox {\nsysyn=0,0,0,0,1,1,1,1\n}\n" +
                        extra_config);
    }
    // Null when no form of that name is found or when it is of another class; after close_form the
    // lookup gives null as well.
    game_form_main_menu_c* menu(UI_Game_c& ui) { return dynamic_cast<game_form_main_menu_c*>(ui.find_form("main_menu")); }
    // A control that is absent and one that is hidden both give false, so an expectation of "not
    // shown" also holds for a name the layout lacks.
    static bool shown(game_form_c* form, const char* name) {
        gui_frameobject_c* control = form->find_control(name);
        return control != nullptr && control->visible();
    }
    static bool close_posted() {
        platform::MSG msg{};
        bool found = false;
        // Removes every waiting WM_CLOSE rather than just one. Tests therefore call it once before
        // an action to discard older messages, and again afterwards to see whether that action
        // posted one.
        while (platform::PeekMessageW(&msg, nullptr, platform::WM_CLOSE, platform::WM_CLOSE, platform::PM_REMOVE))
            found = true;
        return found;
    }
    // Set to false before start() to leave the addon_list section out of the form descriptions.
    bool describe_addon_list = true;
    track_recorder_c tracker;
    title_layers_c title;
    std::filesystem::path old_cwd_;
};

TEST_F(MainMenu, OpensAtTheStartWithTheLogosAndTheTitleLayersAheadOfTheLayout) {
    title.layers = {"title/sky.png", "title/hero_warrior.png"};
    UI_Game_c& ui = start();
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    auto* logo = dynamic_cast<gui_picture_c*>(form->find_control("logo_qx"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->texture_name(), "start_qxlogo_eng.png");
    auto* product = dynamic_cast<gui_picture_c*>(form->find_control("logo_zq"));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->texture_name(), "start_zqlogo_eng.png");
    // The layers in their order at the head of the list, then the layout.
    ASSERT_GE(form->frame->object_count(), 3u);
    EXPECT_STREQ(form->frame->object(0)->name(), "title/sky.png");
    EXPECT_STREQ(form->frame->object(1)->name(), "title/hero_warrior.png");
    // logo_zq is the last object described in the layout yet the first after the layers, so the
    // frame's list holds the layout's objects in reverse order of their description.
    EXPECT_STREQ(form->frame->object(2)->name(), "logo_zq");
    // The build counts the rare-items statistic.
    EXPECT_EQ(ui.stat_get("rare_items"), 1);
}

TEST_F(MainMenu, OpensWithoutItsOptionalControls) {
    // The six buttons remain, so a missing logo, star or campaign control must be tolerated by the
    // build instead of stopping it.
    UI_Game_c& ui = start("", false);
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->find_control("logo_qx"), nullptr);
    EXPECT_NE(form->find_control("but1"), nullptr);
    EXPECT_EQ(form->effects->delayed_count(), 0u);  // no stars
}

// Stars 1 and 2 get their effects (3 is missing, so 4 is never looked up),
// at the build and again at every new frame.
TEST_F(MainMenu, StarControlsGetStarEffectsUpToTheFirstMissingNumber) {
    // An effect is described for number 4 too and stars_4 is in the layout, so only the missing
    // stars_3 can keep it out. The delay makes the effects countable in the delayed list.
    UI_Game_c& ui = start("effects {\ncredits_stars_1 {\ndelay=5\n}\ncredits_stars_2 {\ndelay=5\n}\n"
                          "credits_stars_4 {\ndelay=5\n}\n}\n");
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->effects);
    ASSERT_EQ(form->effects->delayed_count(), 2u);
    std::vector<std::u16string> names;
    for (const auto& effect : form->effects->delayed()) names.push_back(effect->name);
    // Sorted because the order within the delayed list is not part of what is being tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"credits_stars_1", u"credits_stars_2"}));
    const FrameObject_c* star = form->frame->find_object("stars_2", false);
    ASSERT_NE(star, nullptr);
    for (const auto& effect : form->effects->delayed())
        if (effect->name == u"credits_stars_2") {
            // The effect sits at the centre of its star control, not at the corner; the division
            // is in floats so that an odd size keeps its half.
            EXPECT_FLOAT_EQ(effect->x, star->x + star->w / 2.0f);
            EXPECT_FLOAT_EQ(effect->y, star->y + star->h / 2.0f);
        }
    form->create_frame("mmenu.txt");
    // Only a lower bound: the two stars must have effects after the rebuild, while the check
    // leaves open whether those of the previous frame are still listed.
    EXPECT_GE(form->effects->delayed_count(), 2u);
}

struct button_case_s {
    std::vector<std::string> folders;
    const char* campaign_txt;
    bool button_shown;
    bool a_opens_load;
};

// One setup of the campaign variants. An empty sessionadd means the base campaign is running;
// otherwise it names the add-on folder in use.
struct variant_case_s {
    const char* sessionadd;
    std::vector<std::string> folders;
    const char* campaign_txt;
    std::vector<const char*> visible, hidden;
};

class MainMenuCampaigns : public MainMenu {
protected:
    void button_case(const button_case_s& c) {
        add_campaigns(c.folders);
        add("campaign.txt", c.campaign_txt);
        UI_Game_c& ui = start();
        game_form_main_menu_c* form = menu(ui);
        ASSERT_NE(form, nullptr);
        // The extra one is the base campaign, which is in the list without a folder being added
        // for it.
        EXPECT_EQ(form->campaigns().size(), c.folders.size() + 1);
        for (const char* name : {"addons_button_title", "addons_button", "addons_button_text", "addons_button_bg"})
            EXPECT_EQ(shown(form, name), c.button_shown) << name;
        // The key is reported as taken in every case, even where it opens nothing, so the return
        // value alone does not tell whether the load screen came up.
        EXPECT_TRUE(form->input(true, 'A', game_form_main_menu_c::kScanA));
        EXPECT_EQ(ui.is_form_open("save_load"), c.a_opens_load);
    }
    void variant_case(const variant_case_s& c) {
        add_campaigns(c.folders);
        add("campaign.txt", c.campaign_txt);
        // An add-on runs over the base campaign's session "addon".
        coretest::copy(app->sessionadd, sizeof app->sessionadd, c.sessionadd);
        // With an empty add-on name the session is left as the base fixture set it.
        if (c.sessionadd[0] != '\0') coretest::copy(app->session, sizeof app->session, "addon");
        UI_Game_c& ui = start();
        game_form_main_menu_c* form = menu(ui);
        ASSERT_NE(form, nullptr);
        for (const char* name : c.visible) EXPECT_TRUE(shown(form, name)) << name;
        for (const char* name : c.hidden) EXPECT_FALSE(shown(form, name)) << name;
    }
};

TEST_F(MainMenuCampaigns, OneCampaignHidesTheButtonAndTheAKeyDoesNothing) { button_case({{}, "", false, false}); }

TEST_F(MainMenuCampaigns, ThreeWithTwoListedHideTheButtonButAOpensTheLoadScreen) {
    // Base, alpha and beta make three campaigns, but campaign.txt lists two of them. Compared with
    // the next test, which has the same folders and an empty campaign.txt, it is the listing that
    // hides the button.
    button_case({{"alpha", "beta"}, "alpha=1\r\nbeta=2\r\n", false, true});
}

TEST_F(MainMenuCampaigns, ThreeUnlistedShowTheButton) { button_case({{"alpha", "beta"}, "", true, true}); }

TEST_F(MainMenuCampaigns, VariantOneShowsVariantTwelveToo) {
    // The number is matched against the beginning of the control name, so 1 fits both
    // campaign1_title and campaign12_title, while 2 and 9 stay hidden.
    variant_case({"", {}, "base=1\r\n", {"campaign1_title", "campaign12_title"}, {"campaign2_title", "campaign9_title"}});
}

TEST_F(MainMenuCampaigns, AnUnlistedAddonShowsVariantNine) {
    // The entry for base does not count here because the running campaign is gamma; having no line
    // of its own, gamma gets variant 9.
    variant_case({"gamma", {"gamma"}, "base=1\r\n", {"campaign9_title"}, {"campaign1_title", "campaign2_title"}});
}

TEST_F(MainMenuCampaigns, AListedAddonShowsItsVariant) {
    variant_case({"gamma", {"gamma"}, "gamma=2\r\n", {"campaign2_title"}, {"campaign1_title", "campaign9_title"}});
}

TEST_F(MainMenu, AnAddonUnknownEverywhereFallsBackToTheBaseCampaign) {
    // No folder of this name is created, so neither the campaign list nor campaign.txt can supply
    // it.
    coretest::copy(app->sessionadd, sizeof app->sessionadd, "nowhere");
    UI_Game_c& ui = start();
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->campaign_session(), "addon");
    EXPECT_EQ(form->campaign_addon(), "");
    std::u16string text;
    // The count leaves the base campaign out: with no add-on folders it is 0, although the list
    // itself is not empty.
    form->get_tag_text(text, "x", u"addon", u"count");
    EXPECT_EQ(text, u"0");
}

TEST_F(MainMenu, TheCampaignButtonOpensTheAddonListWhoseChoiceReachesTheMenuWhileItLives) {
    add_campaigns({"alpha", "beta"});
    UI_Game_c& ui = start();
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "addons_button"));
    game_form_c* list_form = ui.find_form("addon_list");
    ASSERT_NE(list_form, nullptr);
    auto* processor = dynamic_cast<addons_processing_c*>(list_form->processor());
    ASSERT_NE(processor, nullptr);
    // The menu's list and its current campaign.
    EXPECT_EQ(processor->list(), &form->campaigns());
    EXPECT_EQ(processor->current().session, form->campaign_session());
    EXPECT_EQ(processor->current().addon, form->campaign_addon());

    // set_current alone changes only the processor's choice; update_addons_button_text is the step
    // that carries it to the menu, checked right below.
    processor->set_current({"", "beta"});
    processor->update_addons_button_text();
    EXPECT_EQ(form->campaign_addon(), "beta");
    EXPECT_EQ(form->campaign_session(), "");

    // Once the menu is gone the confirmation reaches nothing.
    ui.close_form("main_menu");
    ASSERT_EQ(menu(ui), nullptr);
    processor->set_current({"", "alpha"});
    processor->update_addons_button_text();
    ui.close_form("addon_list");
    EXPECT_FALSE(ui.is_form_open("addon_list"));
}

TEST_F(MainMenu, TheCampaignButtonWithoutAnAddonListFormOpensNothing) {
    describe_addon_list = false;
    UI_Game_c& ui = start();
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    // The processor is closed unused (LeakSanitizer sees it freed), the menu
    // stays alone.
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "addons_button"));
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

TEST_F(MainMenu, ButtonsOpenTheirScreensAndQuit) {
    UI_Game_c& ui = start();
    struct case_s {
        const char* control;
        const char* opens;
    };
    // The last entry shows that a button inside a campaign variant behaves like the plain one with
    // the same final number: campaign01but3 opens what but3 opens.
    const case_s cases[] = {{"but1", "nwg"},          {"but2", "save_load"}, {"but3", "game_records"},
                            {"but4", "options"},      {"but5", "game_credits"}, {"campaign01but3", "game_records"}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.control);
        game_form_main_menu_c* form = menu(ui);
        ASSERT_NE(form, nullptr);
        // Raised before each click so that its clearing can be observed; a recognised button drops
        // the flag when it opens its screen.
        ui.set_flag_bits(0x4000, true);
        EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, c.control));
        EXPECT_TRUE(ui.is_form_open(c.opens));
        EXPECT_EQ(ui.flags() & 0x4000, 0u);
        ui.close_form(c.opens);
    }
    // A name of the wrong shape is no button.
    game_form_main_menu_c* form = menu(ui);
    ui.set_flag_bits(0x4000, true);
    // The first name has a button number beyond the six in the layout, the second has one campaign
    // digit where the accepted name has two. Neither may open a form or clear the flag.
    form->frame->handle_event(GUI_EVENT_CLICK, "campaign01but7");
    form->frame->handle_event(GUI_EVENT_CLICK, "campaign1but3");
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
    EXPECT_NE(ui.flags() & 0x4000, 0u);

    // Discards any earlier close message, so the one found after the click can only come from
    // but6, which quits without asking.
    close_posted();
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "but6"));
    EXPECT_TRUE(close_posted());
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

TEST_F(MainMenu, EscapeAsksBeforeQuittingAndF8QuickLoads) {
    // The exitgame label is needed for the question to appear; without it Escape opens no box, as
    // the next test shows.
    UI_Game_c& ui = start("labels {\nexitgame=Leave?\n}\n");
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    close_posted();
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_TRUE(ui.is_form_open("message_box"));
    EXPECT_NE(ui.pause_flags & 0x100, 0u);
    EXPECT_FALSE(close_posted());
    // The box's first button says yes.
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    // Enter, given as key 13 with scan code 28, presses the box's first button. That must post the
    // close message, remove the box and lift the pause bit set while it was open.
    EXPECT_TRUE(box->input(true, 13, 28));
    EXPECT_TRUE(close_posted());
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(ui.pause_flags & 0x100, 0u);
    // The release is taken too and asks nothing.
    EXPECT_TRUE(form->input(false, 27, 1));
    EXPECT_FALSE(ui.is_form_open("message_box"));

    const std::uint32_t loads = ui.quick_load_requests;
    EXPECT_TRUE(form->input(true, game_form_generic_c::kKeyF8, 66));
    EXPECT_EQ(ui.quick_load_requests, loads + 1);
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    // The shift state comes from the input feed, not from the arguments of input(), so it has to
    // be fed separately. With shift held, F8 must leave the request counter as it is.
    feed.keyDown(platform::DIK_LSHIFT);
    form->input(true, game_form_generic_c::kKeyF8, 66);
    EXPECT_EQ(ui.quick_load_requests, loads + 1);
    // The feed is one shared instance; without the reset the held shift key would carry over into
    // later tests.
    feed.reset();
}

TEST_F(MainMenu, EscapeWithoutLabelsAsksNothing) {
    UI_Game_c& ui = start();
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    // The key is taken all the same, so a true result does not mean that a question was asked.
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("message_box"));
}

TEST(MainMenuTrack, ValuesAreANumberAndExactly128HexDigits) {
    struct case_s {
        const char* what;
        std::u16string text;
        bool ok;
        float number;
        float m0;
    };
    const case_s cases[] = {
        {"negative with fraction, lower case", u"-1.5," + wide(matrix_hex(2.5f, false)), true, -1.5f, 2.5f},
        {"upper case", u"3," + wide(matrix_hex(-4.0f, true)), true, 3.0f, -4.0f},
        {"fraction only", u".25," + wide(matrix_hex(1.0f, false)), true, 0.25f, 1.0f},
        {"127 digits", u"1," + wide(matrix_hex(1.0f, false).substr(1)), false, 0, 0},
        {"129 digits", u"1," + wide(matrix_hex(1.0f, false) + "0"), false, 0, 0},
        {"a bad digit", u"1," + wide("g" + matrix_hex(1.0f, false).substr(1)), false, 0, 0},
        {"a bad number", u"1x," + wide(matrix_hex(1.0f, false)), false, 0, 0},
        {"no number", u"," + wide(matrix_hex(1.0f, false)), false, 0, 0},
        {"a lone minus", u"-," + wide(matrix_hex(1.0f, false)), false, 0, 0},
        {"two points", u"1.2.3," + wide(matrix_hex(1.0f, false)), false, 0, 0},
        {"no comma", wide(matrix_hex(1.0f, false)), false, 0, 0},
        {"empty", u"", false, 0, 0},
    };
    for (const case_s& c : cases) {
        // A fresh track for each case, so values from an earlier success cannot make a later check
        // pass. After a failure its contents are not examined.
        menu_track_s track;
        EXPECT_EQ(parse_menu_track(c.text, track), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_FLOAT_EQ(track.number, c.number) << c.what;
        EXPECT_FLOAT_EQ(track.matrix[0], c.m0) << c.what;
        // Each float takes eight digits, so element 5 comes from digits 40 to 47 and element 15
        // from the last eight. Together they show that the decoding stays aligned up to the end.
        EXPECT_FLOAT_EQ(track.matrix[5], 1.0f) << c.what;
        EXPECT_FLOAT_EQ(track.matrix[15], 1.0f) << c.what;
    }
}

TEST_F(MainMenu, TracksPlayInTurnEndlesslyAndEndWithTheForm) {
    // The middle entry has only two hex digits, so it is dropped when the tracks are read; two
    // tracks remain and playing goes straight from fly1 to fly2.
    const std::string config = "menulocation {\nloc=menu\ntracks {\nfly1=-1.5," + matrix_hex(2.0f, false) +
                               "\nbroken=1,00\nfly2=2," + matrix_hex(3.0f, true) + "\n}\n}\n";
    game_config().cl_menu3d = true;
    UI_Game_c& ui = start(config);
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->tracks().size(), 2u);
    ASSERT_EQ(tracker.calls.size(), 1u);
    EXPECT_EQ(tracker.calls[0].track, "fly1");
    EXPECT_FLOAT_EQ(tracker.calls[0].number, -1.5f);
    EXPECT_FLOAT_EQ(tracker.calls[0].m0, 2.0f);
    EXPECT_EQ(tracker.calls[0].id, 555u);
    // The first end starts fly2, the second wraps round to fly1. With the start at opening that
    // makes three recorded calls.
    tracker.end_track();
    tracker.end_track();
    ASSERT_EQ(tracker.calls.size(), 3u);
    EXPECT_EQ(tracker.calls[1].track, "fly2");
    EXPECT_EQ(tracker.calls[2].track, "fly1");
    // Another event id starts nothing.
    if (auto* target = tracker.notify.get<servlib::timer_subscriber_c>()) target->on_timer(7);
    EXPECT_EQ(tracker.calls.size(), 3u);
    ui.close_form("main_menu");
    // close_form only marks the form; the hook is cleared when the form is really deleted here,
    // and from then on ending a track finds no target.
    ui.delete_marked_frames();
    EXPECT_EQ(tracker.notify.target, nullptr);
    tracker.end_track();
    EXPECT_EQ(tracker.calls.size(), 3u);
}

TEST_F(MainMenu, ASingleTrackReplays) {
    game_config().cl_menu3d = true;
    UI_Game_c& ui = start("menulocation {\nloc=menu\ntracks {\nonly=0," + matrix_hex(1.0f, false) + "\n}\n}\n");
    ASSERT_NE(menu(ui), nullptr);
    // With one track the next one is the same again: one start at opening and one for each of the
    // two ends.
    tracker.end_track();
    tracker.end_track();
    ASSERT_EQ(tracker.calls.size(), 3u);
    for (const auto& call : tracker.calls) EXPECT_EQ(call.track, "only");
}

TEST_F(MainMenu, NoTracksPlayWhenThePlayerTurnedTheMenuLocationOff) {
    // The configuration text equals that of the replay test, so the switch alone is what
    // suppresses the tracks, the camera and the session.
    game_config().cl_menu3d = false;
    UI_Game_c& ui = start("menulocation {\nloc=menu\ntracks {\nonly=0," + matrix_hex(1.0f, false) + "\n}\n}\n");
    ASSERT_NE(menu(ui), nullptr);
    EXPECT_TRUE(tracker.calls.empty());
    EXPECT_TRUE(tracker.menu_cameras.empty());
    EXPECT_EQ(core->session, nullptr);
}

// The menu location: a session is made for it when none runs (a location
// that cannot be read leaves the menu without scenery, and no crash), and
// the menu camera comes before the first track; every rebuild of the frame
// does the same again. Without "loc" neither happens.
TEST_F(MainMenu, TheMenuLocationMakesASessionAndTheMenuCameraBeforeTheFirstTrack) {
    game_config().cl_menu3d = true;
    // The factory belongs to the server class and not to this test, so it is set before start()
    // and removed again at the end.
    ModuleLogicServer_c::set_session_factory(
        []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
    UI_Game_c& ui = start("menulocation {\nloc=nowhere\ntracks {\nonly=0," + matrix_hex(1.0f, false) + "\n}\n}\n");
    game_form_main_menu_c* form = menu(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(dynamic_cast<game_session_c*>(core->session.get()), nullptr);
    EXPECT_EQ(tracker.menu_cameras, (std::vector<std::size_t>{0}));
    ASSERT_EQ(tracker.calls.size(), 1u);
    // Kept to prove by address that the rebuild reuses the running session instead of making a
    // second one.
    session_port_c* made = core->session.get();
    form->create_frame("mmenu.txt");
    EXPECT_EQ(core->session.get(), made);
    // The second entry is 1 because one track had started by then: the rebuild set the camera
    // again before starting the track again.
    EXPECT_EQ(tracker.menu_cameras, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(tracker.calls.size(), 2u);
    ModuleLogicServer_c::set_session_factory(nullptr);
}

TEST_F(MainMenu, WithoutALocationNameNoSessionNoCameraAndNoTrack) {
    game_config().cl_menu3d = true;
    ModuleLogicServer_c::set_session_factory(
        []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
    // A valid track is described and a factory is available, so only the absent loc line can
    // explain why nothing happens.
    UI_Game_c& ui = start("menulocation {\ntracks {\nonly=0," + matrix_hex(1.0f, false) + "\n}\n}\n");
    ASSERT_NE(menu(ui), nullptr);
    EXPECT_EQ(core->session, nullptr);
    EXPECT_TRUE(tracker.menu_cameras.empty());
    EXPECT_TRUE(tracker.calls.empty());
    ModuleLogicServer_c::set_session_factory(nullptr);
}

}  // namespace

}  // namespace uitest
