// is_chat_on_screen: the form "chat" open, unless a deferred dialog answer
// runs; never without a game UI.
#include "game/core/chat_on_screen.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class chat_screen_test_ui_c final : public game_ui_port_c {
public:
    bool is_form_open(const char* name) const override { return chat_open && std::strcmp(name, "chat") == 0; }
    bool chat_open = false;
};

TEST(ChatOnScreenTest, FormOpenUnlessADeferredAnswerRuns) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    auto made = std::make_unique<chat_screen_test_ui_c>();
    // Ownership moves into the core on the next line, so this plain pointer is kept to steer the
    // fake and is valid until `core->ui.reset()`.
    chat_screen_test_ui_c* ui = made.get();
    core->ui = std::move(made);
    const struct {
        bool exists;
        bool open;
        std::uint32_t state;
        bool on_screen;
    } cases[] = {
        {true, true, 0, true},
        {true, false, 0, false},
        {true, true, game_ui_port_c::kStateDeferredChatAnswer, false},
        {true, true, 0x10000, true},
        {false, true, 0, false},
    };
    for (const auto& c : cases) {
        // The last row keeps the form open but clears this flag, so the flag alone must force
        // false although `core->ui` still holds an object.
        SetGameUiExists(c.exists);
        ui->chat_open = c.open;
        ui->state_flags = c.state;
        EXPECT_EQ(is_chat_on_screen(), c.on_screen) << c.exists << c.open << c.state;
        // The pause bit follows (message 29's delivery); other bits stay.
        ui->pause_flags = c.on_screen ? 0x1u : 0x1u | game_ui_port_c::kChatPause;
        // The chat bit starts as the opposite of the expected result, so the refresh has to set it
        // in some rows and clear it in others.
        ui->refresh_chat_pause();
        EXPECT_EQ(ui->pause_flags, c.on_screen ? 0x1u | game_ui_port_c::kChatPause : 0x1u);
    }
    SetGameUiExists(false);
    core->ui.reset();
    ModuleCore_c::Destroy();
    EXPECT_FALSE(is_chat_on_screen());
}

}  // namespace
