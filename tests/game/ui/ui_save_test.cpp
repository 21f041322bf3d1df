// The game UI's share of a save: sealed word lists, the save history in the
// game variables, the permission, the UI's records and its "saveinfo" rows.
#include "tests/engine/input/log_capture.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/map_fixture.h"

#include "engine/servlib/storage/storage.h"
#include "game/actions/switch_location_action.h"
#include "game/logic/army.h"
#include "game/location/game_location.h"
#include "game/session/game_save.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_var.h"
#include "game/session/save_manager.h"
#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "game/core/info_container.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "platform/window/window.h"
#include "engine/servlib/pack/stream.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"
#include "game/ui/ui_save.h"
#include "game/atoms/client_hero.h"
#include "engine/servlib/servlib.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/form_map.h"
#include "engine/gui/gui_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace uitest {
namespace {

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Digests of P1 P2 P3 P4 W written by Python's hashlib.md5 over the packed
// little-endian words.
TEST(SealedWordLists, DigestsMatchAnIndependentRendering) {
    struct case_s {
        std::vector<std::uint32_t> words;
        const char* digest;
    };
    const case_s cases[] = {
        {{6250}, "c161e2bfc00d98504071165ac0112f4c"},  // P1 is the first marker word
        {{100, 6250}, "be6e0e635ead2bffc6180bd68e8880df"},
        {{6250, 6250}, "7312be2c6369f8ba2b8cecd0e7cf10dd"},
    };
    for (const case_s& c : cases) {
        std::vector<std::uint8_t> buffer = ui_save::words_to_bytes(c.words);
        ui_save::seal_word_list(buffer);
        ASSERT_EQ(buffer.size(), 16 + 4 * c.words.size());
        EXPECT_EQ(hex(buffer.data(), 16), c.digest);
        EXPECT_EQ(ui_save::bytes_to_words(std::span<const std::uint8_t>(buffer).subspan(16)), c.words);
        ASSERT_TRUE(ui_save::open_sealed_word_list(buffer));
        EXPECT_EQ(ui_save::bytes_to_words(buffer), c.words);
    }
}

TEST(SealedWordLists, DamagedSealsDoNotOpen) {
    std::vector<std::uint8_t> good = ui_save::words_to_bytes(std::vector<std::uint32_t>{1, 2, 3});
    ui_save::seal_word_list(good);
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> broken = good;
        broken[i] ^= 0x40;
        EXPECT_FALSE(ui_save::open_sealed_word_list(broken)) << "byte " << i;
    }
    std::vector<std::uint8_t> digest_only(good.begin(), good.begin() + 16);
    EXPECT_FALSE(ui_save::open_sealed_word_list(digest_only));
    std::vector<std::uint8_t> ragged = good;
    ragged.push_back(0);
    EXPECT_FALSE(ui_save::open_sealed_word_list(ragged));
    std::vector<std::uint8_t> empty;
    EXPECT_FALSE(ui_save::open_sealed_word_list(empty));
}

class UiSaveTest : public UiTest {
protected:
    UI_Game_c& start() {
        UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\nhero {\nform=hero\n}\n"));
        return ui;
    }
    logic_unit_c* make_hero() {
        auto session = std::make_unique<script_session_s>();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        logic_unit_c* hero = session->hero;
        core->session = std::move(session);
        return hero;
    }
    void TearDown() override {
        logic_action_switch_location_c::reset_switch_state();
        if (core != nullptr) {
            core->session.reset();
            core->state = 0;
            core->hero_atom = nullptr;
        }
        hero_atom_.reset();
        UiTest::TearDown();
    }
    // The hero's atom with a hero client whose flight is under way at that
    // rate (taking off above 0, landing below, on the ground at 0).
    void hero_flight(float rate) {
        if (!hero_atom_) {
            atom_create_params_s params;
            hero_atom_ = std::make_unique<worldtest::test_atom_c>(params, ATOM_KIND_HERO);
            hero_atom_->set_client(std::make_unique<client_hero_c>(hero_atom_.get()));
            core->hero_atom = hero_atom_.get();
        }
        static_cast<client_hero_c*>(hero_atom_->client())->flight_duration = rate;
    }
    std::unique_ptr<worldtest::test_atom_c> hero_atom_;
    static std::vector<std::uint32_t> sealed_words(UI_Game_c& ui, const char* name) {
        const servlib::storage_item_base_c* item = ui.game_vars().find_item(name);
        if (item == nullptr || item->kind() != servlib::storage_kind_file) return {};
        std::uint32_t size = 0;
        const auto* data = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
        std::vector<std::uint8_t> bytes(data, data + size);
        if (!ui_save::open_sealed_word_list(bytes)) return {0xDEADu};
        return ui_save::bytes_to_words(bytes);
    }
    static std::vector<std::string> names(const servlib::storage_folder_c& folder) {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < folder.count(); ++i) out.emplace_back(folder.get(i)->name().c_str());
        return out;
    }
};

TEST_F(UiSaveTest, AFreshGameStartsItsHistoryAndEachSaveGrowsTheSealedList) {
    UI_Game_c& ui = start();
    ui.record_save_history();
    EXPECT_EQ(ui.get_game_var("bldhist"), "/6250");
    EXPECT_EQ(sealed_words(ui, "v41x67fbldhist"), std::vector<std::uint32_t>{6250});
    EXPECT_EQ(ui.game_vars().find_item("devmodez"), nullptr);  // developer mode never used
    ui.record_save_history();
    EXPECT_EQ(ui.get_game_var("bldhist"), "/6250");
    EXPECT_EQ(sealed_words(ui, "v41x67fbldhist"), (std::vector<std::uint32_t>{6250, 6250}));
}

TEST_F(UiSaveTest, AnOlderHistoryIsSealedFromItsText) {
    UI_Game_c& ui = start();
    ui.set_game_var("bldhist", "/100// x1 / 200 ");
    ui.record_save_history();
    EXPECT_EQ(ui.get_game_var("bldhist"), "/100// x1 / 200 /6250");
    EXPECT_EQ(sealed_words(ui, "v41x67fbldhist"), (std::vector<std::uint32_t>{100, 0, 200, 6250}));

    // A broken seal is left as it is; an item of another kind too.
    servlib::storage_folder_c& vars = ui.game_vars();
    const std::uint8_t junk[20] = {1, 2, 3};
    vars.put(new servlib::storage_file_c("v41x67fbldhist", junk, sizeof junk));
    ui.record_save_history();
    std::uint32_t size = 0;
    const void* data = static_cast<servlib::storage_file_c*>(vars.find_item("v41x67fbldhist"))->get_data(size);
    ASSERT_EQ(size, sizeof junk);
    EXPECT_EQ(std::memcmp(data, junk, size), 0);
    ui.set_game_var("v41x67fbldhist", "text");
    ui.record_save_history();
    EXPECT_EQ(ui.get_game_var("v41x67fbldhist"), "text");
}

