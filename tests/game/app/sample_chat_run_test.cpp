// A conversation on the sample map through the program's own game UI and
// its real conversation screen: the hero walks west from its start into the
// trigger zone "sage" (cells x = 10..12, z = 15..17 of sample01), whose unit
// opens the sample's dialog tree 1 ("dialogs/greeting.chat") on the "chat"
// screen of the sample's layout. The speech and both answers stand on it; a
// mouse click on the first answer (through the one input feed) moves to the
// node "gate", whose one answer is the end answer: Escape chooses it, its
// action sets the sage's "greeted" to 2 and the screen goes. Then Q opens
// the sample's quest journal, paused, and Escape closes it.
#include "tests/game/app/headless_run.h"
#include "tests/game/app/sample_map_probe.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/module.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/scenario/scenario_port.h"
#include "game/session/game_session.h"
#include "game/ui/forms/form_chat_screen.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_quest.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"

namespace {

// The middle of the sage's zone.
constexpr float kSageX = 11.0f;
constexpr float kSageZ = 16.0f;

class SampleChatProbe : public apptest::sample_map_probe_c {
public:
    SampleChatProbe() : sample_map_probe_c("SampleChatProbe") {}

    void step(int since_ready) override {
        if (since_ready == 0) walk_to_sage();
        watch();
    }

    game_form_chat_screen_c* chat_form() const {
        return ui != nullptr ? dynamic_cast<game_form_chat_screen_c*>(ui->find_form("chat")) : nullptr;
    }
    logic_unit_c* sage() const {
        lu_storage_c* units = scenario_port().session_registry();
        return units != nullptr ? units->find_by_id("sage", true) : nullptr;
    }

    // The map screen's click on the ground in the sage's zone.
    void walk_to_sage() {
        auto* hero = map != nullptr ? dynamic_cast<atom_hero_c*>(map->atom_list_head(ATOM_KIND_HERO)) : nullptr;
        if (hero == nullptr) return;
        client_hero_c* client = hero->hero_client();
        passfield_c* field = map->landscape().passfield();
        field->unstick_hero(*hero);
        const passfield_position_s p = field->find_free_point_near({kSageX, 0.0f, kSageZ, 1.0f}, *hero);
        const float to[4] = {p.x, p.y, p.z, 1.0f};
        cmd_server_actor_follow_path_c command(client, nullptr, 1, 1, to);
        walking = ModuleLogicServer_c::instance()->execute_command(&command) == 0;
    }

    // An answer button's centre in window pixels (the screen lays out in
    // the virtual GUI).
    static platform::POINT centre_of(const gui_frameobject_c& object) {
        const float sx = static_cast<float>(gui_projection_width()) / static_cast<float>(gui_virtual_width());
        const float sy = static_cast<float>(gui_projection_height()) / static_cast<float>(gui_virtual_height());
        return {static_cast<platform::LONG>(std::lround((object.x + object.w * 0.5f) * sx)),
                static_cast<platform::LONG>(std::lround((object.y + object.h * 0.5f) * sy))};
    }

