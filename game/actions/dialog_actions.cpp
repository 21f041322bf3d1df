/*
 * Actions that change which conversations an actor offers and that open a conversation on screen.
 * Assigning edits the chat lists of session actors and marks each changed actor for re-evaluation.
 * Beginning a dialog either opens the chat form at once through open_dialog or, while the UI is
 * busy, queues a command that keeps the context and opens it later by the same function. The
 * queued command holds units by handle and the quest by id, and resolves them again when it runs,
 * because they may be gone by then.
 */
#include "game/actions/dialog_actions.h"

#include "game/actions/action_world_port.h"
#include "game/actions/chat_processing.h"
#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/chat.h"
#include "game/scenario/scenario_port.h"

#include "game/core/chat_on_screen.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <set>

using servlib::storage_folder_c;

namespace dialog_actions_detail {

actor_list_c* dialog_session_actors() {
    return g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
}

actor_c* dialog_find_actor(std::uint32_t id) {
    actor_list_c* actors = dialog_session_actors();
    return actors != nullptr && id != 0 ? actor_c::find_by_id(*actors, id) : nullptr;
}

// Adds the re-evaluate bit and keeps the actor's other flags. The code that edits chat lists below
// calls it for each actor it changes.
void dialog_flag_changed(actor_c& actor) { actor.set_flags(actor.flags() | actor_c::kReevaluate); }

}  // namespace dialog_actions_detail

using namespace dialog_actions_detail;

// Finds the n-th enabled actor, counting from 1. With a disabled actor followed by enabled actors
// 12 and 15, n 1 gives 12 and n 2 gives 15. Returns 0 when there are too few, which
// dialog_find_actor treats as no actor.
std::uint32_t dialog_unit_enabled_actor(const logic_unit_c& unit, std::uint32_t n) {
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < unit.actor_count(); ++i) {
        bool enabled = false;
        const std::uint32_t id = unit.actor_at(i, &enabled);
        if (enabled && ++seen == n) return id;
    }
    return 0;
}

// The hero named by the unit's ".ehero" variable comes first. A missing variable, a zero value or
// a hero without an actor falls back to the unit's first enabled actor.
std::uint32_t dialog_unit_actor(const logic_unit_c& unit) {
    const logic_var_c* ehero = unit.vars().find(".ehero");
    const std::uint32_t hero = ehero != nullptr && ehero->value() != nullptr ? ehero->value()->get_uint() : 0;
    std::uint32_t actor = 0;
    if (hero != 0 && scenario_port().hero_actor(hero, &actor) && actor != 0) return actor;
    return dialog_unit_enabled_actor(unit, 1);
}

void logic_action_assign_dialog_c::execute(la_execute_params_s& params) {
    if (!GameUiExists()) return;
    // A clear without a list means the acting unit's own actor. A clear with a list goes through
    // the loop below and empties the actors that own the listed dialogs.
    if (mode == mode_clear && dialogs.empty()) {
        logic_unit_c* unit = params.self;
        if (unit == nullptr) return;
        actor_c* actor = dialog_find_actor(dialog_unit_actor(*unit));
        if (actor == nullptr) return;
        dialog_flag_changed(*actor);
        actor->set_chats({});
        // A walking map character stops offering its talk at once.
        if ((unit->flags() & logic_unit_c::kBound) != 0 && unit->client() != nullptr &&
            (action_world_port().client_flags(*unit->client()) & 0x200u) != 0)
            unit->set_flags(1u, true);
        return;
    }
    chat_list_c* chats = scenario_port().chats();
    if (chats == nullptr || mode > mode_clear) return;
    std::set<std::uint32_t> met;  // actors already emptied by this replace
    for (const std::uint32_t id : dialogs) {
        // The actor to change comes from the dialog itself, not from the unit that runs the
        // action, so one list can touch several actors. Dialogs without a tree or a live actor are
        // skipped.
        const chat_c* tree = chat_list_find(*chats, id);
        actor_c* actor = tree != nullptr ? dialog_find_actor(tree->actor) : nullptr;
        if (actor == nullptr) continue;
        // Works on a copy; the actor sees nothing until set_chats at the end of the pass.
        std::vector<std::uint32_t> list = actor->chats();
        const auto at = std::find(list.begin(), list.end(), id);
        switch (mode) {
            case mode_replace:
                // Only the first dialog for an actor empties its list. If dialogs 7 and 9 both
                // belong to an actor holding 1 and 2, the first pass leaves 7 and the second adds
                // 9; clearing each time would leave just 9.
                if (met.insert(actor->id()).second) list.clear();
                [[fallthrough]];
            case mode_add:
                // Searches again instead of using the earlier position, because the clear above
                // invalidates it. An id already in the list is not added twice.
                if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
                dialog_flag_changed(*actor);
                break;
            case mode_remove:
                // This continues the loop over dialogs, so an actor that lacks the dialog is
                // neither marked nor written back.
                if (at == list.end()) continue;
                *at = list.back();
                // The last entry has taken the removed one's place, so order is not kept: removing
                // 5 from 5, 8, 9 leaves 9, 8.
                list.pop_back();
                dialog_flag_changed(*actor);
                break;
            default:
                list.clear();
                dialog_flag_changed(*actor);
                break;
        }
        actor->set_chats(std::move(list));
    }
}

