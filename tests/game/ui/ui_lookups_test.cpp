// The game UI's look-ups: heraldry, hero face and morale pictures, the
// options record, spirit folders, unsigned statistics, the capture list and
// the cached morale of the hero's army.
#include "tests/game/ui/ui_fixture.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/logic/logic_var.h"

#include <gtest/gtest.h>

namespace uitest {
namespace {

// The gaps matter as much as the entries: "big" has no "-3", "small" has no "-6" and no "2", and
// "hero_warrior" has no "class_icon". The look-ups below use such gaps to reach their fallback
// picture.
const char* const kLookupConfig =
    "heroclasses {\n0=warrior\n1=paladin\n}\n"
    "herofaces {\n"
    "hero_paladin {\nface=pal.png\nclass_icon=pal_icon.png\n}\n"
    "hero_warrior {\nface=war.png\n}\n"
    "hero_ {\nface=nobody.png\n}\n"
    "Olaf {\nface=olaf.png\n}\n"
    "}\n"
    "unitos_morales {\nbig {\n-6=special.png\n2=big2.png\n}\nsmall {\n-3=small-3.png\n3=small3.png\n}\n}\n"
    "canbe_captive_list {\npeasant=\nthief=\n}\n";

class UiLookupTest : public UiTest {
protected:
    UI_Game_c& start() { return start_ui(config("", kLookupConfig)); }

    // A session whose hero carries the captain variable (empty: none).
    logic_unit_c* make_hero(const char* captain) {
        // The raw pointers session_ and hero are borrowed. They stay valid only while
        // core->session owns the session, so a later make_hero or a reset of core->session ends
        // them.
        auto session = std::make_unique<script_session_s>();
        session_ = session.get();
        session_->hero =
            session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        if (captain != nullptr) {
            auto var = std::make_unique<logic_var_c>(servlib::storage_name_t("brann_captain"), 0);
            // The raw pointer is taken before the move, because var is null once the hero's
            // variables own the object.
            logic_var_c* raw = var.get();
            session_->hero->vars().add(std::move(var));
            raw->set_str(session_->hero, servlib::storage_name_t(captain));
        }
        // Assigning here destroys the session of an earlier call, which lets a loop call make_hero
        // for each case without a captain carrying over.
        core->session = std::move(session);
        return session_->hero;
    }
    // The session and its hero are dropped while the rest of the fixture still stands; only then
    // does the base class tear down.
    void TearDown() override {
        if (core != nullptr) core->session.reset();
        UiTest::TearDown();
    }

