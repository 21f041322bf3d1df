/*
 * Runs a conversation between the hero and a logic unit: dialog trees are copied into running_,
 * settled, and turned into one speech line plus the enabled answers on the chat form. A click
 * comes back through the listener to choose_answer, which narrows running_ to one dialog, carries
 * out the answer and shows the result. exec_answer_actions and settle_chats call each other, and
 * settling_ makes the inner settling return at once. stack_ holds the dialogs that "$bod" brings
 * back, and lines_ holds replies waiting to be spoken. The constructors settle before a form is
 * attached, so an end reached there waits in end_requested_ until start. uses_ counts what still
 * holds the conversation open, separately from the object's references.
 */
#include "game/actions/chat_processing.h"

#include "game/actions/action_world_port.h"
#include "game/actions/dialog_actions.h"
#include "game/scenario/quest.h"
#include "game/scenario/quest_info.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/audio_port.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/code_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using servlib::storage_folder_c;

namespace chat_processing_detail {

// Folder inside the unit's ".temp" variable where once-per-game keys are kept, so they outlive
// this processor.
constexpr const char* kDisabledFolder = "adisabled";
// Counts the terminator, so show() passes on at most 259 characters of a sound name.
constexpr std::size_t kMaxSoundName = 260;

game_ui_port_c* chat_ui() { return action_game_ui(); }

// Posts LOGIC_EVENT with the parameter to the logic server's current queue.
void chat_post_event(std::uint32_t delivery, std::uint32_t parameter, logic_unit_c* source, logic_unit_c* target) {
    auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, delivery);
    message->set_source(source);
    message->set_target(target);
    message->parameter = parameter;
    ModuleLogicServer_c::instance()->post_message(message);
}

// Id 0 stands for "no dialog" and gives null without a search, as does a session without a chat
// list.
const chat_c* chat_session_tree(std::uint32_t id) {
    chat_list_c* chats = scenario_port().chats();
    return chats != nullptr && id != 0 ? chat_list_find(*chats, id) : nullptr;
}

actor_c* chat_session_actor(std::uint32_t id) {
    actor_list_c* actors = g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
    return actors != nullptr ? actor_c::find_by_id(*actors, id) : nullptr;
}

quest_c* chat_running_quest(std::uint32_t id) {
    quest_pool_c* pool = running_quest_pool();
    return pool != nullptr && id != 0 ? pool->find(id) : nullptr;
}

// Read-only lookup that gives null when ".temp" is missing, is not a folder, or has no disabled
// folder yet; store_unit_key is what creates the folder.
const storage_folder_c* chat_disabled_folder(const logic_unit_c& unit) {
    const logic_var_c* temp = unit.vars().find(".temp");
    const auto* folder = temp != nullptr ? dynamic_cast<const storage_folder_c*>(temp->value()) : nullptr;
    return folder != nullptr ? folder->find_folder(kDisabledFolder) : nullptr;
}

std::u16string chat_wide(const servlib::lang_str_t& text) { return std::u16string(text.c_str(), text.length()); }

}  // namespace chat_processing_detail

using namespace chat_processing_detail;

// ---- the answer listener ---------------------------------------------------------------

chat_processing_c::chat_listener_c::chat_listener_c(chat_processing_c* processor, std::int32_t dialog,
                                                     std::int32_t answer)
    : processor_(processor), dialog_(dialog), answer_(answer) {}

bool chat_processing_c::chat_listener_c::answer() {
    // The processor is held through a hook, so a click that arrives after it has gone does
    // nothing.
    if (auto* processor = processor_.get<chat_processing_c>()) processor->choose_answer(dialog_, answer_);
    return false;
}

// ---- construction ---------------------------------------------------------------------

void chat_processing_c::init_fields(const la_execute_params_s& params, logic_unit_c* unit, std::uint8_t display) {
    unit_.set_target(unit);
    item_ = action_copy_item_context(params.item);
    display_ = display;
}