TEST_F(UiSaveTest, TheDeveloperListFollowsTheDeveloperModeFlag) {
    UI_Game_c& ui = start();
    servlib::storage_folder_c& vars = ui.game_vars();
    const std::uint8_t junk[24] = {9};
    vars.put(new servlib::storage_file_c("devmodez", junk, sizeof junk));
    ui.record_save_history();  // flag clear: untouched
    EXPECT_EQ(static_cast<servlib::storage_file_c*>(vars.find_item("devmodez"))->size(), sizeof junk);
    core->state |= 0x20;
    ui.record_save_history();  // broken: a new one-word list
    EXPECT_EQ(sealed_words(ui, "devmodez"), std::vector<std::uint32_t>{6250});
    ui.record_save_history();
    EXPECT_EQ(sealed_words(ui, "devmodez"), (std::vector<std::uint32_t>{6250, 6250}));
    ui.set_game_var("devmodez", "not a file");
    ui.record_save_history();
    EXPECT_EQ(sealed_words(ui, "devmodez"), std::vector<std::uint32_t>{6250});
}

TEST_F(UiSaveTest, EachRowOfThePermissionRefusesInTurn) {
    UI_Game_c& ui = start();
    EXPECT_TRUE(ui.can_save());
    game_form_c* holder = nullptr;
    struct row_s {
        const char* what;
        std::function<void()> set, clear;
    };
    const row_s rows[] = {
        {"level-ups pending", [&] { ui.set_flag_bits(game_ui_port_c::kLevelupFlag, true); },
         [&] { ui.set_flag_bits(game_ui_port_c::kLevelupFlag, false); }},
        {"battle screen", [&] { ui.open_form_by_name("arena"); }, [&] { ui.close_form("arena"); }},
        {"block counter", [&] { ui.scenario_locks = 1; }, [&] { ui.scenario_locks = 0; }},
        {"cut-scene", [&] { holder = ui.open_form_by_name("info"); ui.cutscene_player.set_target(holder); },
         [&] { ui.cutscene_player.set_target(nullptr); ui.close_form("info"); }},
        {"pause bit", [&] { ui.pause_flags = 0x4; }, [&] { ui.pause_flags = 0; }},
        {"switch pending", [] { logic_action_switch_location_c::set_switch_lock(-1); },
         [] { logic_action_switch_location_c::reset_switch_state(); }},
        {"hero taking off", [&] { hero_flight(1.5f); }, [&] { hero_flight(0.0f); }},
        {"hero landing", [&] { hero_flight(-0.5f); }, [&] { hero_flight(0.0f); }},
    };
    for (const row_s& row : rows) {
        row.set();
        EXPECT_FALSE(ui.can_save()) << row.what;
        ui.set_flag_bits(UI_Game_c::kSaveAlways, true);
        EXPECT_TRUE(ui.can_save()) << row.what << " under bit 21";
        ui.set_flag_bits(UI_Game_c::kSaveAlways, false);
        row.clear();
        EXPECT_TRUE(ui.can_save()) << row.what << " cleared";
    }
    // Pause bits 1 and 31 do not stop a save.
    ui.pause_flags = 0x2 | UI_Game_c::kPauseSaveRecorded;
    EXPECT_TRUE(ui.can_save());
}

TEST_F(UiSaveTest, TheUisRecordsComeInOrderWithTheirOptionalOnes) {
    UI_Game_c& ui = start();
    ui.start_params = {u"Olaf", u"the Red", u"Rex", 3, 1, 2};
    ui.map_clouds = {{"c1", 4}};
    ui.map_markers = {{"m1", u"here", 5, -6}};
    ui.scenario_locks = 2;
    ui.set_game_var("q", "1");
    {
        servlib::storage_folder_c tree;
        ASSERT_TRUE(ui.write_ui_records_front(tree));
        EXPECT_EQ(names(tree), (std::vector<std::string>{"crap", "clouds", "hero", "mapm", "gamemisc", "gv"}));
        const servlib::storage_folder_c* hero = tree.find_folder("hero");
        ASSERT_NE(hero, nullptr);
        EXPECT_EQ(names(*hero), (std::vector<std::string>{"pn", "n", "nickname", "h", "c", "d"}));
        EXPECT_EQ(hero->get_wstr("pn"), servlib::storage_wstr_t(u"Rex"));
        EXPECT_EQ(hero->get_int("c", 0), 1);
        EXPECT_EQ(tree.find_folder("clouds")->get_uint("c1", 0), 4u);
        EXPECT_EQ(tree.find_folder("mapm")->find_folder("m1")->get_int("y", 0), -6);
        EXPECT_EQ(tree.find_folder("gamemisc")->get_int("hernm", 0), 2);
        EXPECT_EQ(tree.find_folder("gv")->get_str("q"), servlib::storage_name_t("1"));
    }
    ui.pause_flags = UI_Game_c::kPauseSaveRecorded;
    ui.set_flag_bits(game_ui_port_c::kAlwaysShowUnitInfo, true);
    servlib::storage_folder_c tree;
    ASSERT_TRUE(ui.write_ui_records_front(tree));
    EXPECT_EQ(names(tree), (std::vector<std::string>{"crap", "pause", "flags", "clouds", "hero", "mapm", "gamemisc", "gv"}));
    EXPECT_EQ(tree.get_uint("flags", 0), 1u);

    // Busy with level-ups: nothing at all, unless bit 21 forces the save.
    servlib::storage_folder_c refused;
    ui.set_flag_bits(game_ui_port_c::kLevelupFlag, true);
    EXPECT_FALSE(ui.write_ui_records_front(refused));
    EXPECT_EQ(refused.count(), 0u);
    ui.set_flag_bits(UI_Game_c::kSaveAlways, true);
    EXPECT_TRUE(ui.write_ui_records_front(refused));
}

TEST_F(UiSaveTest, TheNoiseRecordStaysWithinItsSizesAndLeavesTheSharedGenerator) {
    UI_Game_c& ui = start();
    std::size_t smallest = 1000, largest = 0;
    for (int i = 0; i < 400; ++i) {
        servlib::storage_folder_c tree;
        ASSERT_TRUE(ui.write_ui_records_front(tree));
        const auto* crap = static_cast<const servlib::storage_file_c*>(tree.find_item("crap"));
        ASSERT_NE(crap, nullptr);
        smallest = std::min<std::size_t>(smallest, crap->size());
        largest = std::max<std::size_t>(largest, crap->size());
    }
    EXPECT_GE(smallest, 11u);
    EXPECT_LE(largest, 47u);
    EXPECT_LT(smallest, largest);  // noise, not a fixed length
}

TEST_F(UiSaveTest, SaveInfoRowsReadTheHeroWithTheirDefaults) {
    UI_Game_c& ui = start();
    logic_unit_c* hero = make_hero();
    army_c army;
    army.attach(hero);
    army.set_slot(1, "archer", 10, false);
    army.set_slot(3, "knight", 2, false);
    army.set_slot(5, "peasant", 50, false);
    army.write_back();
    ui.start_params.hero_class = 2;
    ui.start_params.difficulty = 3;
    ui.build_numbers = ui_save::words_to_bytes(std::vector<std::uint32_t>{6100});
    ui.save_thumbnail = {1, 2, 3};

    servlib::storage_folder_c info("saveinfo");
    ui.write_save_info(info);
    EXPECT_EQ(names(info), (std::vector<std::string>{
                               "screenshot", "slotpicture", "level", "name", "nickname", "rank", "heraldic", "type",
                               "leadership", "money", "dfclt", "exp", "exp_max", "rage", "rage_max", "mana",
                               "mana_max", "army_1", "army_count_1", "army_3", "army_count_3", "army_5",
                               "army_count_5", "bnums"}));
    EXPECT_EQ(info.get_int("level", 0), -1);
    EXPECT_EQ(info.get_wstr("name"), servlib::storage_wstr_t(u"Unknown"));
    EXPECT_EQ(info.get_wstr("nickname"), servlib::storage_wstr_t(u"Unknowy"));
    EXPECT_EQ(info.get_int("type", 0), 2);
    EXPECT_EQ(info.get_int("dfclt", 0), 3);
    EXPECT_EQ(info.get_str("army_3"), servlib::storage_name_t("knight.png"));
    EXPECT_EQ(info.get_int("army_count_5", 0), 50);
    std::uint32_t size = 0;
    const auto* bnums = static_cast<const std::uint8_t*>(
        static_cast<const servlib::storage_file_c*>(info.find_item("bnums"))->get_data(size));
    EXPECT_EQ(ui_save::bytes_to_words(std::span<const std::uint8_t>(bnums, size)),
              (std::vector<std::uint32_t>{6100, 6250}));
    EXPECT_EQ(ui.build_numbers.size(), 4u);  // the list itself is not changed

    ui.set_flag_bits(UI_Game_c::kSaveAlways, true);
    servlib::storage_folder_c forced("saveinfo");
    ui.write_save_info(forced);
    EXPECT_EQ(forced.find_item("screenshot"), nullptr);
    EXPECT_EQ(forced.find_item("slotpicture"), nullptr);
    EXPECT_EQ(names(forced).front(), "level");
}

