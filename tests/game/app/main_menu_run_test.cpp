// The program's own start on the sample data, headless: the game UI it
// installs opens app.ini's "main_menu_form", which is the main menu, with
// its buttons and its logo in the player's language.
#include "tests/game/app/headless_run.h"

#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/module.h"
#include "game/ui/forms/form_main_menu.h"
#include "game/ui/ui_game.h"

#include <string>
#include <vector>

namespace {

// Looks at the UI from inside the running game, through the module's Update, and keeps what it saw
// for the test to check afterwards.
class MenuProbeModule : public Module_c {
public:
    MenuProbeModule() : Module_c("MenuProbeModule") {}
    void Update(double frameSeconds) override {
        // The equality makes the look happen once; a second one would append the form names to
        // stack again.
        if (++frames == 3) look();
        Module_c::Update(frameSeconds);
    }
    // Names are copied into the probe's own strings because the test reads them after the run has
    // ended. An early return leaves the defaults, so a missing UI or menu shows up as failed
    // expectations, not as a null access.
    void look() {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return;
        for (const auto& form : ui->open_forms()) stack.emplace_back(form->description_name());
        auto* menu = dynamic_cast<game_form_main_menu_c*>(ui->find_form("main_menu"));
        if (menu == nullptr) return;
        is_main_menu = true;
        buttons = menu->find_control("but1") != nullptr && menu->find_control("but6") != nullptr;
        if (auto* logo = dynamic_cast<gui_picture_c*>(menu->find_control("logo_qx"))) logo_picture = logo->texture_name();
    }
    int frames = 0;
    std::vector<std::string> stack;
    bool is_main_menu = false;
    bool buttons = false;
    std::string logo_picture;
};

TEST(MainMenuRun, TheHeadlessStartOpensTheSampleMainMenu) {
    // The probe must be registered before runGame, which returns only once the whole run is over.
    MenuProbeModule probe;
    Module_c::RegisterModule(&probe);
    const apptest::RunResult r = apptest::runGame("ulmgard_main_menu", {"--headless", "--frames", "5", "--fixed-step", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(probe.stack, std::vector<std::string>{"main_menu"}) << r.log;
    EXPECT_TRUE(probe.is_main_menu);
    EXPECT_TRUE(probe.buttons);
    EXPECT_EQ(probe.logo_picture, "start_qxlogo_eng.png");
}

}  // namespace
