/*
 * Runs the actions that show a message box or open a form, and carries the player's answer back to
 * the game logic. MB_SHOW builds the text, resolves the receiving unit and hands the UI up to two
 * listeners, which later post a custom event to a unit or run a handler of the item in use. Item
 * handlers are reached through a table of two function pointers installed from outside, and until
 * that happens the item paths fall back or do nothing. FORM_SHOW opens its form at once or queues
 * it behind pending level-up screens. Listeners outlive the action that made them, so they hold
 * units by hook and look them up again when they are answered.
 */
#include "game/actions/box_form_actions.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"
#include "game/scenario/scenario_port.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/code_page.h"
#include "engine/servlib/text/servlang.h"

#include <cstring>

using servlib::lang_str_t;
using servlib::storage_folder_c;

namespace {

// Both pointers are null until set_action_item_handlers is called, so each use tests its pointer
// first.
action_item_handlers_s g_item_handlers;

// Returns null when there is no UI to talk to. A non-null result also means that g_core can be
// used.
game_ui_port_c* box_form_ui() {
    if (!GameUiExists() || g_core == nullptr || !g_core->ui) return nullptr;
    return g_core->ui.get();
}

// The unit's variable as text (with script evaluation), empty without it.
lang_str_t box_form_var_text(logic_unit_c* unit, const char* name) {
    const logic_var_c* var = unit != nullptr ? unit->vars().find(name) : nullptr;
    return var != nullptr ? var->get_string(unit) : lang_str_t();
}

// Events from 1000 up address a handler of the item: 1003 runs handler 3. If the item cannot be
// captured, or the event is not meant for an item, the whole number goes to the unit as a custom
// event instead.
std::unique_ptr<gui_listener_c> box_form_listener(std::int32_t event, logic_unit_c* unit, bool item_handler,
                                                  la_execute_params_s& params) {
    if (event >= logic_action_mb_show_c::kItemHandlerBase && item_handler && g_item_handlers.capture != nullptr) {
        logic_unit_c* owner = nullptr;
        void* item = nullptr;
        std::uint32_t value = 0;
        if (g_item_handlers.capture(params.item, &owner, &item, &value))
            return std::make_unique<cusend2itm_c>(owner, item, value, event - logic_action_mb_show_c::kItemHandlerBase);
    }
    return std::make_unique<cusend2lu_c>(params.self, unit, event);
}

}  // namespace

// ---- MB_SHOW ----------------------------------------------------------------------------

void logic_action_mb_show_c::load(const storage_folder_c& folder) {
    label = folder.get_wstr("label");
    frz = folder.get_uint("frz", 0);
    lun.load(folder.find_item("lun"));
    // An absent "nye" or "nno" loads as 0, which is a real event number. Only a negative value,
    // the default of a newly built action, leaves a button without a listener.
    nye = folder.get_int("nye", 0);
    nno = folder.get_int("nno", 0);
}

std::unique_ptr<storage_folder_c> logic_action_mb_show_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_wstr_c("label", label));
    folder->add(new servlib::storage_uint_c("frz", frz));
    lun.save(*folder, "lun");
    folder->add(new servlib::storage_int_c("nye", nye));
    folder->add(new servlib::storage_int_c("nno", nno));
    return folder;
}

std::u16string logic_action_mb_show_c::text(logic_unit_c* self) const {
    lang_str_t text;
    // A leading "$" makes the rest of the label the name of a variable of the unit. The name is
    // narrowed character by character because variables are looked up by narrow strings.
    if (label.length() != 0 && label[0] == u'$') {
        std::string name;
        for (std::uint32_t i = 1; i < label.length(); ++i) name += zv::wideCharToAnsi(label[i]);
        text = box_form_var_text(self, name.c_str());
        // When the unit, the variable or its text is absent, the label itself is shown, including
        // its "$".
        if (text.length() == 0) text = label;
    } else if (label.length() != 0) {
        text = servlib::make_label_tag(label);
    }
    // The frame is the common question or message template, or with kUnitTemplate the unit's own
    // "template" variable. If that variable is empty the text stays without a frame.
    if ((frz & kUnitTemplate) == 0) {
        text = action_template_text((frz & kQuestion) != 0 ? u"action_que" : u"action_mb", text);
    } else if (const lang_str_t frame = box_form_var_text(self, "template"); frame.length() != 0) {
        lang_str_t built;
        action_language().build_text(built, frame, text, true);
        text = built;
    }
    return std::u16string(text.c_str(), text.length());
}

void logic_action_mb_show_c::execute(la_execute_params_s& params) {
    game_ui_port_c* ui = box_form_ui();
    // Nothing is shown, and no answer will come, while the UI is still loading.
    if (ui == nullptr || (g_core->flags & CORE_UI_LOADING) != 0) return;
    logic_unit_c* self = params.self;
    const std::u16string shown = text(self);
    // Item handlers come into play only when an item started the action and the selector is
    // literally "$self"; other selectors send an ordinary event to the unit they find.
    const bool item_handler = params.item != nullptr && std::strcmp(lun.text.c_str(), "$self") == 0;
    std::unique_ptr<gui_listener_c> yes, no;
    logic_unit_c* unit = nullptr;
    bool single = true;
    // If no unit is found there is no listener, but the box is still shown.
    if (nye >= 0) {
        unit = lun.get_lu(&single, params);
        if (unit != nullptr) yes = box_form_listener(nye, unit, item_handler, params);
    }
    if ((frz & kQuestion) != 0 && nno >= 0) {
        // Reuses the unit found for the yes button, and resolves the selector here only if that
        // step was skipped or found nothing.
        if (unit == nullptr) unit = lun.get_lu(&single, params);
        if (unit != nullptr) no = box_form_listener(nno, unit, item_handler, params);
    }
    ui->message_box((frz & kQuestion) != 0 ? "aqu" : "amb", shown.c_str(), (frz & kFreeze) != 0 ? 0x20u : 0u,
                    std::move(yes), std::move(no), self != nullptr ? self->name().c_str() : "", true, false);
}