TEST_F(UiSaveTest, ARefusedSaveAnswersFalseAndStoresNothing) {
    UI_Game_c& ui = start();
    save_entry_c entry;
    ui.scenario_locks = 1;
    EXPECT_FALSE(ui.save_game(entry));
    EXPECT_EQ(ui.get_game_var("bldhist"), "");  // not allowed: nothing touched
    ui.scenario_locks = 0;
    // No logic server runs here: the records are refused, and the answer
    // says so rather than claiming a save.
    EXPECT_FALSE(ui.save_game(entry));
    // The history counts stored saves only: a fresh game's stays empty, an
    // older one (developer lists too) stays as it was.
    const auto variables = [&ui] {
        servlib::stream_output_memory_c<4096> out;
        return ui.game_vars().save(out, 0) ? std::string(reinterpret_cast<const char*>(out.data()), out.size())
                                           : std::string("<unsaved>");
    };
    EXPECT_EQ(ui.game_vars().find_item("bldhist"), nullptr);
    EXPECT_EQ(ui.game_vars().find_item("v41x67fbldhist"), nullptr);
    ui.set_game_var("bldhist", "/100");
    core->state |= 0x20;  // developer mode used
    ui.record_save_history();
    const std::string history = variables();
    EXPECT_FALSE(ui.save_game(entry));
    EXPECT_EQ(ui.get_game_var("bldhist"), "/100/6250");
    EXPECT_EQ(sealed_words(ui, "v41x67fbldhist"), (std::vector<std::uint32_t>{100, 6250}));
    EXPECT_EQ(sealed_words(ui, "devmodez"), std::vector<std::uint32_t>{6250});
    EXPECT_EQ(variables(), history);
}

TEST_F(UiSaveTest, TheUisRecordsLoadBackWhatWasSaved) {
    UI_Game_c& ui = start();
    uitest::fill_ui_save_state(ui);
    ui.stat_set_in("units_kupleno", "archer", 2);
    ui.pause_flags = UI_Game_c::kPauseSaveRecorded;
    ui.set_flag_bits(game_ui_port_c::kAlwaysShowUnitInfo, true);
    servlib::storage_folder_c tree;
    ASSERT_TRUE(ui.write_ui_records_front(tree));
    ui.write_ui_records_back(tree);
    tree.add(new servlib::storage_int_c("nobody_reads_this", 1));
    ASSERT_EQ(names(tree).back(), "nobody_reads_this");

    // Everything changed, then the records applied.
    ui.start_params = {};
    ui.map_clouds.clear();
    ui.map_markers = {{"old", u"", 0, 0}, {"older", u"", 0, 0}};
    ui.scenario_locks = 0;
    ui.item_effects.countdown = 0.0f;
    ui.player_id = 0;
    ui.game_vars().clear();
    ui.set_game_var("stale", "x");
    ui.pause_flags = 0;
    ui.set_flag_bits(game_ui_port_c::kAlwaysShowUnitInfo, false);
    ui.open_form_by_name("map");
    testing_support::LogCapture log;
    ui.apply_records(tree, false);
    EXPECT_EQ(log.count(u"[state load] handler not found: nobody_reads_this"), 1);
    EXPECT_EQ(ui.start_params.hero_name, u"Olaf");
    EXPECT_EQ(ui.start_params.pet_name, u"Rex");
    EXPECT_EQ(ui.start_params.hero_class, 1);
    EXPECT_EQ(ui.start_params.difficulty, 2);
    EXPECT_EQ(ui.map_clouds, (std::vector<UI_Game_c::map_cloud_s>{{"c1", 4, 2}, {"c2", 0, 2}}));
    ASSERT_EQ(ui.map_markers.size(), 1u);
    EXPECT_EQ(ui.map_markers[0].text, u"here");
    EXPECT_EQ(ui.map_markers[0].y, -6);
    EXPECT_EQ(ui.scenario_locks, 2);
    EXPECT_FLOAT_EQ(ui.item_effects.countdown, 2.5f);
    EXPECT_EQ(ui.player_id, 77u);
    EXPECT_EQ(ui.get_game_var("q"), "1");
    EXPECT_EQ(ui.get_game_var("stale"), "");
    // The statistics travel in "gv" with the variables.
    EXPECT_EQ(ui.stat_get("wins"), 3);
    EXPECT_EQ(ui.stat_get_in("units_kupleno", "archer"), 2);
    EXPECT_TRUE(ui.pause_after_load);
    EXPECT_NE(ui.flags() & game_ui_port_c::kAlwaysShowUnitInfo, 0u);
    EXPECT_TRUE(ui.open_forms().empty());  // the "ui" record closes the forms

    // "flags" 0 clears the bit; a "hero" without "c" is class -1.
    servlib::storage_folder_c other;
    other.add(new servlib::storage_uint_c("flags", 0));
    auto* hero = new servlib::storage_folder_c("hero");
    hero->add(new servlib::storage_wstr_c("n", servlib::storage_wstr_t(u"Ann")));
    other.add(hero);
    ui.apply_records(other, false);
    EXPECT_EQ(ui.flags() & game_ui_port_c::kAlwaysShowUnitInfo, 0u);
    EXPECT_EQ(ui.start_params.hero_class, -1);
    EXPECT_EQ(ui.start_params.hero_name, u"Ann");
    EXPECT_EQ(ui.start_params.pet_name, u"");
}

TEST_F(UiSaveTest, TheHeroLevelNeedsExperienceBelowTheNextThreshold) {
    UI_Game_c& ui = start_ui(config("", "exptable=100,300\ndifficulty_k {\nexp=1|1.5\n}\n"));
    ui.start_params.difficulty = 1;  // thresholds 150, 450
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 1}, {149, 1}, {150, 2}, {449, 2}, {450, 3}, {99999, 3}};
    for (const auto& [experience, level] : cases) EXPECT_EQ(ui.hero_level_for(experience), level) << experience;
    ui.rules.hero_exp.clear();
    EXPECT_EQ(ui.hero_level_for(0), 1);
}