chat_processing_c::chat_processing_c(bool take_unit_actor, const la_execute_params_s& params, logic_unit_c* unit,
                                     std::uint32_t actor_index, std::uint8_t display) {
    // The start is announced before an actor is looked up, so the units hear of it even when no
    // actor is found and running_ stays empty.
    init_fields(params, unit, display);
    announce_start();
    running_.clear();

    std::uint32_t actor_id = 0;
    bool enemy = false;
    if (!take_unit_actor && unit != nullptr) {
        const logic_var_c* ehero = unit->vars().find(".ehero");
        // A missing or empty ".ehero" reads as hero 0, which leaves enemy false and selects the
        // unit's own actor below.
        const std::uint32_t hero = ehero != nullptr && ehero->value() != nullptr ? ehero->value()->get_uint() : 0;
        std::uint32_t hero_actor = 0;
        if (hero != 0 && scenario_port().hero_actor(hero, &hero_actor)) {
            actor_id = hero_actor;
            enemy = true;
        }
    }
    if (!enemy) actor_id = unit != nullptr ? dialog_unit_enabled_actor(*unit, actor_index) : 0;
    actor_c* actor = nullptr;
    // Runs at most twice: the second pass comes with enemy cleared, so the fallback test cannot
    // succeed again.
    for (;;) {
        actor = chat_session_actor(actor_id);
        if (actor == nullptr) {
            GAchtung("actor %u not found", actor_id);
            return;
        }
        // A defeated enemy hero, or one with nothing to say, leaves the talk
        // to the unit's own actor.
        if (enemy && ((actor->flags() & actor_c::kKilled) != 0 || actor->chats().empty())) {
            enemy = false;
            actor_id = unit != nullptr ? dialog_unit_enabled_actor(*unit, actor_index) : 0;
            continue;
        }
        break;
    }
    actor_ = actor_id;
    // The default chat is tried when the actor has no chats and the low bit of the core state is
    // set. With that bit clear, an actor without chats goes to the loop below, which adds nothing,
    // and show() then prints "no chat".
    if (actor->chats().empty() && g_core != nullptr && (g_core->state & 1u) != 0) {
        const std::uint32_t fallback = actor->default_chat();
        if (fallback == 0) {
            GAchtung("no any chats assigned to actor [%u]", actor->id());
        } else if (const chat_c* tree = chat_session_tree(fallback)) {
            running_.push_back(make_running(*tree, actor_));
        } else {
            GAchtung("chat not found [%u]", fallback);
        }
    } else {
        for (const std::uint32_t id : actor->chats()) {
            // Zero entries are skipped silently, while an id without a tree is reported and the
            // remaining ids are still tried.
            if (id == 0) continue;
            if (const chat_c* tree = chat_session_tree(id))
                running_.push_back(make_running(*tree, actor_));
            else
                GAchtung("chat not found [%u]", id);
        }
    }
    // Reset before settling, because an automatic answer carried out there may set ready_. The
    // loop after it only raises the flag, so such a result is kept.
    ready_ = false;
    settle_chats();
    for (const running_t& dialog : running_)
        if ((dialog->tree.flags & chat_c::kReady) != 0) ready_ = true;
    capture_thumbnails();
}

chat_processing_c::chat_processing_c(const la_execute_params_s& params, logic_unit_c* unit, std::uint32_t dialog,
                                     const char* start, std::uint8_t display) {
    init_fields(params, unit, display);
    running_.clear();
    announce_start();
    const chat_c* tree = chat_session_tree(dialog);
    if (tree == nullptr) return;
    // Actor 0 leaves the tree's own actor as it is, and actor_ stays 0 for this kind of
    // conversation.
    running_t copy = make_running(*tree, 0);
    // Replaces the start node that make_running chose; this must come before settling, which
    // advances from whatever node is current.
    if (start != nullptr && start[0] != 0) copy->tree.current = copy->tree.find_node(start);
    running_.push_back(std::move(copy));
    ready_ = true;
    settle_chats();
    capture_thumbnails();
}

chat_processing_c::~chat_processing_c() {
    preselected_.clear();
    unit_.clear();
    form_.clear();
}

chat_processing_c::running_t chat_processing_c::make_running(const chat_c& tree, std::uint32_t actor) const {
    auto copy = std::make_shared<running_chat_s>();
    // The tree is copied by saving and reloading it, so moving the current node during the talk
    // leaves the session's tree untouched. keep starts false, so a dialog joined later by a
    // "$chat" jump does not return through "$bod" unless settling marks it.
    copy->tree.load(*tree.save());
    // The given actor only fills a gap; a tree that names its own actor keeps it.
    if (copy->tree.actor == 0) copy->tree.actor = actor;
    restart_at_start(*copy);
    return copy;
}

void chat_processing_c::restart_at_start(running_chat_s& dialog) const {
    chat_c& tree = dialog.tree;
    // A tree without a start name begins at its first node. A tree without nodes gets a null
    // current node, which settling drops when there is a unit.
    if (tree.start.c_str()[0] != 0)
        tree.current = tree.find_node(tree.start.c_str());
    else
        tree.current = tree.nodes.empty() ? nullptr : tree.nodes.front().get();
}