    script_session_s* session_ = nullptr;
};

TEST_F(UiLookupTest, HeraldryPicturesWrapTheIndexInPlace) {
    UI_Game_c& ui = start();
    struct case_s {
        const char16_t* count;  // null: no "heraldrycount"
        std::int32_t index, wrapped;
        const char* file;
    };
    // Without the parameter the count is 10, so the valid indices are 0 to 9 and the file number
    // is the index plus one. Wrapping is not a modulo: anything past the end goes to 0 and
    // anything negative goes to the last picture, so with 12 pictures -5 gives 11, not 7.
    const case_s cases[] = {
        {nullptr, 10, 0, "newgame_heraldry01.png"}, {nullptr, -1, 9, "newgame_heraldry10.png"},
        {nullptr, 9, 9, "newgame_heraldry10.png"},  {nullptr, 4, 4, "newgame_heraldry05.png"},
        {u"12", 11, 11, "newgame_heraldry12.png"},  {u"12", 12, 0, "newgame_heraldry01.png"},
        {u"12", -5, 11, "newgame_heraldry12.png"},
    };
    for (const case_s& c : cases) {
        // The parameter is set or removed on every pass, so no case inherits the count of the one
        // before it. The look-up has to see the change without a reload.
        if (c.count != nullptr)
            game_config().config_table().set_par(u"heraldrycount", c.count);
        else
            game_config().config_table().remove_par(u"heraldrycount");
        // The look-up takes the index by reference and writes the wrapped value back, so it needs
        // a copy that can be modified.
        std::int32_t index = c.index;
        EXPECT_EQ(ui.get_heraldry_picture(index), c.file) << c.index;
        EXPECT_EQ(index, c.wrapped) << c.index;
    }
}

TEST_F(UiLookupTest, HeroFacesFollowTheCaptainOrTheClassAndTheSkin) {
    UI_Game_c& ui = start();
    ui.start_params.hero_class = 1;
    struct case_s {
        const char* captain;  // null: no variable
        std::int32_t skin;
        const char16_t* key;
        bool with_skin;
        const char* face;
    };
    // Class 1 is "paladin", which leads to the block "hero_paladin" and "pal.png". "Nobody" shows
    // that a captain without a block gets the unknown picture and does not fall back to the class;
    // "doll_small" shows the same for a key the block lacks.
    const case_s cases[] = {
        {"Olaf", 2, u"face", true, "olaf.png"},        // a captain ignores the skin
        {nullptr, 0, u"face", true, "pal.png"},         // skin 0: nothing in front
        {nullptr, 2, u"face", true, "2pal.png"},
        {nullptr, -1, u"face", true, "1pal.png"},       // the start class in front
        {nullptr, 2, u"class_icon", false, "pal_icon.png"},
        {nullptr, 2, u"doll_small", true, "unknown_picture.png"},
        {"Nobody", 0, u"face", true, "unknown_picture.png"},
        {"", 0, u"face", true, "pal.png"},              // an empty captain is none
    };
    for (const case_s& c : cases) {
        make_hero(c.captain);
        game_config().HeroSkin = c.skin;
        EXPECT_EQ(ui.get_hero_face(c.key, c.with_skin), c.face)
            << (c.captain != nullptr ? c.captain : "-") << " " << c.skin;
    }
    // Class 0 with skin -1: the class number 0 adds nothing.
    make_hero(nullptr);
    ui.start_params.hero_class = 0;
    game_config().HeroSkin = -1;
    EXPECT_EQ(ui.get_hero_face(u"face", true), "war.png");
    // A class the table does not name takes the block "hero_".
    ui.start_params.hero_class = 7;
    EXPECT_EQ(ui.get_hero_face(u"face", false), "nobody.png");
    // Without a hero at all the class decides.
    core->session.reset();
    ui.start_params.hero_class = 1;
    EXPECT_EQ(ui.get_hero_face(u"face", false), "pal.png");
}

TEST_F(UiLookupTest, MoralePicturesAndTheirFallback) {
    UI_Game_c& ui = start();
    // The first flag replaces the value by the key "-6", so the 2 is ignored; the second chooses
    // between the blocks "big" and "small".
    EXPECT_EQ(ui.get_morale_picture(true, true, 2), "special.png");
    EXPECT_EQ(ui.get_morale_picture(false, true, 2), "big2.png");
    EXPECT_EQ(ui.get_morale_picture(false, false, -3), "small-3.png");
    EXPECT_EQ(ui.get_morale_picture(false, false, 2), "unknown_picture.png");
    EXPECT_EQ(ui.get_morale_picture(true, false, 3), "unknown_picture.png");  // no "-6" among the small
}

TEST_F(UiLookupTest, OptionsConvertTheCameraAndStereoValues) {
    UI_Game_c& ui = start();
    struct case_s {
        float sens;
        bool invert;
        float sensitivity;
    };
    // The sign becomes the invert flag and the magnitude m becomes (m - 0.01) / 0.69, held within
    // 0 and 1. So 1.0 would give about 1.43 and ends at 1, while 0.005 would fall below zero and
    // ends at 0.
    const case_s cases[] = {{-0.2f, true, (0.2f - 0.01f) / 0.69f}, {1.0f, false, 1.0f}, {0.005f, false, 0.0f},
                            {-5.0f, true, 1.0f}};
    for (const case_s& c : cases) {
        game_config().map_camera_sens_x = c.sens;
        game_options_s o;
        ui.get_options(o);
        EXPECT_EQ(o.invert_x, c.invert) << c.sens;
        EXPECT_FLOAT_EQ(o.mouse_sens, c.sensitivity) << c.sens;
    }
    // Ties the expression used in the first case to a plain number: 0.19 / 0.69 is about 0.2754.
    EXPECT_NEAR((0.2f - 0.01f) / 0.69f, 0.2754f, 1e-4f);
    game_config().map_camera_sens_y = -0.1f;
    game_config().StereoEyesDist = 0.5f;
    game_config().ScreenResoultionX = 1280;
    game_config().r_water_quality = 3;
    game_options_s o;
    ui.get_options(o);
    EXPECT_TRUE(o.invert_y);
    EXPECT_FLOAT_EQ(o.stereo_effect, 1.0f);
    EXPECT_EQ(o.screen_width, 1280);
    EXPECT_EQ(o.water_quality, 3);
    EXPECT_EQ(o.language, std::string(g_app_config()->language));
}

TEST_F(UiLookupTest, SpiritFoldersAreBuiltOnce) {
    UI_Game_c& ui = start();
    // The reference is read again after "reaper" has been built, so adding a folder must not move
    // the ones already handed out.
    servlib::storage_folder_c& first = ui.get_spirit_folder("sleem");
    EXPECT_EQ(&ui.get_spirit_folder("sleem"), &first);
    EXPECT_NE(&ui.get_spirit_folder("reaper"), &first);
    EXPECT_STREQ(first.name().c_str(), "sleem");
    ASSERT_EQ(first.count(), 1u);  // no definition: "main" alone
    const servlib::storage_folder_c* main = first.find_folder("main");
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->get_str("class").c_str(), "spirit");
    // A null name counts as the empty name and shares its folder.
    EXPECT_EQ(&ui.get_spirit_folder(nullptr), &ui.get_spirit_folder(""));
}

TEST_F(UiLookupTest, TopFormUnsignedStatisticsAndCaptives) {
    UI_Game_c& ui = start();
    EXPECT_EQ(ui.get_top_form(), nullptr);
    ui.open_form_by_name("map");
    game_form_c* info = ui.open_form_by_name("info");
    EXPECT_EQ(ui.get_top_form(), info);

    ui.requests = 0;
    // As a signed number this value would be -16; it has to come back unchanged through the
    // unsigned getter.
    ui.stat_set_uint("cbbuid", 0xFFFFFFF0u);
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestMedals);
    // "abc" sorts before "cbbuid" and shifts it, so the next read proves that the value is found
    // by name and not by an old position.
    ui.stat_set("abc", 1);
    EXPECT_EQ(ui.stat_get_uint("cbbuid"), 0xFFFFFFF0u);
    EXPECT_EQ(ui.stat_get_uint("nothing"), 0u);
    ui.stat_set_uint("cbbuid", 7);
    // Two items: writing "cbbuid" again replaced its value, and asking for "nothing" created no
    // entry.
    ASSERT_EQ(ui.stats_folder()->count(), 2u);
    EXPECT_EQ(ui.stat_get_uint("cbbuid"), 7u);

