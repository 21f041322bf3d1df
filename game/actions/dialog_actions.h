// ASSIGN_DLG (logic_action_assign_dialog_c): changes which dialog trees the
// actors of the world offer. The trees name their actors; the session holds
// both (through the scenario port and the session port). Without the game
// UI it does nothing.
#pragma once

#include "game/actions/action_ui.h"
#include "game/core/game_ui_port.h"
#include "game/scenario/logic_action.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <vector>

class logic_unit_c;

class logic_action_assign_dialog_c final : public logic_action_c {
public:
    enum mode_e : std::uint32_t { mode_add, mode_replace, mode_remove, mode_clear };

    logic_action_assign_dialog_c() : logic_action_c(kind_assign_dlg) {}
    void execute(la_execute_params_s& params) override;
    // "b" (one child per id, named by it), then "u" (little-endian u32
    // words; whole words only), then "a".
    void load(const servlib::storage_folder_c& folder) override;
    // "u" when the list is not empty, then "a".
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::vector<std::uint32_t> dialogs;
    std::uint32_t mode = mode_add;
};

// BEGIN_DIALOG (logic_action_begin_dialog_c): opens a conversation with the
// self unit (one given dialog, or the dialogs of the unit's first actor),
// or queues it while something else holds the screen.
class logic_action_begin_dialog_c final : public logic_action_c {
public:
    logic_action_begin_dialog_c() : logic_action_c(kind_begin_dialog) {}
    void execute(la_execute_params_s& params) override;
    // "u" dialog id (0: the unit's first actor's dialogs), "s" start node.
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t dialog = 0;
    servlib::storage_name_t start;
};

// A conversation that waits in the game UI's message-box queue until the
// boxes and level-up screens before it are done; it keeps its units by
// hooks (gone units: nothing opens) and its own copy of the item context.
class chat_after_levelup_c final : public post_levelup_commands_c {
public:
    static constexpr std::int32_t kPriority = 30;
    chat_after_levelup_c(const logic_action_begin_dialog_c& action, const la_execute_params_s& params);
    // Opens the conversation unless one is open or the self unit is gone.
    void run() override;

private:
    std::uint32_t dialog_;
    servlib::storage_name_t start_;
    servlib::hook_s self_;
    servlib::hook_s sender_;
    servlib::hook_s target_;
    std::uint32_t quest_ = 0;
    std::uint8_t from_dialog_ = 0;
    action_item_context_t item_;
    servlib::hook_s item_owner_;
};

// Makes the conversation processor, registers it as the game UI's "cht"
// source and opens the "chat" form with it (the completion callback, when
// given, runs when the conversation ends).
void open_dialog(game_ui_port_c& ui, const la_execute_params_s& params, std::uint32_t dialog, const char* start,
                 void (*completion)());

// The actor a unit speaks as: the actor of the session's hero definition
// named by the unit's ".ehero" when that gives one, else the unit's first
// enabled actor (".actors"); 0 when neither.
std::uint32_t dialog_unit_actor(const logic_unit_c& unit);
// The id of the n-th (from 1) enabled actor of the unit's ".actors", or 0.
std::uint32_t dialog_unit_enabled_actor(const logic_unit_c& unit, std::uint32_t n);

void register_dialog_actions();