// A quick save of this campaign with that version (none: -1) whose data
// is not a save: what loads it fails after the version question. Each one a
// minute later than the one before; a thumbnail byte other than 0 stores
// both thumbnails filled with it.
void write_campaign_quick_save(std::int32_t version, int& saves, std::uint8_t thumbnail = 0) {
    ++saves;
    platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 2, 15, 10, static_cast<std::uint16_t>(saves), 0, 0});
    std::unique_ptr<save_entry_c> entry = Savemanager::Instance().make_quick_slot();
    ASSERT_NE(entry, nullptr);
    servlib::storage_folder_c info("saveinfo");
    info.add(new servlib::storage_str_c("session", servlib::storage_name_t(app_campaign_text().c_str())));
    if (version >= 0) info.add(new servlib::storage_int_c("version", version));
    const std::vector<std::uint8_t> builds = ui_save::words_to_bytes(std::vector<std::uint32_t>{5000});
    info.add(new servlib::storage_file_c("bnums", builds.data(), static_cast<std::uint32_t>(builds.size())));
    if (thumbnail != 0) {
        const std::vector<std::uint8_t> picture(64, thumbnail);
        info.add(new servlib::storage_file_c("screenshot", picture.data(), static_cast<std::uint32_t>(picture.size())));
        info.add(new servlib::storage_file_c("slotpicture", picture.data(), 16));
    }
    servlib::stream_output_memory_c<4096> bytes;
    ASSERT_TRUE(info.save(bytes, 0));
    const char data[16] = "not a save tree";
    const std::uint8_t crc[4] = {};
    ASSERT_TRUE(entry->write(sizeof data, data, sizeof crc, crc, bytes.size(), bytes.data()));
}

// Quick saves into a temporary personal folder, on the virtual clock.
class UiQuickTest : public UiSaveTest {
protected:
    void SetUp() override {
        UiSaveTest::SetUp();
        platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 2, 15, 10, 0, 0, 0});
        set_personal_folder((personal_.path() + "/").c_str());
    }
    void TearDown() override {
        set_personal_folder("");
        UiSaveTest::TearDown();
    }
    void write_quick_save(std::int32_t version, std::uint8_t thumbnail = 0) {
        write_campaign_quick_save(version, saves_, thumbnail);
    }
    // The quick saves listed, newest first: folder and stored information
    // (the thumbnails among it).
    static std::vector<std::pair<std::string, std::string>> quick_saves_stored() {
        save_list_t list;
        Savemanager::Instance().list_saves(list, nullptr, false, true);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : list) {
            if (!e->quick) continue;
            std::string info(e->info_size, '\0');
            std::uint32_t got = 0;
            if (!e->read_info(info.data(), e->info_size, &got)) info = "<unread>";
            info.resize(got);
            out.emplace_back(e->folder_name8(), info);
        }
        return out;
    }
    std::uint32_t quick_entries() {
        save_list_t list;
        Savemanager::Instance().list_saves(list, nullptr, true, true);
        std::uint32_t n = 0;
        for (const auto& e : list) n += e->quick ? 1 : 0;
        return n;
    }
    platform_test::VirtualClockScope clock_;
    int saves_ = 0;
    zvtest::TempFolder personal_;
};

TEST_F(UiQuickTest, ARefusedQuickSaveLeavesEntriesAndThumbnails) {
    UI_Game_c& ui = start();
    ui.save_thumbnail = {7, 7};
    ui.save_thumbnail_small = {8};
    ui.scenario_locks = 1;
    ui.quick_save(false);
    ui.auto_save();
    EXPECT_EQ(ui.save_thumbnail, (std::vector<std::uint8_t>{7, 7}));
    EXPECT_EQ(ui.save_thumbnail_small, std::vector<std::uint8_t>{8});
    EXPECT_EQ(quick_entries(), 0u);
    EXPECT_EQ(ui.get_game_var("bldhist"), "");
}

// A quick save that is refused, or that fails once under way, keeps every
// quick save there was with its thumbnails; only a stored one drops the
// oldest, keeping the two newest beside itself.
TEST_F(UiQuickTest, OnlyAStoredQuickSaveDropsTheOldest) {
    UI_Game_c& ui = start();
    std::vector<std::string> written;  // newest first
    for (std::uint8_t k = 1; k <= 3; ++k) {
        write_quick_save(kGameSaveVersion, k);
        std::unique_ptr<save_entry_c> newest = Savemanager::Instance().find_quick_slot();
        ASSERT_NE(newest, nullptr);
        written.insert(written.begin(), newest->folder_name8());
    }
    const std::vector<std::pair<std::string, std::string>> before = quick_saves_stored();
    std::vector<std::string> listed;
    for (const auto& stored : before) listed.push_back(stored.first);
    ASSERT_EQ(listed, written);
    struct case_s {
        const char* what;
        std::int32_t locks;
    };
    const case_s cases[] = {{"saving refused", 1}, {"no logic server writes the records", 0}};
    std::uint16_t minute = 20;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 2, 15, 10, minute++, 0, 0});
        ui.scenario_locks = c.locks;
        testing_support::LogCapture log;  // the failure is reported
        ui.quick_save(false);
        EXPECT_EQ(quick_saves_stored(), before);
    }
    ui.scenario_locks = 0;

    // A session and a running logic server: the save is stored.
    struct saving_session_c final : session_port_c {
        bool save(servlib::storage_folder_c& parent) override {
            parent.add(new servlib::storage_folder_c("session"));
            return true;
        }
    };
    core->session = std::make_unique<saving_session_c>();
    const bool server_before = ModuleLogicServer_c::existing() != nullptr;
    ModuleLogicServer_c::instance()->flags() |= ModuleLogicServer_c::kRunning;
    platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 2, 15, 10, minute, 0, 0});
    save_entry_c made_now;
    made_now.quick = true;
    ui.quick_save(false);
    const std::vector<std::pair<std::string, std::string>> after = quick_saves_stored();
    ModuleLogicServer_c::instance()->flags() &= ~ModuleLogicServer_c::kRunning;
    if (!server_before) ModuleLogicServer_c::destroy();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].first, made_now.folder_name8());
    const std::vector<std::pair<std::string, std::string>> kept(after.begin() + 1, after.end());
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{before[0], before[1]}));
}