    EXPECT_TRUE(ui.can_be_captive(u"peasant"));
    EXPECT_TRUE(ui.can_be_captive(u"thief"));
    EXPECT_FALSE(ui.can_be_captive(u"Peasant"));
    EXPECT_FALSE(ui.can_be_captive(u""));
    EXPECT_FALSE(ui.can_be_captive(nullptr));
}

TEST_F(UiLookupTest, TheArmyCacheFollowsTheRefreshRequestOnly) {
    UI_Game_c& ui = start();
    logic_unit_c* hero = make_hero(nullptr);
    army_c army;
    army.attach(hero);
    // Slot 2 of the army is index 1 in get_army_morale, which counts from 0.
    army.set_slot(2, "peasant", 12, false);
    // The UI is never handed this army object, so the slot has to reach the hero before a refresh
    // can find it.
    army.write_back();

    bool flag = true;
    std::int32_t value = 77;
    std::u16string text = u"untouched";
    // Indices 5 and -1 are out of range and leave all three outputs alone. A valid index with an
    // empty record also returns false, but it resets the flag and the value, as the check after
    // the first refresh shows.
    EXPECT_FALSE(ui.get_army_morale(5, flag, value, &text));
    EXPECT_FALSE(ui.get_army_morale(-1, flag, value, &text));
    EXPECT_TRUE(flag);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(text, u"untouched");

    // Bit 1 clear: the army changed, the cache did not.
    ui.requests = 0;
    ui.refresh_army_cache();
    EXPECT_FALSE(ui.get_army_morale(1, flag, value, &text));
    EXPECT_FALSE(flag);
    EXPECT_EQ(value, 0);

    // The medal bit is set as well to show that the refresh takes away its own bit only.
    ui.requests = UI_Game_c::kRequestArmy | UI_Game_c::kRequestMedals;
    ui.refresh_army_cache();
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestMedals);
    EXPECT_TRUE(ui.get_army_morale(1, flag, value, &text));
    EXPECT_GE(value, -5);
    EXPECT_LE(value, 5);
    EXPECT_FALSE(ui.get_army_morale(0, flag, value, nullptr));

    // The slot empties: the next refresh clears its record.
    army.attach(hero);
    army.set_slot(2, "", 0, false);
    army.write_back();
    ui.requests = UI_Game_c::kRequestArmy;
    ui.refresh_army_cache();
    EXPECT_FALSE(ui.get_army_morale(1, flag, value, &text));
}

}  // namespace
}  // namespace uitest