void chat_processing_c::announce_start() {
    logic_unit_c* hero = scenario_port().hero_unit();
    logic_unit_c* partner = unit();
    if (partner != nullptr) {
        // Event 8 goes both ways between hero and partner; on_close sends event 9 along the same
        // two paths. Flag 0x40 stays set on the partner in between.
        chat_post_event(MSG_TO_TARGET, 8, hero, partner);
        partner->set_flags(0x40u, true);
    }
    chat_post_event(MSG_TO_TARGET, 8, partner, hero);
    action_world_port_c& world = action_world_port();
    if (const client_c* client = world.hero_client()) {
        // When the hero's client has flag 0x80000 and a boat is found, the moving flag is cleared
        // on the boat instead of on the hero's client.
        if ((world.client_flags(*client) & 0x80000u) != 0)
            if (const client_c* boat = world.hero_boat(*client)) client = boat;
        world.set_client_flags(*client, action_world_port_c::kClientMoving, false);
    }
    if (hero != nullptr) {
        auto* message = new msg_inpool_c(MSG_CHAT_PAUSE, MSG_TO_TARGET);
        message->set_target(hero);
        ModuleLogicServer_c::instance()->post_message(message);
    }
}

void chat_processing_c::capture_thumbnails() const {
    // Called at the end of the constructors, before start() puts the conversation on the form. Two
    // sizes are captured, 256 by 256 and 72 by 54, into the UI's save thumbnails.
    if (game_ui_port_c* ui = chat_ui())
        screen_port().capture_thumbnails(256, 256, ui->save_thumbnail, 72, 54, ui->save_thumbnail_small);
}

// ---- the form -------------------------------------------------------------------------

void chat_processing_c::start(game_form_c& form) {
    form_.set_target(&form);
    // An "$eod" reached while the constructor was settling had no form to close. Giving up the
    // conversation's use here closes the form at once, unless a deferred answer still holds
    // another use; then that answer's destructor closes it.
    if (end_requested_)
        chat_release();
    else
        show();
    action_world_port_c& world = action_world_port();
    if (ModuleLogicServer_c::existing() != nullptr)
        if (const client_c* hero = world.hero_client()) world.break_path(*hero);
}

bool chat_processing_c::on_close(close_reason_e reason) {
    // Other reasons are accepted without any work, so the end is announced when the form is really
    // destroyed and not when closing is merely asked about.
    if (reason != close_destroyed) return true;
    if (logic_unit_c* hero = scenario_port().hero_unit()) {
        if (game_ui_port_c* ui = chat_ui()) ui->set_pause_flags(game_ui_port_c::kChatPause, false);
        logic_unit_c* partner = unit();
        if (partner != nullptr) {
            chat_post_event(MSG_TO_TARGET, 9, hero, partner);
            partner->set_flags(0x40u, false);
        }
        chat_post_event(MSG_TO_TARGET, 9, partner, hero);
        chat_post_event(MSG_BROADCAST, 13, hero, nullptr);
        // Saving comes after the end events are posted and the chat pause is lifted. autosave_ was
        // set by an answer flagged for it earlier in the talk.
        if (autosave_)
            if (game_ui_port_c* ui = chat_ui()) ui->auto_save();
    }
    // Gives back the reference taken in link(). It may be the last one, so no member may be
    // touched after this call.
    release();
    return true;
}

// ---- the tag-text source --------------------------------------------------------------

const actor_c* chat_processing_c::speaking_actor() const {
    // Looks at the first running dialog alone, the one whose speech show() prints. A speaker named
    // on the current node wins over the tree's actor, so one dialog can switch between speakers.
    if (running_.empty()) return nullptr;
    const chat_c& first = running_.front()->tree;
    const std::uint32_t id = first.current != nullptr && first.current->speaker != 0 ? first.current->speaker
                                                                                     : first.actor;
    const actor_c* actor = chat_session_actor(id);
    if (actor == nullptr) GAchtung("actor %u not found", id);
    return actor;
}

servlib::storage_wstr_t chat_processing_c::text(const char* tag) {
    if (std::strcmp(tag, "name") != 0) return {};
    const actor_c* actor = speaking_actor();
    if (actor == nullptr) return {};
    const servlib::lang_str_t name(actor->name_text().c_str(), actor->name_text().length());
    const servlib::lang_str_t label = servlib::make_label_tag(name);
    return servlib::storage_wstr_t(label.c_str(), label.length());
}

std::string chat_processing_c::picture(const char* tag) {
    // An unknown tag or an empty conversation gives the placeholder picture, but a speaker that
    // cannot be found gives an empty string.
    if (running_.empty() || std::strcmp(tag, "_face") != 0) return "unknown_picture.png";
    const actor_c* actor = speaking_actor();
    return actor != nullptr ? std::string(actor->get_name(false).c_str()) : std::string();
}

// ---- once-only keys -------------------------------------------------------------------

std::string chat_processing_c::node_key(std::uint32_t dialog, const char* node) {
    // Dialog 12 with node "intro" gives "12.intro.*". The star cannot clash with an answer key,
    // which ends in a number.
    return std::to_string(dialog) + "." + node + ".*";
}

std::string chat_processing_c::answer_key(std::uint32_t dialog, const char* node, std::int32_t answer) {
    // Answer 2 of node "intro" in dialog 12 gives "12.intro.2". The number is the position in the
    // node's full answer list, so reordering the answers changes which one a stored key blocks.
    return std::to_string(dialog) + "." + node + "." + std::to_string(answer);
}