// The main menu's scenery session goes only once a save has passed its
// checks: a damaged save leaves it running; an applied one drops it; the
// session of a game's location stays for its records to replace.
TEST_F(UiQuickTest, OnlyAnAppliedSaveDropsTheMenuScenerySession) {
    UI_Game_c& ui = start();
    struct scenery_c final : game_location_c {
        scenery_c() : game_location_c(nullptr) {}
        location_data_c* bind_location_data() override { return nullptr; }
        bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    };
    struct scenery_session_c final : session_port_c {
        game_location_c* where = nullptr;
        game_location_c* current_location() const override { return where; }
    };
    write_quick_save(kGameSaveVersion);  // its "data" is no save tree
    std::unique_ptr<save_entry_c> damaged = Savemanager::Instance().find_quick_slot();
    ASSERT_NE(damaged, nullptr);
    struct case_s {
        const char* what;
        bool has_location;
        std::uint32_t flags;
        bool kept_by_apply;
    };
    const case_s cases[] = {{"menu scenery", true, LOCATION_MENU, false},
                            {"menu scenery among other bits", true, LOCATION_MENU | 0x1u, false},
                            {"a game's location", true, 0x1u, true},
                            {"no location", false, 0, true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        scenery_c location;
        location.flags = c.flags;
        auto session = std::make_unique<scenery_session_c>();
        if (c.has_location) session->where = &location;
        session_port_c* made = session.get();
        core->session = std::move(session);
        EXPECT_FALSE(ui.load_game(*damaged));
        EXPECT_EQ(core->session.get(), made);
        servlib::storage_folder_c empty;
        ui.apply_records(empty, true);
        EXPECT_EQ(core->session.get(), c.kept_by_apply ? made : nullptr);
        core->session.reset();
    }
}

// A full load hands the saved pause to the map screen its records opened:
// "pause" pauses the game with the player's bit, no "pause" lifts a pause
// the game had; without a map screen nothing changes.
TEST_F(UiSaveTest, AFullLoadHandsTheSavedPauseToTheMapScreen) {
    register_map_form();  // the real screen in place of the probe
    UI_Game_c& ui = start();
    struct case_s {
        const char* what;
        bool map_record, pause_record, paused_before;
        bool paused_after;
    };
    const case_s cases[] = {{"map and pause", true, true, false, true},
                            {"map, no pause, paused before", true, false, true, false},
                            {"no map screen", false, true, false, false},
                            {"no map screen, paused before", false, false, true, true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        ui.close_forms_except(nullptr);
        ui.delete_marked_frames();
        ui.set_pause_flags(UI_Game_c::kPauseSaveRecorded, c.paused_before);
        servlib::storage_folder_c tree;
        if (c.pause_record) tree.add(new servlib::storage_uint_c("pause", 0));
        if (c.map_record) tree.add(new servlib::storage_uint_c("form_map", 0));
        ui.apply_records(tree, true);
        EXPECT_EQ(ui.is_form_open("map"), c.map_record);
        EXPECT_EQ((ui.pause_flags & UI_Game_c::kPauseSaveRecorded) != 0, c.paused_after);
    }
    ui.set_pause_flags(UI_Game_c::kPauseSaveRecorded, false);
    ui.close_forms_except(nullptr);
    ui.delete_marked_frames();
}

TEST_F(UiQuickTest, NothingToLoadDoesNothing) {
    UI_Game_c& ui = start();
    const std::uint32_t before = ui.quick_load_requests;
    ui.do_quick_load();
    EXPECT_EQ(ui.quick_load_requests, before + 1);
    EXPECT_TRUE(ui.open_forms().empty());
}

TEST_F(UiQuickTest, CurrentSavesLoadAtOnceAndOldOnesAskFirst) {
    struct case_s {
        std::int32_t version;
        bool asks;
    };
    const case_s cases[] = {{204, false}, {303, false}, {203, true}, {-1, true}};
    UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\n", "labels {\nbadsave=Old save: load it?\n}\n"));
    for (const case_s& c : cases) {
        ui.close_forms_except(nullptr);
        write_quick_save(c.version);
        testing_support::LogCapture log;
        ui.build_numbers = {1, 2, 3, 4};
        ui.do_quick_load();
        EXPECT_EQ(ui.is_form_open("message_box"), c.asks) << c.version;
        // The junk data never loads: the build numbers stay.
        EXPECT_EQ(ui.build_numbers, (std::vector<std::uint8_t>{1, 2, 3, 4})) << c.version;
        const std::size_t reports = log.records.size();
        if (!c.asks) {
            EXPECT_GT(reports, 0u) << c.version;  // the failed load was reported
            continue;
        }
        EXPECT_EQ(reports, 0u) << c.version;  // nothing loaded yet
        auto* box = dynamic_cast<mb_processing_c*>(ui.find_form("message_box")->processor());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->style(), u"sysyn");
        EXPECT_EQ(box->pause_bits(), 256u);
        EXPECT_EQ(box->text(), u"Old save: load it?");
    }
}

TEST_F(UiQuickTest, WithoutLabelsTheOldSaveLoadsAtOnce) {
    UI_Game_c& ui = start();
    write_quick_save(100);
    testing_support::LogCapture log;
    ui.do_quick_load();
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(log.count(u"labels configuration not found"), 1);
    EXPECT_GT(log.records.size(), 1u);  // and the load was tried
}

TEST_F(UiQuickTest, AnotherCampaignsSaveStopsSilently) {
    UI_Game_c& ui = start();
    write_quick_save(303);
    std::snprintf(g_app_config()->session, sizeof g_app_config()->session, "other");
    testing_support::LogCapture log;
    ui.do_quick_load();
    EXPECT_TRUE(log.records.empty());
    EXPECT_FALSE(ui.is_form_open("message_box"));
}

// The cursor the core shows and whether it is locked, seen from inside the
// work: at the quick save's thumbnail capture, and at each report made while
// the game is written or loaded (both fail here, and say so).
struct cursor_seen_s {
    std::string name;
    bool locked;
    bool operator==(const cursor_seen_s&) const = default;
};
void PrintTo(const cursor_seen_s& seen, std::ostream* out) {
    *out << '"' << seen.name << '"' << (seen.locked ? " locked" : " free");
}

cursor_seen_s cursor_now() {
    return {g_core->cursor_name.c_str(), (g_core->flags & CORE_CURSOR_LOCKED) != 0};
}

class cursor_on_report_c final : public testing_support::LogCapture {
public:
    void write(const zv::LogRecord& r) override {
        LogCapture::write(r);
        seen.push_back(cursor_now());
    }
    std::vector<cursor_seen_s> seen;
};

class cursor_on_capture_c final : public screen_port_c {
public:
    void capture_thumbnails(std::int32_t, std::int32_t, std::vector<std::uint8_t>&, std::int32_t, std::int32_t,
                            std::vector<std::uint8_t>&) override {
        seen.push_back(cursor_now());
    }
    std::vector<cursor_seen_s> seen;
};

TEST_F(UiQuickTest, TheCursorIsBusyAndLockedWhileAQuickSaveOrLoadWorks) {
    UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\nhero {\nform=hero\n}\n",
                                    "labels {\nbadsave=Old save: load it?\n}\n"));
    // The two cursors by name (distinct system cursors as handles).
    for (const auto& [name, id] : {std::pair{"busy", platform::IDC_WAIT}, std::pair{"uiarrow", platform::IDC_WAIT + 1}}) {
        auto cursor = std::make_unique<core_cursor_s>();
        cursor->name = servlib::str_c(name);
        cursor->handle = platform::LoadCursorW(nullptr, id);
        core->cursors.push_back(std::move(cursor));
    }
    const cursor_seen_s busy_locked{"busy", true}, arrow_free{"uiarrow", false};

    // Nothing to load: the cursor stays as it was.
    ui.do_quick_load();
    EXPECT_EQ(cursor_now(), (cursor_seen_s{"", false}));

    cursor_on_capture_c capture;
    set_screen_port(&capture);
    {
        // The headless game has no session to write: the writer reports
        // its refusal, from inside the busy stretch too.
        cursor_on_report_c log;
        ui.quick_save(false);
        EXPECT_FALSE(log.seen.empty());
        for (const cursor_seen_s& seen : log.seen) EXPECT_EQ(seen, busy_locked) << seen.name;
    }
    set_screen_port(nullptr);
    ASSERT_EQ(capture.seen.size(), 1u);
    EXPECT_EQ(capture.seen[0], busy_locked);
    EXPECT_EQ(cursor_now(), arrow_free);

    // A current save of this campaign loads at once; the only records made
    // while it loads come from inside the busy stretch.
    write_quick_save(303);
    {
        cursor_on_report_c log;
        ui.do_quick_load();
        ASSERT_FALSE(log.seen.empty());
        for (const cursor_seen_s& seen : log.seen) EXPECT_EQ(seen, busy_locked) << seen.name;
    }
    EXPECT_EQ(cursor_now(), arrow_free);

    // Another campaign's save stops silently, an old one waits for the
    // player's answer (its box shows the arrow): either way the cursor is
    // back as it was, unlocked.
    struct stop_s {
        const char* what;
        std::int32_t version;
        const char* campaign;
        bool asks;
    };
    const stop_s stops[] = {{"another campaign's save", kGameSaveVersion, "other", false},
                            {"an old save", 203, nullptr, true}};
    for (const stop_s& stop : stops) {
        SCOPED_TRACE(stop.what);
        write_quick_save(stop.version);
        const std::string own = g_app_config()->session;
        if (stop.campaign != nullptr)
            std::snprintf(g_app_config()->session, sizeof g_app_config()->session, "%s", stop.campaign);
        testing_support::LogCapture log;
        ui.do_quick_load();
        std::snprintf(g_app_config()->session, sizeof g_app_config()->session, "%s", own.c_str());
        EXPECT_TRUE(log.records.empty());  // nothing was loaded
        EXPECT_EQ(ui.is_form_open("message_box"), stop.asks);
        EXPECT_EQ(cursor_now(), arrow_free);
        ui.close_forms_except(nullptr);
    }

    core->cursors.clear();
    core->cursor_name = servlib::str_c();
}

