// The logic actions that put something in front of the player: MB_SHOW (a
// message box whose text is a label or a unit's variable, framed by a
// template, whose buttons can send a custom event back to a unit or to a
// handler of the item in use) and FORM_SHOW (a named form for the acting
// unit, or an army's information; after pending level-up screens on the
// map). The boxes, forms and queues are the game UI's.
#pragma once

#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include "game/core/game_ui_port.h"

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <string>

class logic_action_mb_show_c final : public logic_action_c {
public:
    static constexpr std::uint32_t kFreeze = 1;
    static constexpr std::uint32_t kQuestion = 2;
    static constexpr std::uint32_t kUnitTemplate = 4;
    static constexpr std::int32_t kItemHandlerBase = 1000;

    logic_action_mb_show_c() : logic_action_c(kind_mb_show) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // The box's text: the label's tag, or the named variable of self,
    // framed by the template.
    std::u16string text(logic_unit_c* self) const;

    servlib::storage_wstr_t label;
    std::int32_t nye = -1;
    std::int32_t nno = -1;
    luselected_s lun;
    std::uint32_t frz = kFreeze;
};

// An answer that posts a custom event to a unit (held by hook: an answer
// after the unit is gone sends nothing).
class cusend2lu_c final : public gui_listener_c {
public:
    cusend2lu_c(logic_unit_c* source, logic_unit_c* target, std::int32_t event);
    bool answer() override;

private:
    servlib::hook_s source_;
    servlib::hook_s target_;
    std::int32_t event_;
};

// An answer that runs a handler of the item in use, for its owner (held by
// hook).
class cusend2itm_c final : public gui_listener_c {
public:
    cusend2itm_c(logic_unit_c* owner, void* item, std::uint32_t value, std::int32_t handler);
    bool answer() override;

private:
    servlib::hook_s owner_;
    void* item_;
    std::uint32_t value_;
    std::int32_t handler_;
};

// What the item listener needs of the item system, which sits above (it
// installs these): the owner, item and value of a use context, and running
// handler n of an item for its owner (a use context with the value flag and
// flags 1, and the game UI told to refresh).
struct action_item_handlers_s {
    bool (*capture)(const item_use_ctx_s* context, logic_unit_c** owner, void** item, std::uint32_t* value) = nullptr;
    void (*send)(logic_unit_c* owner, void* item, std::uint32_t value, std::int32_t handler) = nullptr;
};
void set_action_item_handlers(const action_item_handlers_s& handlers);

class logic_action_form_show_c final : public logic_action_c {
public:
    static constexpr std::int32_t kArmyAtomKind = 3;
    static constexpr std::int32_t kDeferredPriority = 25;

    logic_action_form_show_c() : logic_action_c(kind_form_show) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t form;
};

// The form start that waits for the level-up screens: names only.
class frm_after_levelup_c final : public post_levelup_commands_c {
public:
    frm_after_levelup_c(std::string form, std::string unit_id)
        : post_levelup_commands_c(logic_action_form_show_c::kDeferredPriority), form_(std::move(form)),
          unit_id_(std::move(unit_id)) {}
    void run() override;
    const std::string& form() const { return form_; }
    const std::string& unit_id() const { return unit_id_; }

private:
    std::string form_;
    std::string unit_id_;
};

void register_box_form_actions();