bool chat_processing_c::key_used(const std::string& key) const {
    return std::find(used_keys_.begin(), used_keys_.end(), key) != used_keys_.end();
}

// These keys live in the processor and are forgotten with it; once-per-game keys go to the unit
// through store_unit_key instead.
void chat_processing_c::use_key(const std::string& key) {
    if (!key_used(key)) used_keys_.push_back(key);
}

// With nonzero_only a stored 0 counts as not set, which is how nodes are checked; for answers the
// mere presence of the item is enough. Keys written by store_unit_key hold 1, so they pass both
// tests.
bool chat_processing_c::unit_key_set(const std::string& key, bool nonzero_only) const {
    const logic_unit_c* partner = unit();
    const storage_folder_c* folder = partner != nullptr ? chat_disabled_folder(*partner) : nullptr;
    const servlib::storage_item_base_c* item = folder != nullptr ? folder->find_item(key.c_str()) : nullptr;
    if (item == nullptr) return false;
    return !nonzero_only || item->get_uint() != 0;
}

void chat_processing_c::store_unit_key(const std::string& key) {
    logic_unit_c* partner = unit();
    if (partner == nullptr) return;
    // The lock has to be paired with the unlock at the end, which is why the missing-partner check
    // returns before it.
    storage_folder_c* temp = partner->lock_temp_folder();
    storage_folder_c* folder = temp->find_folder(kDisabledFolder);
    if (folder == nullptr) {
        // An item of this name that is not a folder would not be found by the lookup above, so it
        // is cleared before the folder is added.
        temp->remove_all(kDisabledFolder);
        folder = new storage_folder_c(kDisabledFolder);
        temp->add(folder);
    }
    // Removing the old item first keeps one entry per key, however often the node or answer comes
    // up.
    folder->remove_all(key.c_str());
    folder->add(new servlib::storage_uint_c(key.c_str(), 1));
    partner->unlock_temp_folder();
}

bool chat_processing_c::node_available(const running_chat_s& dialog, const chat_snap_c* node) const {
    // A null node counts as unavailable, which is how settling drops a dialog whose jump led
    // nowhere. The once-only keys are tested before the node's own condition is evaluated.
    if (node == nullptr) return false;
    const std::string key = node_key(dialog.tree.id, node->name.c_str());
    if ((node->flags & chat_snap_c::kOncePerConversation) != 0 && key_used(key)) return false;
    if ((node->flags & chat_snap_c::kOncePerGame) != 0 && unit_key_set(key, true)) return false;
    return node->available(unit(), item_.get());
}

void chat_processing_c::record_shown(const running_chat_s& dialog, const chat_snap_c& node) {
    // Marks a node as used, so any availability check on it must come before this call. Settling
    // follows that order: it tests the node where it stops, and show() records it afterwards.
    const std::string key = node_key(dialog.tree.id, node.name.c_str());
    if ((node.flags & chat_snap_c::kOncePerGame) != 0) store_unit_key(key);
    if ((node.flags & chat_snap_c::kOncePerConversation) != 0) use_key(key);
}

// ---- answers --------------------------------------------------------------------------

bool chat_processing_c::answer_enabled(const running_chat_s& dialog, std::int32_t index) const {
    const chat_snap_c* node = dialog.tree.current;
    // Answers are addressed by their position in the full list, so a negative or too large index
    // is simply not enabled.
    if (node == nullptr || index < 0 || static_cast<std::size_t>(index) >= node->answers.size()) return false;
    const chat_answer_c& answer = *node->answers[static_cast<std::size_t>(index)];
    const std::string key = answer_key(dialog.tree.id, node->name.c_str(), index);
    if ((answer.flags & chat_answer_c::kOncePerConversation) != 0 && key_used(key)) return false;
    logic_unit_c* partner = unit();
    // Without a partner unit, neither once-per-game keys nor the answer's own conditions are
    // consulted; the target node is still checked below.
    if (partner != nullptr && (answer.flags & chat_answer_c::kOncePerGame) != 0 && unit_key_set(key, false))
        return false;
    if (partner != nullptr && !answer.enabled(partner, chat_running_quest(dialog.tree.quest), item_.get()))
        return false;
    // An answer that names a target node is offered only while that node could be entered, so a
    // used once-only node also hides the answers leading to it.
    const servlib::storage_name_t target = answer.next_node();
    if (target.c_str()[0] == 0) return true;
    return node_available(dialog, dialog.tree.find_node(target.c_str()));
}