TEST_F(UiSaveTest, ADamagedSaveLeavesTheGameAsItWas) {
    UI_Game_c& ui = start();
    ui.set_game_var("kept", "yes");
    ui.open_form_by_name("map");
    ui.start_params.hero_name = u"Still";
    save_entry_c missing;
    EXPECT_FALSE(ui.load_game(missing));
    EXPECT_EQ(ui.get_game_var("kept"), "yes");
    EXPECT_EQ(ui.start_params.hero_name, u"Still");
    EXPECT_TRUE(ui.is_form_open("map"));
}

// A tag source that says when the last reference went.
class reset_probe_container_c final : public interface_info_container_c {
public:
    explicit reset_probe_container_c(bool& gone) : gone_(gone) {}
    ~reset_probe_container_c() override { gone_ = true; }
    servlib::storage_wstr_t text(const char*) override { return servlib::storage_wstr_t(u"probe"); }

private:
    bool& gone_;
};

TEST_F(UiSaveTest, AFullLoadEmptiesTheTagSourcesAndClearsTheCoresLeftoverBits) {
    UI_Game_c& ui = start();
    bool gone = false;
    auto* probe = new reset_probe_container_c(gone);
    ui.register_info_container("qst", probe);
    probe->release();  // the table holds the only reference now
    interface_info_container_c* common_before = ui.info_container("cgi");
    ASSERT_NE(common_before, nullptr);
    // Held here, so the fresh source cannot be made at the old one's address.
    common_before->add_ref();
    // The core's own bits (the mounted session folder among them) stay for
    // the tests after this one.
    const std::uint32_t before = core->flags;
    const std::uint32_t kept = CORE_DEV_MODE | CORE_PAUSED | 0x10000000u;
    core->flags = kept | 0x4000000u | CORE_SWITCH_DELAY;

    servlib::storage_folder_c empty;
    ui.apply_records(empty, true);
    EXPECT_TRUE(gone);  // released by the table, not leaked
    EXPECT_EQ(ui.info_container("qst"), nullptr);
    // A fresh general source and the text publisher are registered again.
    EXPECT_NE(ui.info_container("cgi"), nullptr);
    EXPECT_NE(ui.info_container("cgi"), common_before);
    EXPECT_EQ(common_before->references(), 1u);  // the table let go of the old one
    common_before->release();
    EXPECT_NE(ui.info_container("gen"), nullptr);
    EXPECT_EQ(core->flags, kept);
    core->flags = 0;

    // A partial load (a location's records) keeps both.
    bool kept_gone = false;
    auto* other = new reset_probe_container_c(kept_gone);
    ui.register_info_container("qst", other);
    other->release();
    core->flags = CORE_SWITCH_DELAY;
    ui.apply_records(empty, false);
    EXPECT_EQ(ui.info_container("qst"), other);
    EXPECT_EQ(core->flags, CORE_SWITCH_DELAY);
    core->flags = before;
}

// The old-save question on the real message box: its first button schedules
// the load, which runs at the next timer tick.
class UiQuickConfirmTest : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        set_personal_folder((personal_.path() + "/").c_str());
    }
    void TearDown() override {
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    platform_test::VirtualClockScope clock_;
    zvtest::TempFolder personal_;
    int saves_ = 0;
};

TEST_F(UiQuickConfirmTest, AConfirmedOldSaveLoadsOneTimerTickLater) {
    use_screen_1024();
    add("box_layout.txt", "gui_begin 1024 768\ngui_end\n");
    UI_Game_c& ui = start_ui("forms {\nmessage_box {\nform=mb\nui=box_layout.txt\n}\n}\n"
                             "mbox {\ndefault=0,0,0,0,1,1,1,1\nsysyn=0,0,0,0,1,1,1,1\n}\n"
                             "labels {\nbadsave=Old save: load it?\n}\n");
    ASSERT_TRUE(gui_module_c::get()->Initialize());
    write_campaign_quick_save(203, saves_);
    ui.build_numbers = {1, 2, 3, 4};
    ui.do_quick_load();
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    testing_support::LogCapture log;
    EXPECT_TRUE(box->input(true, 13, game_form_generic_c::kScanEnter));
    EXPECT_TRUE(log.records.empty());  // the answer only schedules the load
    core->realtime_timers.update(0.001);
    EXPECT_FALSE(log.records.empty());  // the load ran (and failed on the junk data)
    EXPECT_EQ(ui.build_numbers, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// An open map screen shows the loaded hero after a full load.
class UiLoadMapScreen : public MapScreen {};

TEST_F(UiLoadMapScreen, AFullLoadRefreshesTheOpenMapScreensHud) {
    UI_Game_c& ui = start();
    logic_unit_c* hero = make_hero();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->mana_shown.value, 0);
    hero->item_count_change_by_name("mana", 30);
    servlib::storage_folder_c tree;
    ui.apply_records(tree, false);  // records alone refresh nothing
    EXPECT_EQ(map->mana_shown.value, 0);
    ui.apply_records(tree, true);
    EXPECT_EQ(map->mana_shown.value, 30);
    EXPECT_EQ(map->mana_shown.maximum, 100);
    ui.close_form("map");
}

// Saves written by the game UI itself: a session that writes its record and
// a logic server that runs while the game is saved.
class UiRealSaveTest : public UiQuickTest {
protected:
    struct saving_session_c final : session_port_c {
        bool save(servlib::storage_folder_c& parent) override {
            auto* session = new servlib::storage_folder_c("session");
            session->add(new servlib::storage_folder_c("sesd"));
            parent.add(session);
            return true;
        }
        logic_unit_c* get_hero_lu() override { return hero; }
        lu_storage_c* units() override { return &registry; }
        game_location_c* current_location() const override { return where; }
        lu_storage_c registry;
        logic_unit_c* hero = nullptr;
        game_location_c* where = nullptr;
    };
    // The main menu's scenery.
    struct scenery_c final : game_location_c {
        scenery_c() : game_location_c(nullptr) { flags = LOCATION_MENU; }
        location_data_c* bind_location_data() override { return nullptr; }
        bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    };
    void TearDown() override {
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) {
            server->flags() &= ~ModuleLogicServer_c::kRunning;
            server->clear_messages();
        }
        UiQuickTest::TearDown();
        if (!server_before_) ModuleLogicServer_c::destroy();
    }
    saving_session_c& use_saving_session() {
        auto made = std::make_unique<saving_session_c>();
        saving_session_c& session = *made;
        core->session = std::move(made);
        return session;
    }
    // The game saved through the game UI now; the stored entry as a listing
    // finds it (null when nothing was stored).
    std::unique_ptr<save_entry_c> save_now(UI_Game_c& ui) {
        ModuleLogicServer_c::instance()->flags() |= ModuleLogicServer_c::kRunning;
        save_entry_c entry;
        const bool saved = ui.save_game(entry);
        ModuleLogicServer_c::instance()->flags() &= ~ModuleLogicServer_c::kRunning;
        if (!saved) return nullptr;
        return std::make_unique<save_entry_c>(entry.time, false, false, false);
    }
    static std::filesystem::path file_of(const save_entry_c& entry, const char* file) {
        return std::filesystem::path(Savemanager::Instance().local_root8()) / entry.folder_name8() / file;
    }
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::uint32_t le32(const std::string& bytes, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    }
    const bool server_before_ = ModuleLogicServer_c::existing() != nullptr;
};