cusend2lu_c::cusend2lu_c(logic_unit_c* source, logic_unit_c* target, std::int32_t event)
    : source_(source), target_(target), event_(event) {}

bool cusend2lu_c::answer() {
    logic_unit_c* target = target_.get<logic_unit_c>();
    // Only the target has to exist still. The event is posted even if the source has gone in the
    // meantime.
    if (target == nullptr) return false;
    auto* message = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
    message->set_target(target);
    message->set_source(source_.get<logic_unit_c>());
    message->parameter = static_cast<std::uint32_t>(event_);
    ModuleLogicServer_c::instance()->post_message(message);
    return false;
}

// The item is a plain pointer without a hook of its own. answer() passes it on only while the
// owner still exists.
cusend2itm_c::cusend2itm_c(logic_unit_c* owner, void* item, std::uint32_t value, std::int32_t handler)
    : owner_(owner), item_(item), value_(value), handler_(handler) {}

bool cusend2itm_c::answer() {
    logic_unit_c* owner = owner_.get<logic_unit_c>();
    if (owner != nullptr && g_item_handlers.send != nullptr) g_item_handlers.send(owner, item_, value_, handler_);
    return false;
}

// Copies the whole table, so both functions change together. A default-built table turns the item
// paths off again.
void set_action_item_handlers(const action_item_handlers_s& handlers) { g_item_handlers = handlers; }

// Use contexts are made by the item templates, so they are given back there and not deleted. A
// null context is accepted.
void action_item_context_free_s::operator()(item_use_ctx_s* context) const {
    if (item_template_if_c* templates = item_templates(); templates != nullptr && context != nullptr)
        templates->free_use_context(context);
}

// On a null context or without an installed capture function this returns false and leaves the
// outputs untouched.
bool action_item_context_capture(const item_use_ctx_s* context, logic_unit_c** owner, void** item,
                                 std::uint32_t* value) {
    return context != nullptr && g_item_handlers.capture != nullptr &&
           g_item_handlers.capture(context, owner, item, value);
}

// Builds a new use context from the owner, item and value of the given one, so the caller gets one
// that it owns. The owner output is optional.
action_item_context_t action_copy_item_context(const item_use_ctx_s* context, logic_unit_c** owner) {
    logic_unit_c* captured_owner = nullptr;
    void* item = nullptr;
    std::uint32_t value = 0;
    item_template_if_c* templates = item_templates();
    // Cleared before the checks, so the caller sees a null owner whenever null is returned.
    if (owner != nullptr) *owner = nullptr;
    if (context == nullptr || templates == nullptr || g_item_handlers.capture == nullptr ||
        !g_item_handlers.capture(context, &captured_owner, &item, &value))
        return nullptr;
    if (owner != nullptr) *owner = captured_owner;
    return action_item_context_t(templates->make_use_context(item, captured_owner, value));
}

// ---- FORM_SHOW -------------------------------------------------------------------------

void logic_action_form_show_c::load(const storage_folder_c& folder) { form = folder.get_str("form"); }

std::unique_ptr<storage_folder_c> logic_action_form_show_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("form", form));
    return folder;
}

void logic_action_form_show_c::execute(la_execute_params_s& params) {
    game_ui_port_c* ui = box_form_ui();
    if (ui == nullptr) return;
    logic_unit_c* self = params.self;
    const char* id = self != nullptr ? self->name().c_str() : "";
    if (const client_c* client = action_unit_client(self)) {
        // A unit whose client is an army gets the army information, and the form name is not used.
        if (action_world_port().client_atom_kind(*client) == kArmyAtomKind) {
            ui->show_army_info(id);
            return;
        }
    }
    // Outside an arena the form waits for pending level-up screens. In an arena it opens at once
    // even when some are pending.
    if (ui->levelup_count() != 0 && !scenario_port().location_is_arena()) {
        ui->queue_message_box(std::make_unique<frm_after_levelup_c>(form.c_str(), id));
        // The queued command takes copies of both names, so it depends on neither this action nor
        // the unit when it runs.
        return;
    }
    ui->open_form(nullptr, 1, form.c_str(), id);
}

void frm_after_levelup_c::run() {
    // The UI is fetched again because this runs later, when it may be gone; then nothing opens.
    if (game_ui_port_c* ui = box_form_ui()) ui->open_form(nullptr, 1, form_.c_str(), unit_id_.c_str());
}

// Makes both kinds creatable by number. Each factory returns an action in its default state, ready
// for load to fill.
void register_box_form_actions() {
    logic_action_register_kind(logic_action_c::kind_mb_show,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_mb_show_c); });
    logic_action_register_kind(logic_action_c::kind_form_show,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_form_show_c); });
}