std::int32_t chat_processing_c::first_enabled_answer(const running_chat_s& dialog) const {
    const chat_snap_c* node = dialog.tree.current;
    if (node == nullptr) return -1;
    for (std::size_t j = 0; j < node->answers.size(); ++j)
        if (answer_enabled(dialog, static_cast<std::int32_t>(j))) return static_cast<std::int32_t>(j);
    return -1;
}

// Picks the answer, records its once-only key and runs or queues its actions; following its jump
// is left to exec_answer_actions. chosen is filled only after the index has been accepted, so it
// must not be read after kExecNoAnswer.
std::int32_t chat_processing_c::exec_current_answer(const running_t& dialog, std::int32_t index,
                                                    chat_answer_c** chosen) {
    chat_snap_c* node = dialog->tree.current;
    if (node == nullptr) return kExecNoAnswer;
    if ((node->flags & chat_snap_c::kAutomatic) != 0) {
        // Settling passes -1. With answer 0 disabled and answer 1 enabled, index becomes 1; with
        // none enabled it stays -1 and the range check below reports kExecNoAnswer.
        const std::int32_t enabled = first_enabled_answer(*dialog);
        if (enabled >= 0) index = enabled;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= node->answers.size()) return kExecNoAnswer;
    chat_answer_c* answer = node->answers[static_cast<std::size_t>(index)].get();
    *chosen = answer;
    if ((answer->flags & (chat_answer_c::kOncePerGame | chat_answer_c::kOncePerConversation)) != 0) {
        const std::string key = answer_key(dialog->tree.id, node->name.c_str(), index);
        if ((answer->flags & chat_answer_c::kOncePerConversation) != 0) {
            use_key(key);
        } else {
            ready_ = true;
            store_unit_key(key);
        }
    }
    const std::uint32_t quest_id = dialog->tree.quest;
    logic_unit_c* partner = unit();
    // Without a partner no actions run, but the caller still follows the answer's jump.
    if (partner == nullptr) return kExecContinue;
    if ((answer->flags & chat_answer_c::kAutoSave) != 0) autosave_ = true;
    if (answer->is_immediate()) {
        if (answer->execute(partner, chat_running_quest(quest_id), item_.get())) ready_ = true;
    } else if (g_core != nullptr) {
        // The queued answer holds a use of its own. uses_ goes from 1 to 2, "$eod" brings it to 1
        // with the form still open, and the destructor of the queued object brings it to 0, which
        // closes the form after the actions have run.
        ++uses_;
        g_core->post_deferred(
            new ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya(dialog, answer, partner, quest_id, this));
    }
    return kExecContinue;
}

void chat_processing_c::register_quest_info(std::uint32_t quest) const {
    game_ui_port_c* ui = chat_ui();
    if (ui == nullptr) return;
    auto* info = new quest_info_c(quest);
    ui->register_info_container("qst", info);
    // Drops the creating reference once the container has been given the object.
    info->release();
}

void chat_processing_c::end_conversation() {
    if (game_form_c* shown = form()) {
        // A form that refuses the close keeps its use, and the conversation stays open.
        if (shown->query_close(close_cancel)) chat_release();
    } else {
        end_requested_ = true;
    }
}