// One flipped bit anywhere in "data" (the header's sizes, the packed
// stream's header, its middle, its last byte): the player's load answers
// false and leaves the game as it was, the main menu's scenery still
// running. The same save undamaged loads and drops the scenery.
TEST_F(UiRealSaveTest, AFlippedDataByteLoadsNothingAndTheMenuSceneryKeepsRunning) {
    UI_Game_c& ui = start();
    use_saving_session();
    ui.set_game_var("kept", "saved");
    ui.start_params.hero_name = u"Saved";
    const std::unique_ptr<save_entry_c> saved = save_now(ui);
    ASSERT_NE(saved, nullptr);
    const std::string good = read_file(file_of(*saved, "data"));
    ASSERT_GT(good.size(), 24u);

    // The running game differs from the save wherever a load would write.
    scenery_c scenery;
    saving_session_c& menu = use_saving_session();
    menu.where = &scenery;
    ui.set_game_var("kept", "running");
    ui.start_params.hero_name = u"Running";
    ui.map_markers = {{"m", u"", 1, 2}};
    ui.open_form_by_name("hero");
    const std::size_t offsets[] = {4, 9, 12, good.size() / 2, good.size() - 1};
    for (const std::size_t at : offsets) {
        SCOPED_TRACE(at);
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        write_file(file_of(*saved, "data"), damaged);
        const save_entry_c entry(saved->time, false, false, false);
        testing_support::LogCapture log;
        EXPECT_FALSE(ui.load_game(entry));
        EXPECT_EQ(core->session.get(), &menu);
        EXPECT_EQ(ui.get_game_var("kept"), "running");
        EXPECT_EQ(ui.start_params.hero_name, u"Running");
        EXPECT_EQ(ui.map_markers.size(), 1u);
        EXPECT_TRUE(ui.is_form_open("hero"));
        EXPECT_FALSE(ui.is_form_open("map"));
    }
    write_file(file_of(*saved, "data"), good);
    const save_entry_c entry(saved->time, false, false, false);
    EXPECT_TRUE(ui.load_game(entry));
    EXPECT_NE(core->session.get(), &menu);
    EXPECT_EQ(ui.get_game_var("kept"), "saved");
    EXPECT_EQ(ui.start_params.hero_name, u"Saved");
    EXPECT_TRUE(ui.map_markers.empty());
    EXPECT_TRUE(ui.is_form_open("map"));
}

// Damage to each of the three files, through the player's load: refused,
// the game as it was and the main menu's scenery still running.
TEST_F(UiRealSaveTest, EachDamagedFileIsRefusedAndTheGameStaysAsItWas) {
    UI_Game_c& ui = start();
    use_saving_session();
    ui.set_game_var("kept", "saved");
    const std::unique_ptr<save_entry_c> saved = save_now(ui);
    ASSERT_NE(saved, nullptr);
    struct case_s {
        const char* what;
        const char* file;
        std::function<std::string(const std::string&)> damage;
    };
    const case_s cases[] = {
        {"crc cut to three bytes", "crc", [](const std::string& b) { return b.substr(0, 3); }},
        {"crc one byte longer", "crc", [](const std::string& b) { return b + '\0'; }},
        {"crc flipped", "crc", [](const std::string& b) { return std::string(1, static_cast<char>(b[0] ^ 1)) + b.substr(1); }},
        {"data cut in half", "data", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
        {"data header only", "data", [](const std::string& b) { return b.substr(0, 12); }},
        {"info cut in half", "info", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
        {"info empty", "info", [](const std::string&) { return std::string(); }},
    };
    scenery_c scenery;
    saving_session_c& menu = use_saving_session();
    menu.where = &scenery;
    ui.set_game_var("kept", "running");
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string good = read_file(file_of(*saved, c.file));
        write_file(file_of(*saved, c.file), c.damage(good));
        const save_entry_c entry(saved->time, false, false, false);
        testing_support::LogCapture log;
        EXPECT_FALSE(ui.load_game(entry));
        EXPECT_EQ(core->session.get(), &menu);
        EXPECT_EQ(ui.get_game_var("kept"), "running");
        EXPECT_FALSE(ui.is_form_open("map"));
        write_file(file_of(*saved, c.file), good);
    }
}

// Seeded random damage to "data", "crc" and "info" (flipped bytes, a cut,
// bytes added): the player's load never crashes, and each refusal leaves
// the game and the main menu's scenery as they were.
TEST_F(UiRealSaveTest, RandomlyDamagedSavesNeverCrashTheLoadAndARefusalChangesNothing) {
    UI_Game_c& ui = start();
    use_saving_session();
    ui.set_game_var("kept", "saved");
    const std::unique_ptr<save_entry_c> saved = save_now(ui);
    ASSERT_NE(saved, nullptr);
    const char* files[] = {"data", "crc", "info"};
    std::string good[3];
    for (int i = 0; i < 3; ++i) good[i] = read_file(file_of(*saved, files[i]));
    std::mt19937 random(20261218u);
    scenery_c scenery;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        saving_session_c& menu = use_saving_session();
        menu.where = &scenery;
        ui.set_game_var("kept", "running");
        ui.close_forms_except(nullptr);
        ui.open_form_by_name("hero");
        const int which = static_cast<int>(random() % 3);
        std::string bytes = good[which];
        switch (random() % 3) {
            case 0:  // a few flipped bytes
                for (std::uint32_t n = 1 + random() % 3; n > 0 && !bytes.empty(); --n)
                    bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
                break;
            case 1:  // cut short
                bytes.resize(random() % bytes.size());
                break;
            default:  // bytes added
                for (std::uint32_t n = 1 + random() % 8; n > 0; --n) bytes.push_back(static_cast<char>(random()));
                break;
        }
        write_file(file_of(*saved, files[which]), bytes);
        const save_entry_c entry(saved->time, false, false, false);
        testing_support::LogCapture log;
        if (!ui.load_game(entry)) {
            EXPECT_EQ(core->session.get(), &menu);
            EXPECT_EQ(ui.get_game_var("kept"), "running");
            EXPECT_TRUE(ui.is_form_open("hero"));
            EXPECT_FALSE(ui.is_form_open("map"));
        }
        write_file(file_of(*saved, files[which]), good[which]);
    }
}

