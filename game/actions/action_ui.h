// The game UI as the actions see it: most actions do nothing while no game
// UI exists (in the front end, during start-up and in headless runs).
#pragma once

#include "engine/servlib/text/servlang.h"

#include <cstdint>
#include <memory>

class game_ui_port_c;
class logic_unit_c;
struct item_use_ctx_s;

// The installed game UI while it exists, else null.
game_ui_port_c* action_game_ui();

// The language text built from the game configuration's template of that
// name (block "templates") with the text as its parameter; the text itself
// when the template is missing or empty.
servlib::lang_str_t action_template_text(const char16_t* name, const servlib::lang_str_t& text);
// The language table texts are built with (an empty one without a core).
const servlib::servlang_base_c& action_language();

// An owned copy of an item use context (made and freed through the item
// templates); null without a context, a way to read it or templates.
struct action_item_context_free_s {
    void operator()(item_use_ctx_s* context) const;
};
using action_item_context_t = std::unique_ptr<item_use_ctx_s, action_item_context_free_s>;
action_item_context_t action_copy_item_context(const item_use_ctx_s* context, logic_unit_c** owner = nullptr);
// The owner, item template and value of an item use context, read through
// the item system's installed handlers; false without a context or them.
bool action_item_context_capture(const item_use_ctx_s* context, logic_unit_c** owner, void** item,
                                 std::uint32_t* value);