// Carries out the answer and then follows its next field: "$eod" ends, "$bod" returns to the
// stacked dialogs, "$chat" jumps to another tree, and anything else is a node name. Pass a
// running_t held by the caller, not a reference into running_, because the branches below replace
// entries of that vector while still using dialog.
std::int32_t chat_processing_c::exec_answer_actions(const running_t& dialog, std::int32_t index) {
    chat_answer_c* answer = nullptr;
    const std::int32_t done = exec_current_answer(dialog, index, &answer);
    if (done != kExecContinue) return done;
    const char* next = answer->next.c_str();
    // Copied before any jump, since the text is stored in lines_ and outlives this step.
    const std::u16string reply(answer->reply.c_str(), answer->reply.length());

    if (std::strcmp(next, "$eod") == 0) {
        end_conversation();
        return kExecEnded;
    }
    if (std::strcmp(next, "$bod") == 0) {
        if (!reply.empty()) {
            // Key 0 is the shared line, which show() speaks first whatever dialog ends up in front
            // after the return.
            lines_[0] = reply;
            register_quest_info(dialog->tree.quest);
        }
        // Dialogs still running that are marked keep join the stack first, then the whole stack
        // becomes the running set. Each goes back to its start node, so once-only nodes already
        // shown are filtered out by the next settling.
        for (const running_t& kept : running_)
            if (kept->keep) stack_.push_back(kept);
        running_ = std::move(stack_);
        stack_.clear();
        for (const running_t& restored : running_) restart_at_start(*restored);
        // Inside a settling the nested call would return at once, so kExecReturned tells the outer
        // loop to begin again. Otherwise the settling result is passed on as an exec result:
        // kSettleNone and kExecFailedJump are both 1, so choose_answer closes an empty
        // conversation.
        return settling_ ? kExecReturned : settle_chats();
    }
    if (const std::uint32_t target_id = answer->linked_tree(); std::strncmp(next, "$chat", 5) == 0) {
        if (target_id == 0) return kExecNoAnswer;
        if (!reply.empty()) {
            // The shared line would be spoken before any other, so it is removed to let this reply
            // through. Stored under the target's id, the reply replaces the opening text of the
            // new dialog.
            lines_.erase(0);
            lines_[target_id] = reply;
            register_quest_info(dialog->tree.quest);
        }
        // Ids must stay unique in running_, because lines_ and the once-only keys are looked up by
        // dialog id.
        for (const running_t& other : running_)
            if (other->tree.id == target_id) {
                GAchtung("Chat [%u] already added. Don't use to_chat transition", target_id);
                return kExecFailedJump;
            }
        const chat_c* target = chat_session_tree(target_id);
        if (target == nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"chat_processing_c::exec_answer_actions", "can't find chat id <%u> , skipped",
                    target_id);
            return kExecEnded;
        }
        // This only warns and the jump goes ahead. A loop of automatic jumps is stopped by the
        // step limit in settle_chats.
        if (std::find(switched_.begin(), switched_.end(), dialog->tree.id) != switched_.end())
            GAchtung("Dangerous chat switch loop detected! Transition from chat %u already done!", dialog->tree.id);
        if (switched_.size() < kMaxSwitched) switched_.push_back(dialog->tree.id);
        running_t copy = make_running(*target, actor_);
        // The search compares pointers, so it finds this very copy. The new dialog takes the same
        // place because settling goes on at the same index and rereads it.
        const auto at = std::find(running_.begin(), running_.end(), dialog);
        if (at != running_.end())
            *at = std::move(copy);
        else
            running_.push_back(std::move(copy));
        // The dialog left behind can come back through "$bod" if it was marked keep.
        if (dialog->keep) stack_.push_back(dialog);
        return settle_chats();
    }
    if (!reply.empty()) {
        lines_.erase(0);
        lines_[dialog->tree.id] = reply;
        register_quest_info(dialog->tree.quest);
    }
    dialog->tree.current = dialog->tree.find_node(next);
    // An automatic node has to advance before anything is shown. When already settling, this call
    // returns at once and the outer loop takes the next step.
    if (dialog->tree.current != nullptr && (dialog->tree.current->flags & chat_snap_c::kAutomatic) != 0)
        return settle_chats();
    return kExecContinue;
}

// Example: with dialogs 0, 1 and 2 running and dialog 1 chosen, 0 and 2 go to the stack if marked
// keep, and 1 is left as the only running dialog.
void chat_processing_c::choose_answer(std::int32_t dialog, std::int32_t answer) {
    if (dialog < 0 || static_cast<std::size_t>(dialog) >= running_.size()) return;
    add_ref();  // the form may close under this call
    // A copy of the shared pointer, not a reference: running_ is reassigned below and may be
    // replaced again while the answer is carried out.
    running_t chosen = running_[static_cast<std::size_t>(dialog)];
    for (const running_t& other : running_)
        if (other != chosen && other->keep) stack_.push_back(other);
    running_.assign(1, chosen);
    switch (exec_answer_actions(chosen, answer)) {
        case kExecContinue:
            show();
            break;
        case kExecFailedJump:
            end_conversation();
            break;
        default:
            break;
    }
    release();
}

// ---- settling -------------------------------------------------------------------------

void chat_processing_c::drop_running(std::size_t index) {
    // The first settling puts each dropped dialog on the stack, so one that is unavailable at the
    // opening gets another chance after "$bod". Later only dialogs marked keep are put there.
    running_t dialog = running_[index];
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
    if (first_settling_) {
        dialog->keep = true;
        stack_.push_back(dialog);
    } else if (dialog->keep) {
        stack_.push_back(dialog);
    }
}