// The stored save information of a hero with all five army slots filled:
// every row, in the order the save and load screens read them.
TEST_F(UiRealSaveTest, TheSaveInformationHoldsEveryRowInOrder) {
    UI_Game_c& ui = start();
    saving_session_c& session = use_saving_session();
    session.hero = session.registry.insert_unit(std::make_unique<logic_unit_c>(&session.registry, "hero"));
    army_c army;
    army.attach(session.hero);
    for (int k = 1; k <= 5; ++k) army.set_slot(k, ("unit" + std::to_string(k)).c_str(), k, false);
    army.write_back();
    const std::unique_ptr<save_entry_c> saved = save_now(ui);
    ASSERT_NE(saved, nullptr);
    const std::string stored = read_file(file_of(*saved, "info"));
    servlib::storage_folder_c info;
    ASSERT_TRUE(game_save_read_info(stored.data(), static_cast<std::uint32_t>(stored.size()), info));
    const std::vector<std::string> rows = {
        "time", "session", "game_day", "game_time", "location", "screenshot", "slotpicture", "level", "name",
        "nickname", "rank", "heraldic", "type", "leadership", "money", "dfclt", "exp", "exp_max", "rage",
        "rage_max", "mana", "mana_max", "army_1", "army_count_1", "army_2", "army_count_2", "army_3",
        "army_count_3", "army_4", "army_count_4", "army_5", "army_count_5", "bnums", "version"};
    EXPECT_EQ(names(info), rows);
    EXPECT_EQ(info.get_str("army_4"), servlib::storage_name_t("unit4.png"));
    EXPECT_EQ(info.get_int("army_count_4", 0), 4);
    EXPECT_EQ(info.get_int("version", 0), 303);
}

// The stored blocks byte by byte: "data" is "slcb", the unpacked and the
// packed size (32-bit little-endian) and the zlib stream; "crc" the four
// little-endian bytes of the checksum of "data"; "time" the save's local
// time as eight little-endian 16-bit words; "bnums" the loaded build
// numbers and this build as little-endian 32-bit words.
TEST_F(UiRealSaveTest, TheStoredBlocksKeepTheirLayouts) {
    UI_Game_c& ui = start();
    use_saving_session();
    platform::setVirtualLocalTime(platform::SYSTEMTIME{2031, 7, 3, 16, 23, 59, 58, 987});
    ui.build_numbers = ui_save::words_to_bytes(std::vector<std::uint32_t>{0x01020304u, 6100});
    const std::unique_ptr<save_entry_c> saved = save_now(ui);
    ASSERT_NE(saved, nullptr);

    const std::string data = read_file(file_of(*saved, "data"));
    ASSERT_GT(data.size(), 12u);
    EXPECT_EQ(data.substr(0, 4), "slcb");
    EXPECT_EQ(le32(data, 8), data.size() - 12);
    servlib::stream_input_memory_c plain(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_GT(plain.size(), 0u);
    EXPECT_EQ(le32(data, 4), plain.size());

    const std::string crc = read_file(file_of(*saved, "crc"));
    ASSERT_EQ(crc.size(), 4u);
    EXPECT_EQ(le32(crc, 0), servlib::calc_crc(data.data(), static_cast<std::uint32_t>(data.size())));

    const std::string stored = read_file(file_of(*saved, "info"));
    servlib::storage_folder_c info;
    ASSERT_TRUE(game_save_read_info(stored.data(), static_cast<std::uint32_t>(stored.size()), info));
    const auto* time = dynamic_cast<const servlib::storage_file_c*>(info.find_item("time"));
    ASSERT_NE(time, nullptr);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(time->get_data(size));
    ASSERT_EQ(size, 16u);
    std::vector<std::uint16_t> words;
    for (std::uint32_t i = 0; i < size; i += 2) words.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    EXPECT_EQ(words, (std::vector<std::uint16_t>{2031, 7, 3, 16, 23, 59, 58, 987}));
    const auto* bnums = dynamic_cast<const servlib::storage_file_c*>(info.find_item("bnums"));
    ASSERT_NE(bnums, nullptr);
    const auto* listed = static_cast<const std::uint8_t*>(bnums->get_data(size));
    EXPECT_EQ(std::vector<std::uint8_t>(listed, listed + size),
              (std::vector<std::uint8_t>{4, 3, 2, 1, 0xD4, 0x17, 0, 0, 0x6A, 0x18, 0, 0}));
}

// Whether a save belongs to the campaign app.ini names: its "session" is
// the campaign and, after the first "/", the addition; an empty one is
// "base". A given campaign pair replaces app.ini's.
TEST_F(UiQuickTest, ASaveMatchesOnlyItsOwnCampaignAndAddition) {
    start();
    struct case_s {
        const char* saved;    // "saveinfo" "session"; null: none
        const char* session;  // app.ini
        const char* sessionadd;
        const char* pair;     // the campaign pair asked for; null: app.ini's
        bool matches;
    };
    const case_s cases[] = {
        {"base", "base", "", nullptr, true},
        {"base", "base", "x", nullptr, false},
        {"base/x", "base", "x", nullptr, true},
        {"base/x", "base", "", nullptr, false},
        {"base/x", "base", "y", nullptr, false},
        {"base/", "base", "", nullptr, true},
        {"other", "base", "", nullptr, false},
        {"base/x/y", "base", "x/y", nullptr, true},
        {"", "base", "", nullptr, true},
        {nullptr, "base", "", nullptr, true},
        {"/x", "base", "x", nullptr, true},
        {"base/x", "base", "", "base/x", true},
        {"base", "base", "", "base/x", false},
        {"addon/x", "base", "", "addon/x", true},
    };
    const std::string session_before = g_app_config()->session, add_before = g_app_config()->sessionadd;
    std::int64_t stamp = 1000;
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.saved != nullptr ? c.saved : "(none)") + " / " + c.session + ", " + c.sessionadd +
                     (c.pair != nullptr ? std::string(" asked ") + c.pair : std::string()));
        // The campaign's saves lie in its own folder: app.ini first.
        std::snprintf(g_app_config()->session, sizeof g_app_config()->session, "%s", c.session);
        std::snprintf(g_app_config()->sessionadd, sizeof g_app_config()->sessionadd, "%s", c.sessionadd);
        {
            save_entry_c entry(++stamp, false, false, false);
            servlib::storage_folder_c info("saveinfo");
            if (c.saved != nullptr) info.add(new servlib::storage_str_c("session", c.saved));
            info.add(new servlib::storage_int_c("version", kGameSaveVersion));
            servlib::stream_output_memory_c<4096> bytes;
            ASSERT_TRUE(info.save(bytes, 0));
            const char data[4] = "abc";
            const std::uint8_t crc[4] = {};
            ASSERT_TRUE(entry.write(sizeof data, data, sizeof crc, crc, bytes.size(), bytes.data()));
        }
        save_entry_c entry(stamp, false, false, false);
        EXPECT_EQ(save_matches_session(entry, c.pair), c.matches);
    }
    std::snprintf(g_app_config()->session, sizeof g_app_config()->session, "%s", session_before.c_str());
    std::snprintf(g_app_config()->sessionadd, sizeof g_app_config()->sessionadd, "%s", add_before.c_str());
}

}  // namespace
}  // namespace uitest
