// Message traps: a trap belongs to one logic unit and waits for one message
// id; offered a message, it checks its source and target units and its
// arrival condition, then runs its action list at once or after its delay
// (a countdown on the core's logic timer queue, whose id is a per-trap
// serial mapped to the pending message). Decisions are written to the trap
// trace ("DO:", "NO:", "YES:", "OFF:" lines), formatted only while tracing
// is on.
#pragma once

#include "game/scenario/logic_action.h"

#include "game/logic/msg_inpool.h"
#include "game/logic/unit_traps.h"

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class trap_c final : public msg_c, public servlib::timer_subscriber_c, public action_container_c {
public:
    static constexpr std::uint32_t kForwardToMaster = 8;
    static constexpr std::uint32_t kReference = 16;
    static constexpr std::uint32_t kReferenceCopy = 32;
    static constexpr std::uint32_t kPassOn = 64;

    explicit trap_c(logic_unit_c* owner);
    ~trap_c() override;

    void load(const servlib::storage_folder_c& folder);
    // Clears the folder, then writes the trap.
    void save(servlib::storage_folder_c& folder) const;

    using list_t = std::vector<std::unique_ptr<trap_c>>;
    static void load_all(logic_unit_c* owner, list_t& traps, const servlib::storage_folder_c& folder, bool keep);
    // "#<index>" per trap, flag-32 copies left out; true when a written trap
    // is a reference.
    static bool save_all(const list_t& traps, servlib::storage_folder_c& folder);
    // Puts before each include marker (flag 16) copies, flag 32, of the
    // traps of the unit the marker names, found through find.
    static void include_all(logic_unit_c* owner, list_t& traps, logic_unit_c* (*find)(const char*, const void*),
                            const void* context);
    // Offers the message in list order; true when a trap stopped the offering.
    static bool dispatch_all(list_t& traps, msg_inpool_c& message);
    // Offers each trap's actions of the kinds set in mask (bit = kind) to
    // the visitor in list order; false as soon as a visit answers false.
    static bool visit_all_actions(const list_t& traps, la_visitor_t visitor, void* argument,
                                  const std::uint32_t* mask);

    bool try_fire(msg_inpool_c& message);
    void fire(msg_inpool_c& message);
    // The countdown of the pending message ran out (or is flushed).
    void fire_delayed(msg_inpool_c* message);
    // Runs every pending firing now.
    void flush_delayed();
    // Back to the trap as loaded: every pending firing is dropped unfired
    // (its countdown cancelled, its message released).
    void reset();

    std::uint32_t flags() const { return flags_; }
    std::int32_t delay() const { return delay_; }
    condition_simple_c* arrival() const { return arrival_.get(); }
    std::size_t pending_count() const { return pending_.size(); }
    logic_unit_c* owner() const { return owner_; }

    void on_timer(std::uint32_t id) override;

    // Adds this trap's entry to the folder's "traps" child (made when
    // absent): "i" (its index in its list, -1 when not found), "o" (the
    // owner's id) and one unnamed folder per pending message whose
    // countdown is still queued (the message and "_ttl", seconds left).
    // Nothing when no countdown is pending.
    void save_pending(servlib::storage_folder_c& folder) const;
    // Re-arms saved delayed firings: per entry, the owner by id in the
    // session registry (templates excluded) and its trap at "i" through
    // the trap-list resolver; entries that find no trap are skipped and
    // reported.
    static void load_pending_record(const servlib::storage_folder_c& traps);
    // Arms one firing of the message (takes over one reference) due in
    // the given seconds.
    void arm(msg_inpool_c* message, double seconds);

private:
    void fire_pending(std::size_t index);

    logic_unit_c* owner_;
    std::uint32_t flags_ = 0;
    std::unique_ptr<condition_simple_c> arrival_;
    std::unique_ptr<condition_simple_c> delayed_;
    std::int32_t delay_ = 0;
    servlib::storage_name_t reference_;
    // Pending firings: countdown serial and the message (one reference each).
    std::vector<std::pair<std::uint32_t, msg_inpool_c*>> pending_;
    std::uint32_t next_serial_ = 1;
    const list_t* list_ = nullptr;  // the list load_all put it in
};

// Installs the scenario's traps as the units' trap port (game/logic's
// unit_traps_port) and as the resolver below.
void scenario_install_unit_traps();
// The trap list inside a unit's opaque trap holder (null for another kind).
trap_c::list_t* scenario_trap_list(unit_traps_c* holder);

// How a unit's trap list is found (the unit code installs it).
using trap_list_resolver_t = trap_c::list_t* (*)(logic_unit_c& unit);
void set_trap_list_resolver(trap_list_resolver_t resolver);

// The queue delayed firings count down on: the core's logic timers, or the
// one installed here (tests, tools).
servlib::timer_c& trap_timer_queue();
void set_trap_timer_queue(servlib::timer_c* queue);