// Advances each running dialog until its current node waits for the player, drops those that
// cannot be shown, then sorts the rest. A nested call returns kSettleRemain without doing
// anything, leaving the work to the loop already under way.
std::int32_t chat_processing_c::settle_chats() {
    if (settling_) return kSettleRemain;
    settling_ = true;
    // Clears the flag on every way out, including the early returns in the loop; a flag left set
    // would turn later settlings into no-ops.
    struct settling_guard_s {
        bool& flag;
        ~settling_guard_s() { flag = false; }
    } guard{settling_};
    std::uint32_t steps = 0;
    bool restart = true;
    while (restart) {
        restart = false;
        switched_.clear();
        for (std::size_t i = 0; i < running_.size();) {
            running_t dialog = running_[i];
            bool drop = false;
            while (dialog->tree.current != nullptr && (dialog->tree.current->flags & chat_snap_c::kAutomatic) != 0) {
                // The count runs across dialogs and restarts. Step 257 drops the dialog in hand
                // and resets the count, so the dialogs after it get a full allowance.
                if (++steps > kMaxAutomaticSteps) {
                    DAchtung("dialog %u: automatic nodes never settle, the dialog is dropped", dialog->tree.id);
                    steps = 0;
                    drop = true;
                    break;
                }
                // Recorded before the answer runs, so an automatic once-only node already counts
                // as used when the targets of its answers are checked.
                if (unit() != nullptr) record_shown(*dialog, *dialog->tree.current);
                const std::int32_t result = exec_answer_actions(dialog, -1);
                if (result == kExecReturned) {
                    restart = true;
                    break;
                }
                // An end or a failed jump leaves at once, skipping the sort and the marking of
                // kept dialogs below.
                if (result == kExecEnded || result == kExecFailedJump) return result;
                if (result == kExecNoAnswer) {
                    drop = true;
                    break;
                }
                // A jump to another dialog put its copy in this place.
                if (i >= running_.size()) break;
                dialog = running_[i];
            }
            // "$bod" has replaced the whole of running_, so the index no longer means anything and
            // the pass starts again from the first dialog.
            if (restart) break;
            if (i >= running_.size()) break;
            // Nodes are tested only when there is a unit; without one, even a dialog with a null
            // current node stays in the list and show() skips its answers.
            if (!drop && unit() != nullptr && !node_available(*dialog, dialog->tree.current)) drop = true;
            if (drop) {
                // Dropping erases at i and the next dialog slides into that place, so the index
                // must not advance.
                drop_running(i);
                continue;
            }
            ++i;
        }
    }
    // The lowest priority value comes first and supplies speech, name and face. The stable sort
    // leaves dialogs of equal priority in their existing order.
    std::stable_sort(running_.begin(), running_.end(),
                     [](const running_t& a, const running_t& b) { return a->tree.priority < b->tree.priority; });
    // Replies waiting for dialogs that are not in front are discarded, so they cannot turn up as
    // stale speech later.
    for (std::size_t i = 1; i < running_.size(); ++i) lines_.erase(running_[i]->tree.id);
    if (running_.empty()) return kSettleNone;
    if (first_settling_) {
        // Dialogs that survive the opening are marked to return through "$bod". If none survived,
        // the function has already returned and first_settling_ stays set for the next try.
        for (const running_t& dialog : running_) dialog->keep = true;
        first_settling_ = false;
    }
    return kSettleRemain;
}

// ---- the display ----------------------------------------------------------------------

void chat_processing_c::show() {
    // Rebuilding the lines makes an earlier preselected listener stale, so it is forgotten even
    // when no chat form is attached.
    preselected_.clear();
    auto* chat_form = dynamic_cast<game_form_chat_c*>(form());
    if (chat_form == nullptr) return;
    // The face and name controls are marked to be kept before the content is cleared.
    chat_form->keep_control("cht_face");
    chat_form->keep_control("cht_name");
    chat_form->clear_content();
    std::vector<std::u16string> lines;
    bool ready = false;
    if (running_.empty()) {
        lines.emplace_back(u"no chat");
    } else {
        const running_t& first = running_.front();
        std::u16string speech;
        // The order is the shared reply, then a reply stored for this dialog, then the node's own
        // text. A reply is erased as it is used, so the next show() falls back to the node text.
        if (auto shared = lines_.find(0); shared != lines_.end()) {
            speech = shared->second;
            lines_.erase(shared);
        } else if (auto own = lines_.find(first->tree.id); own != lines_.end()) {
            speech = own->second;
            lines_.erase(own);
        } else if (first->tree.current != nullptr) {
            speech.assign(first->tree.current->text.c_str(), first->tree.current->text.length());
            // Needed for node text alone, since the quest of a reply was registered when the
            // answer was carried out.
            register_quest_info(first->tree.quest);
        }
        lines.push_back(chat_wide(action_template_text(u"chat_text", servlib::lang_str_t(speech.c_str()))));
        if (first->tree.current != nullptr && first->tree.current->sound.c_str()[0] != 0) {
            std::u16string sound;
            for (const char* c = first->tree.current->sound.c_str(); *c != 0 && sound.size() < kMaxSoundName - 1; ++c)
                sound.push_back(zv::ansiCharToWide(*c));
            game_audio_port().play_sound_detached(sound.c_str());
        }
        for (std::size_t i = 0; i < running_.size(); ++i) {
            const running_chat_s& dialog = *running_[i];
            const chat_snap_c* node = dialog.tree.current;
            // Recorded before the answers are tested, so an answer leading back to this same
            // once-only node is not offered.
            if (node != nullptr && unit() != nullptr) record_shown(dialog, *node);
            if ((dialog.tree.flags & chat_c::kReady) != 0) ready = true;
            if (node == nullptr) continue;
            for (std::size_t j = 0; j < node->answers.size(); ++j) {
                if (!answer_enabled(dialog, static_cast<std::int32_t>(j))) continue;
                const chat_answer_c& answer = *node->answers[j];
                std::u16string line;
                // The prefix carries dialog and answer positions, such as "0.2/" for answer 2 of
                // the first dialog. Disabled answers leave gaps: if answer 1 is disabled, the
                // prefixes are "0.0/" and "0.2/", and the numbers still match what choose_answer
                // expects.
                for (const char c : std::to_string(i) + "." + std::to_string(j) + "/") line.push_back(static_cast<char16_t>(c));
                line += chat_wide(action_template_text(
                    u"chat_answer", servlib::lang_str_t(answer.text.c_str(), answer.text.length())));
                lines.push_back(std::move(line));
            }
        }
    }
    chat_form->take_lines(std::move(lines));
    // A preselected answer holds ready_ at false whatever the dialogs' own flags say.
    ready_ = has_preselected() ? false : ready;
}