void logic_action_assign_dialog_c::load(const storage_folder_c& folder) {
    // In this form the item names are the dialog ids, and a name that is not a number is stored as
    // 0. If "u" is present too, its words replace this list; save writes only "u".
    if (const storage_folder_c* listed = folder.find_folder("b")) {
        dialogs.clear();
        for (std::uint32_t i = 0; i < listed->count(); ++i) {
            std::uint32_t id = 0;
            if (!servlib::str_to_uint(listed->get(i)->name().c_str(), id)) id = 0;
            dialogs.push_back(id);
        }
    }
    if (const servlib::storage_item_base_c* words = folder.find_item("u")) dialogs = actor_words_read(words);
    mode = folder.get_uint("a");
}

std::unique_ptr<storage_folder_c> logic_action_assign_dialog_c::save() const {
    auto folder = logic_action_c::save();
    if (!dialogs.empty()) {
        const std::vector<unsigned char> bytes = actor_words_bytes(dialogs);
        folder->add(new servlib::storage_file_c("u", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    folder->add(new servlib::storage_uint_c("a", mode));
    return folder;
}

// ---- BEGIN_DIALOG ----------------------------------------------------------------------

void open_dialog(game_ui_port_c& ui, const la_execute_params_s& params, std::uint32_t dialog, const char* start,
                 void (*completion)()) {
    // Dialog 0 selects the other processor constructor, which receives neither a dialog id nor the
    // start text.
    logic_unit_c* self = params.self;
    chat_processing_c* processor =
        dialog != 0 ? new chat_processing_c(params, self, dialog, start, 0) : new chat_processing_c(false, params, self, 1, 0);
    if (completion != nullptr) processor->set_executed_callback(completion);
    ui.register_info_container("cht", processor);
    // Gives up this function's own reference after registering. The processor is still used below,
    // so registration has to come first and keep it alive.
    processor->release();
    if (map_form_port_c* map = ui.get_map_form()) map->delete_message_boxes();
    ui.open_form(processor, 0, "chat", self != nullptr ? self->name().c_str() : "");
}

void logic_action_begin_dialog_c::execute(la_execute_params_s& params) {
    game_ui_port_c* ui = action_game_ui();
    if (ui == nullptr) return;
    // A chat on screen, waiting message boxes or, outside an arena, pending level-ups postpone the
    // dialog. The message's completion is taken only further down, so on this path it stays with
    // the message.
    if (is_chat_on_screen() || ui->message_box_processors() != 0 ||
        (ui->levelup_count() != 0 && !scenario_port().location_is_arena())) {
        ui->queue_message_box(std::make_unique<chat_after_levelup_c>(*this, params));
        return;
    }
    if (ui->is_form_open("chat")) return;
    // The message completes when the conversation ends, not when its trap returns.
    void (*completion)() = params.message != nullptr ? params.message->take_completion() : nullptr;
    open_dialog(*ui, params, dialog, start.c_str(), completion);
}

void logic_action_begin_dialog_c::load(const storage_folder_c& folder) {
    dialog = folder.get_uint("u");
    start = folder.get_str("s");
}

std::unique_ptr<storage_folder_c> logic_action_begin_dialog_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_uint_c("u", dialog));
    folder->add(new servlib::storage_str_c("s", start));
    return folder;
}

// Copies what is needed to rebuild the parameters, since params belongs to the caller and the
// command runs later. The item context is copied along with a handle to its owner.
chat_after_levelup_c::chat_after_levelup_c(const logic_action_begin_dialog_c& action, const la_execute_params_s& params)
    : post_levelup_commands_c(kPriority),
      dialog_(action.dialog),
      start_(action.start),
      self_(params.self),
      sender_(params.sender),
      target_(params.target),
      quest_(params.quest != nullptr ? params.quest->uid : 0),
      from_dialog_(params.from_dialog) {
    logic_unit_c* owner = nullptr;
    item_ = action_copy_item_context(params.item, &owner);
    item_owner_.set_target(owner);
}

void chat_after_levelup_c::run() {
    game_ui_port_c* ui = action_game_ui();
    logic_unit_c* self = self_.get<logic_unit_c>();
    // Conditions are checked again at run time: the dialog is dropped, not queued once more, if
    // the unit is gone or another chat form is already open.
    if (ui == nullptr || self == nullptr || ui->is_form_open("chat")) return;
    la_execute_params_s params;
    params.self = self;
    params.sender = sender_.get<logic_unit_c>();
    params.target = target_.get<logic_unit_c>();
    quest_pool_c* pool = running_quest_pool();
    // Id 0 means there was no quest. A quest that has left the pool is also passed on as null, and
    // the dialog still opens.
    params.quest = pool != nullptr && quest_ != 0 ? pool->find(quest_) : nullptr;
    // The copied context counts only while its owner lives.
    params.item = item_owner_.target != nullptr ? item_.get() : nullptr;
    params.from_dialog = from_dialog_;
    open_dialog(*ui, params, dialog_, start_.c_str(), nullptr);
}

namespace dialog_actions_detail {
std::unique_ptr<logic_action_c> dialog_make_assign() { return std::make_unique<logic_action_assign_dialog_c>(); }
std::unique_ptr<logic_action_c> dialog_make_begin() { return std::make_unique<logic_action_begin_dialog_c>(); }
}  // namespace dialog_actions_detail

// Links the two kind ids to their factories, so loaded scripts can create these actions by kind.
void register_dialog_actions() {
    logic_action_register_kind(logic_action_c::kind_assign_dlg, dialog_make_assign);
    logic_action_register_kind(logic_action_c::kind_begin_dialog, dialog_make_begin);
}