    void watch() {
        const platform::HWND window = qx::mainWindowHandle();
        game_form_chat_screen_c* chat = chat_form();
        if (chat != nullptr && opened_at == 0) {
            opened_at = frames;
            first_lines = chat->conversation();
            first_answers = chat->answer_objects().size();
            from_layout = chat->find_control("bottom_pic") != nullptr && chat->scroll_bar() != nullptr;
            if (logic_unit_c* unit = sage()) greeted_before = unit->vars().find("greeted") != nullptr;
        }
        if (opened_at == 0) return;
        const int step = frames - opened_at;
        if (step == 1 && chat != nullptr && !chat->answer_objects().empty()) {
            const platform::POINT p = centre_of(*dynamic_cast<gui_frameobject_c*>(chat->answer_objects().front()));
            platform::FeedMouseMove(window, 1, 1, p.x, p.y);
        } else if (step == 2) {
            platform::FeedMouseButton(window, 0, true);
        } else if (step == 3) {
            platform::FeedMouseButton(window, 0, false);
        } else if (step == 6 && chat != nullptr) {
            second_lines = chat->conversation();
            second_answers = chat->answer_objects().size();
            platform::FeedKey(window, platform::DIK_ESCAPE, true);
        } else if (step == 7) {
            platform::FeedKey(window, platform::DIK_ESCAPE, false);
        } else if (step == 10) {
            closed = chat == nullptr;
            if (logic_unit_c* unit = sage())
                if (const logic_var_c* var = unit->vars().find("greeted")) greeted = var->eval_lua(unit).c_str();
            platform::FeedKey(window, platform::DIK_Q, true);
        } else if (step == 11) {
            platform::FeedKey(window, platform::DIK_Q, false);
        } else if (step == 13) {
            journal_open = ui->is_form_open("quests_journal");
            journal_paused = (ui->pause_flags & game_form_quest_c::kPause) != 0;
            platform::FeedKey(window, platform::DIK_ESCAPE, true);
        } else if (step == 14) {
            platform::FeedKey(window, platform::DIK_ESCAPE, false);
        } else if (step == 16) {
            journal_closed = !ui->is_form_open("quests_journal");
            paused_after = (ui->pause_flags & game_form_quest_c::kPause) != 0;
        }
    }

    bool walking = false;
    int opened_at = 0;
    std::vector<std::u16string> first_lines, second_lines;
    std::size_t first_answers = 0, second_answers = 0;
    bool from_layout = false;
    bool greeted_before = true;
    bool closed = false;
    std::string greeted;
    bool journal_open = false;
    bool journal_paused = false;
    bool journal_closed = false;
    bool paused_after = true;
};

TEST(SampleChatRun, TheSagesZoneOpensItsDialogOnTheConversationScreenAndTheAnswersLeadOn) {
    SampleChatProbe probe;
    Module_c::RegisterModule(&probe);
    platform::InputFeed::instance().addKeyboard();
    platform::InputFeed::instance().addMouse();
    const apptest::RunResult r =
        apptest::runGame("ulmgard_chat", {"--headless", "--frames", "400", "--fixed-step", "20", "-res", "640", "480", "1"});
    platform::InputFeed::instance().reset();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_TRUE(probe.walking) << r.log;
    ASSERT_NE(probe.opened_at, 0) << "the walk never opened the conversation\n" << r.log;
    EXPECT_TRUE(probe.from_layout);
    EXPECT_FALSE(probe.greeted_before);
    ASSERT_EQ(probe.first_lines.size(), 3u);
    // The speech and each answer in the sample's "chat_text" and
    // "chat_answer" templates.
    EXPECT_EQ(probe.first_lines[0], u"<color=240,226,190>Well met, traveller. The road east is walled; the gate lies past its far end.");
    EXPECT_EQ(probe.first_lines[1], u"0.0/<color=220,190,120>Tell me of the gate.");
    EXPECT_EQ(probe.first_lines[2], u"0.1/<color=220,190,120>Farewell.");
    EXPECT_EQ(probe.first_answers, 4u);  // a button and a text per answer
    // The click took the first answer: the node "gate" with its one answer.
    ASSERT_EQ(probe.second_lines.size(), 2u) << r.log;
    EXPECT_EQ(probe.second_lines[0], u"<color=240,226,190>It opens on the second map. Walk into it and you are there.");
    EXPECT_EQ(probe.second_lines[1], u"0.0/<color=220,190,120>Thank you.");
    EXPECT_EQ(probe.second_answers, 2u);
    // Escape chose the end answer: its action ran and the screen went.
    EXPECT_TRUE(probe.closed) << r.log;
    EXPECT_EQ(probe.greeted, "2");
    // Q on the map screen opens the journal of the sample's layout, paused;
    // Escape closes it.
    EXPECT_TRUE(probe.journal_open) << r.log;
    EXPECT_TRUE(probe.journal_paused);
    EXPECT_TRUE(probe.journal_closed);
    EXPECT_FALSE(probe.paused_after);
}

}  // namespace