// ---- the end --------------------------------------------------------------------------

void chat_processing_c::chat_release() {
    // The conversation starts with one use and each deferred answer adds one, so the form closes
    // only when the last of them is done.
    if (--uses_ != 0) return;
    add_ref();  // closing the form drops its reference
    if (game_form_c* shown = form())
        if (game_ui_port_c* ui = chat_ui()) ui->close_form(shown->description_name());
    // Runs after the form has been asked to close, and still under the reference taken above.
    if (callback_ != nullptr) {
        QXE_LOG(zv::LOG_REPORT, u"chat_processing_c::chat_release", "Executing chat-end callback");
        callback_();
    }
    release();
}

void chat_processing_c::set_executed_callback(void (*callback)()) {
    callback_ = callback;
    QXE_LOG(zv::LOG_REPORT, u"chat_processing_c::set_executed_callback", "Installed chat-end callback");
}

// Both indices come from the listener and are checked against the present running set, as it may
// have changed since the entry was made.
bool chat_processing_c::preselect_end_answer(chat_listener_c& listener) {
    const std::int32_t i = listener.dialog();
    const std::int32_t j = listener.answer_index();
    if (i < 0 || static_cast<std::size_t>(i) >= running_.size()) return false;
    const chat_snap_c* node = running_[static_cast<std::size_t>(i)]->tree.current;
    if (node == nullptr || j < 0 || static_cast<std::size_t>(j) >= node->answers.size()) return false;
    const chat_answer_c& answer = *node->answers[static_cast<std::size_t>(j)];
    if (std::strcmp(answer.next.c_str(), "$eod") != 0) return false;
    preselected_.set_target(&listener);
    // An "$eod" answer without actions or quest changes has nothing to run, so the hook is emptied
    // again, which also drops any earlier preselection. The result is still true.
    if (answer.action_count() == 0 && answer.quest_changes.empty()) preselected_.clear();
    return true;
}

bool chat_processing_c::run_preselected() {
    auto* listener = preselected_.get<chat_listener_c>();
    if (listener == nullptr) return false;
    // Forgotten before it runs, so the same answer cannot be run a second time from here.
    preselected_.clear();
    listener->answer();
    return true;
}

// ---- the deferred answer --------------------------------------------------------------

chat_processing_c::ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya::
    ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya(running_t dialog, chat_answer_c* answer,
                                                           logic_unit_c* unit, std::uint32_t quest,
                                                           chat_processing_c* processor)
    : dialog_(std::move(dialog)), answer_(answer), unit_(unit), quest_(quest), processor_(processor) {
    // Held so that the processor outlives the form and the "cht" registry.
    processor_->add_ref();
}

chat_processing_c::ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya::
    ~ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya() {
    // Runs after run() and also when the timer is removed without running, so the use taken in
    // exec_current_answer is given back either way. chat_release needs a living processor, so the
    // reference is released last.
    dialog_.reset();
    processor_->chat_release();
    processor_->release();
}

void chat_processing_c::ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya::run() {
    game_ui_port_c* ui = chat_ui();
    // A single remaining use means the conversation has already given up its own and this answer
    // alone keeps it open. The UI state flag is then raised just while the actions run.
    const bool alone = processor_->uses_ == 1 && ui != nullptr;
    if (alone) ui->state_flags |= game_ui_port_c::kStateDeferredChatAnswer;
    // The unit is hooked and the quest is looked up again by id, since either may have gone while
    // the answer waited; without the unit the actions are skipped. answer_ is a plain pointer into
    // the tree, kept valid by the shared dialog_.
    if (logic_unit_c* unit = unit_.get<logic_unit_c>())
        if (answer_->execute(unit, chat_running_quest(quest_), processor_->item_.get())) processor_->ready_ = true;
    if (alone) ui->state_flags &= ~game_ui_port_c::kStateDeferredChatAnswer;
    delete this;
}
