// The logic action frame: the action base, the table of the 30 action tags
// (the row is the kind; an action is saved into a folder named by its tag),
// the execution record shared by a running list, the ordered owning list
// and MULTIACTION, a sub-list guarded by a condition.
//
// The actions of the other kinds are built in game/actions and registered
// into their rows at start-up (logic_action_register_kind); until a row is
// filled, creating its tag reports "Action kind not available: %s".
#pragma once

#include "game/scenario/condition.h"

#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

// The record a list runs with; its first six fields are the condition
// context, so an action hands it to a condition unchanged.
struct la_execute_params_s : condition_ctx_s {
    void* bonus = nullptr;
    std::uint32_t factor = 1;
    // The value an item script's event carries (a battle's outcome); 0 else.
    std::int32_t event_value = 0;
    std::uint8_t from_dialog = 0;
    std::uint8_t stop = 0;  // set by an action to end the list; never cleared by the frame
};

class logic_action_c;
using la_visitor_t = bool (*)(logic_action_c* action, void* argument);

class logic_action_c {
public:
    enum kind_e : std::uint32_t {
        kind_multiaction, kind_spawn_client, kind_execute_script, kind_modify_var, kind_expression, kind_quest,
        kind_change_army, kind_actor_switch, kind_embryo_switch, kind_aggressive, kind_assort, kind_spirit,
        kind_flush_embryo, kind_remove_item, kind_begin_quest, kind_end_quest, kind_selfdestruct,
        kind_send_for_hero, kind_form_show, kind_mb_show, kind_assign_dlg, kind_begin_dialog, kind_run_scenario,
        kind_fight_mode, kind_switch_location, kind_teleport, kind_platform, kind_timer,
        kind_switch_land_texpack, kind_custom_event,
    };
    static constexpr std::uint32_t kKinds = 30;
    static const char* tag(std::uint32_t kind);

    explicit logic_action_c(std::uint32_t kind) : kind_(kind) {}
    virtual ~logic_action_c() = default;
    logic_action_c(const logic_action_c&) = delete;
    logic_action_c& operator=(const logic_action_c&) = delete;

    virtual void execute(la_execute_params_s& params) = 0;
    // This action when its kind matches, else null.
    virtual logic_action_c* find(std::uint32_t kind);
    virtual void load(const servlib::storage_folder_c& folder);
    // A new unsorted folder named by the tag; kinds add their keys.
    virtual std::unique_ptr<servlib::storage_folder_c> save() const;
    // Offers nested actions to the visitor; true to go on.
    virtual bool visit(la_visitor_t visitor, void* argument, const std::uint32_t* mask);
    // Appends the portals the action leads to (without repeats); only the
    // location switch leads anywhere.
    virtual void collect_portals(std::vector<servlib::str_c>& out) const { (void)out; }

    std::uint32_t kind() const { return kind_; }

    // A new action of that tag with its defaults, or null ("Action not
    // found: %s").
    static std::unique_ptr<logic_action_c> create(const char* tag);

private:
    std::uint32_t kind_;
};

using logic_action_factory_t = std::unique_ptr<logic_action_c> (*)();
// Fills a row whose class lives in another library, or replaces one of this
// library's (tests); null gives the row back this library's own kind (none
// for another library's). MULTIACTION's row stays.
void logic_action_register_kind(std::uint32_t kind, logic_action_factory_t factory);

class action_container_c {
public:
    action_container_c() = default;
    virtual ~action_container_c();
    action_container_c(const action_container_c&) = delete;
    action_container_c& operator=(const action_container_c&) = delete;

    // Empties the list, then one action per folder child (other children are
    // skipped; an unknown tag is reported and skipped).
    void load(const servlib::storage_folder_c* folder);
    std::unique_ptr<servlib::storage_folder_c> save(const char* name) const;
    // Runs the actions in order until one sets stop; nothing when stop is set.
    virtual void execute(la_execute_params_s& params);
    bool visit(la_visitor_t visitor, void* argument, const std::uint32_t* mask);

    void add(std::unique_ptr<logic_action_c> action) { actions_.push_back(std::move(action)); }
    void clear();
    std::size_t action_count() const { return actions_.size(); }
    logic_action_c* action(std::size_t i) const { return actions_[i].get(); }

protected:
    // Loads one list child; fatal_source names the fatal stop for a child
    // that is not a folder (null: skip it).
    void load_children(const servlib::storage_folder_c& folder, const char* fatal_source);

    std::vector<std::unique_ptr<logic_action_c>> actions_;
};

// MULTIACTION: runs its sub-list when its condition holds. term bit 0: stop
// the outer list after the sub-list ran; bit 1: stop it when the condition
// is false. Without a condition the condition counts as false.
class logic_action_multiaction_c final : public logic_action_c, public action_container_c {
public:
    static constexpr int kMaxNesting = 64;

    logic_action_multiaction_c() : logic_action_c(kind_multiaction) {}
    void execute(la_execute_params_s& params) override;
    logic_action_c* find(std::uint32_t kind) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    bool visit(la_visitor_t visitor, void* argument, const std::uint32_t* mask) override;

    condition_simple_c* condition() const { return condition_.get(); }
    void set_condition(std::unique_ptr<condition_simple_c> c) { condition_ = std::move(c); }
    std::uint32_t term() const { return term_; }
    void set_term(std::uint32_t term) { term_ = term; }

private:
    std::unique_ptr<condition_simple_c> condition_;
    std::uint32_t term_ = 0;
};
