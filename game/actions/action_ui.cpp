/*
 * Gives the actions the live game UI, the language table and texts framed by a configured
 * template, each with a fallback when the core or the template is absent.
 */
#include "game/actions/action_ui.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"

game_ui_port_c* action_game_ui() {
    if (!GameUiExists() || g_core == nullptr || !g_core->ui) return nullptr;
    return g_core->ui.get();
}

const servlib::servlang_base_c& action_language() {
    static const servlib::servlang_base_c empty;
    if (g_core != nullptr && g_core->language) return *g_core->language;
    return empty;
}

servlib::lang_str_t action_template_text(const char16_t* name, const servlib::lang_str_t& text) {
    servlib::lang_str_t frame;
    if (const servlib::block_par_c* templates = game_config().config_table().get_block(u"templates"))
        if (const servlib::bp_str_t* par = templates->get_par(name)) frame = *par;
    // A missing block, a missing parameter and an empty template all end here, so the caller gets
    // its text unframed.
    if (frame.length() == 0) return text;
    servlib::lang_str_t built;
    action_language().build_text(built, frame, text, true);
    return built;
}
