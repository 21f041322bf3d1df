/*
 * Runs the message traps of logic units: a trap waits for one message id, checks a condition and
 * runs its actions, at once or after a delay. dispatch_all offers a message to try_fire, which
 * calls fire directly or retains the message and arms a timer; the timer returns through on_timer
 * to fire_pending, which checks again before it calls fire. Each trap owns its pending firings as
 * pairs of serial and message, and these are saved apart from the trap definitions. An adapter
 * class offers all this to logic units, and include_all expands references to another unit's traps
 * in place.
 */
#include "game/scenario/trap.h"

#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/scenario/scenario_port.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <string>

using servlib::storage_folder_c;

namespace {

servlib::timer_c* g_queue = nullptr;
trap_list_resolver_t g_resolver = nullptr;
// Forwarding to master units nests; a cycle of master links in a crafted
// save must not recurse without end.
int g_forward_depth = 0;
constexpr int kMaxForwardDepth = 16;

// The trap lines go into the message trace (formatted only while it is on).
void trace(const char* format, ...) ULM_PRINTF(1, 2);
void trace(const char* format, ...) {
    // Leaves before any formatting, so a trace call costs little while tracing is off. Longer
    // lines are cut to fit the 512 bytes.
    if (!msg_trace_on()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    msg_trace_line(text);
}

// A null unit does not count as dead: a message without a source or target passes these checks,
// and only a unit flagged as removed fails them.
bool dead(const logic_unit_c* unit) { return unit != nullptr && (unit->flags() & logic_unit_c::kRemoved) != 0; }
const char* id_of(const logic_unit_c* unit) { return unit != nullptr ? unit->name().c_str() : "<none>"; }

// Only the first child of the folder is used. A missing key, an item that is no folder and an
// empty folder all give null, which the callers take as "no condition", so the trap goes ahead.
std::unique_ptr<condition_simple_c> first_condition(const storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr || item->kind() != servlib::storage_kind_folder) return nullptr;
    const auto& f = static_cast<const storage_folder_c&>(*item);
    if (f.count() == 0) return nullptr;
    return condition_create(*scenario_folder_cast(f.get(0), "message_trap", __LINE__));
}

}  // namespace

// The queue is looked up afresh on every arm, save and cancel: the installed one, else the core's,
// else a local one. Swapping it while firings are pending would separate them from their timers.
servlib::timer_c& trap_timer_queue() {
    if (g_queue != nullptr) return *g_queue;
    if (g_core != nullptr) return g_core->log_timers;
    static servlib::timer_c fallback;
    return fallback;
}
void set_trap_timer_queue(servlib::timer_c* queue) { g_queue = queue; }


trap_c::trap_c(logic_unit_c* owner) : msg_c(MSG_UNSET), owner_(owner) {}

trap_c::~trap_c() {
    // The queue holds this trap as a subscriber, so the timers go first; then each pending message
    // gives back the reference the trap held.
    trap_timer_queue().unsubscribe_all(this);
    for (auto& [serial, message] : pending_) message->release();
    action_container_c::clear();
}

void trap_c::load(const storage_folder_c& folder) {
    flags_ = folder.get_uint("flags");
    arrival_.reset();
    delayed_.reset();
    action_container_c::clear();
    id = MSG_UNSET;
    // A reference stores only the id of the unit whose traps it stands for. The condition, action
    // and id resets above have already run, so nothing of an earlier load stays active behind it.
    if ((flags_ & kReference) != 0) {
        reference_ = folder.get_str("rto");
        return;
    }
    delay_ = folder.get_int("delay");
    if (const storage_folder_c* msg = folder.find_folder("msg")) {
        std::uint32_t found = MSG_UNSET;
        const servlib::storage_name_t name = msg->get_str("msg");
        // A leading '-' is the stored form of "no message", which save writes for MSG_UNSET; it
        // leaves the id unset without a warning.
        if (name.c_str()[0] != '-') {
            if (msg_id_of(name.c_str(), found))
                id = found;
            else
                DAchtung("wrong msg identifier: %s", name.c_str());
        }
    }
    arrival_ = first_condition(folder, "conds");
    // The second condition is checked only when a delay runs out, so it is loaded and saved only
    // for delays of 1 ms or more.
    if (delay_ >= 1) delayed_ = first_condition(folder, "conds2");
    action_container_c::load(folder.find_folder("actions"));
}

void trap_c::save(storage_folder_c& folder) const {
    folder.clear();
    folder.add(new servlib::storage_uint_c("flags", flags_));
    if ((flags_ & kReference) != 0) {
        folder.add(new servlib::storage_str_c("rto", reference_));
        return;
    }
    folder.add(new servlib::storage_int_c("delay", delay_));
    auto* msg = new storage_folder_c("msg");
    msg->add(new servlib::storage_str_c("msg", id == MSG_UNSET ? "-" : msg_name(id)));
    folder.add(msg);
    folder.add(action_container_c::save("actions").release());
    auto add_condition = [&](const char* key, const std::unique_ptr<condition_simple_c>& c) {
        if (!c) return;
        // A condition that yields no stored form leaves out its whole folder, which loads back as
        // no condition.
        if (auto saved = c->save()) {
            auto* holder = new storage_folder_c(key);
            holder->add(saved.release());
            folder.add(holder);
        }
    };
    add_condition("conds", arrival_);
    if (delay_ >= 1) add_condition("conds2", delayed_);
}

// With keep set, the new traps are appended behind those already in the list. Each trap remembers
// its list, because save_pending later identifies it by its position there.
void trap_c::load_all(logic_unit_c* owner, list_t& traps, const storage_folder_c& folder, bool keep) {
    if (!keep) traps.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_folder_c* child = scenario_folder_cast(folder.get(i), "message_trap", __LINE__);
        auto trap = std::make_unique<trap_c>(owner);
        trap->load(*child);
        trap->list_ = &traps;
        traps.push_back(std::move(trap));
    }
}

bool trap_c::save_all(const list_t& traps, storage_folder_c& folder) {
    bool reference = false;
    for (std::size_t i = 0; i < traps.size(); ++i) {
        // Copies made by include_all are not saved, only the marker they came from; they are made
        // again from the source unit. The result tells the caller whether such a marker was
        // written.
        if ((traps[i]->flags_ & kReferenceCopy) != 0) continue;
        // Names carry the position in the full list, so skipped copies leave gaps: with copies at
        // 2 to 4, the marker is saved as "#5". load_all goes by folder order, not by these names.
        const std::string name = "#" + std::to_string(i);
        auto* f = new storage_folder_c(name.c_str());
        traps[i]->save(*f);
        folder.add(f);
        if ((traps[i]->flags_ & kReference) != 0) reference = true;
    }
    return reference;
}

bool trap_c::visit_all_actions(const list_t& traps, la_visitor_t visitor, void* argument,
                               const std::uint32_t* mask) {
    for (const auto& trap : traps)
        if (!trap->visit(visitor, argument, mask)) return false;
    return true;
}

bool trap_c::dispatch_all(list_t& traps, msg_inpool_c& message) {
    // The count is fixed before the first trap runs, so traps appended by an action are not
    // offered this message: with 3 traps at the start, a list grown to 5 still stops after index
    // 2.
    const std::size_t n = traps.size();
    trace("DO: num traps %i", static_cast<int>(n));
    // Actions may change the list while it is offered: the bound is
    // re-checked at every step.
    for (std::size_t i = 0; i < n && i < traps.size(); ++i) {
        trace("BEGIN: trap %i", static_cast<int>(i));
        msg_trace_indent(2);
        const bool stopped = traps[i]->try_fire(message);
        msg_trace_indent(-2);
        if (stopped) {
            trace("YES: stop after trap %i", static_cast<int>(i));
            return true;
        }
        trace("END: trap %i", static_cast<int>(i));
    }
    trace("NO: all traps");
    return false;
}

// Returns true when the message is used up and the traps behind this one must not see it. A failed
// check returns false and lets the dispatch go on.
bool trap_c::try_fire(msg_inpool_c& message) {
    if ((flags_ & kReference) != 0) {
        trace("NO: reference");
        return false;
    }
    if (message.id != id) {
        trace("NO: trap %s, message %s", msg_name(id), msg_name(message.id));
        return false;
    }
    if (dead(message.source())) {
        trace("NO: no source lu");
        // A removed source is only dropped from the message, and the trap may still fire; a
        // removed target ends the attempt. The change is made in the shared message, so later
        // traps see no source either.
        message.set_source(nullptr);
    }
    if (dead(message.target())) {
        trace("NO: no target lu");
        return false;
    }
    trace("DO: src %s, tgt %s", id_of(message.source()), id_of(message.target()));
    if (arrival_) {
        trace("DO: condition or");
        condition_ctx_s ctx;
        ctx.message = &message;
        ctx.self = owner_;
        ctx.sender = message.source();
        ctx.target = message.target();
        if (!arrival_->check(ctx)) {
            trace("NO: condition or false");
            return false;
        }
        trace("DO: condition or true");
    } else {
        trace("DO: no condition or");
    }
    // The delay is in milliseconds while the timer takes seconds: 1500 arms a timer of 1.5. Zero
    // and negative values fire at once, inside the dispatch.
    if (delay_ < 1) {
        trace("DO: exec");
        fire(message);
        trace("YES: exec");
    } else {
        trace("YES: delay %i", delay_);
        // The message belongs to the dispatcher, which may let go of it before the timer runs out;
        // this extra reference is the one arm takes over.
        message.retain();
        arm(&message, delay_ * 0.001);
    }
    // An armed delay counts as a hit too, so the dispatch stops here even though the second
    // condition may later cancel the firing. Only kPassOn lets the following traps see the
    // message.
    return (flags_ & kPassOn) == 0;
}

void trap_c::fire(msg_inpool_c& message) {
    la_execute_params_s params;
    params.message = &message;
    params.self = owner_;
    params.sender = message.source();
    params.target = message.target();
    // The trap's own actions run before the message is forwarded, so the master unit sees their
    // effects.
    action_container_c::execute(params);
    if ((flags_ & kForwardToMaster) == 0 || owner_ == nullptr) return;
    logic_unit_c* master = owner_->master_unit();
    if (master == nullptr) return;
    // The depth is shared by all traps and counts the forwards now in progress: 16 may nest, and
    // the 17th is refused with a warning.
    if (g_forward_depth >= kMaxForwardDepth) {
        DAchtung("trap forwarding through master units too deep at: %s", owner_->name().c_str());
        return;
    }
    ++g_forward_depth;
    // The master gets a message of its own because the target differs; changing the original would
    // mislead the traps still to be offered it. The source stays the original sender.
    auto* copy = new msg_inpool_c(message.id, message.delivery);
    copy->scope = message.scope;
    copy->parameter = message.parameter;
    copy->set_target(master);
    copy->set_source(message.source());
    msg_receive(*master, *copy);
    copy->release();
    --g_forward_depth;
}

// Firings are found by serial, not by index, since fire_pending reorders the list. A timer whose
// serial is no longer pending, as after fire_delayed, finds nothing and does nothing.
void trap_c::on_timer(std::uint32_t serial) {
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i].first == serial) {
            fire_pending(i);
            return;
        }
}

void trap_c::fire_delayed(msg_inpool_c* message) {
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i].second == message) {
            fire_pending(i);
            return;
        }
}

void trap_c::fire_pending(std::size_t index) {
    // The traced unit's delayed firings are traced from their start.
    if (owner_ != nullptr && owner_ == msg_traced_unit()) msg_trace_switch(true);
    trace("DO: trap after delay: %s", msg_name(id));
    // The entry leaves the list before any action runs, so an action that resets this trap cannot
    // release the message a second time; the reference is given back at the end. The last entry
    // fills the gap: firing A out of A, B, C leaves C, B.
    msg_inpool_c* message = pending_[index].second;
    pending_[index] = pending_.back();
    pending_.pop_back();
    // Things may have changed during the delay, so the units are checked again, and more strictly
    // than on arrival: a removed source now cancels the firing, and the owner must still be
    // active.
    if (owner_ == nullptr || !owner_->is_active()) {
        trace("OFF: own logic unit %s no more active", id_of(owner_));
    } else if (dead(message->source())) {
        trace("OFF: no more source lu");
    } else if (dead(message->target())) {
        trace("OFF: no more target lu");
    } else {
        bool go = true;
        if (delayed_) {
            trace("DO: condition pd");
            condition_ctx_s ctx;
            ctx.message = message;
            ctx.self = owner_;
            ctx.sender = message->source();
            ctx.target = message->target();
            if (!delayed_->check(ctx)) {
                trace("OFF: condition pd false");
                go = false;
            }
        } else {
            trace("DO: no condition pd");
        }
        if (go) {
            trace("DO: exec");
            fire(*message);
            trace("YES: exec");
        }
    }
    message->release();
    msg_trace_switch(false);
}

void trap_c::flush_delayed() {
    while (!pending_.empty()) {
        // The serial is read first because fire_pending removes the entry; it is then needed to
        // cancel the timer that would have fired it. The conditions still apply, so flushing skips
        // the wait but not the checks.
        const std::uint32_t serial = pending_.front().first;
        fire_pending(0);
        trap_timer_queue().unsubscribe(this, serial);
    }
}

void trap_c::reset() {
    trap_timer_queue().unsubscribe_all(this);
    std::vector<std::pair<std::uint32_t, msg_inpool_c*>> dropped;
    // The list is emptied before the messages are released, so the trap shows no pending firing
    // while that happens. Nothing is fired here, unlike in flush_delayed.
    dropped.swap(pending_);
    for (auto& [serial, message] : dropped) message->release();
}

void set_trap_list_resolver(trap_list_resolver_t resolver) { g_resolver = resolver; }

// Takes over one reference to the message, given back when the firing ends, is reset or the trap
// is destroyed. A caller that still needs the message must retain it first.
void trap_c::arm(msg_inpool_c* message, double seconds) {
    const std::uint32_t serial = next_serial_++;
    pending_.emplace_back(serial, message);
    trap_timer_queue().subscribe(this, seconds, serial, true);
}

void trap_c::save_pending(storage_folder_c& folder) const {
    if (pending_.empty()) return;
    storage_folder_c* traps = folder.find_folder("traps");
    if (traps == nullptr) {
        traps = new storage_folder_c("traps");
        folder.add(traps);
    }
    // The position counts reference copies too, so on loading the list must already be expanded in
    // the same way for the index to hit the same trap. A trap outside any list gets -1.
    std::int32_t index = -1;
    if (list_ != nullptr)
        for (std::size_t i = 0; i < list_->size(); ++i)
            if ((*list_)[i].get() == this) index = static_cast<std::int32_t>(i);
    auto* entry = new storage_folder_c();
    entry->add(new servlib::storage_int_c("i", index));
    entry->add(new servlib::storage_str_c("o", owner_ != nullptr ? owner_->name() : servlib::storage_name_t()));
    const servlib::timer_c& queue = trap_timer_queue();
    for (const auto& [serial, message] : pending_) {
        double left = 0.0;
        // Only firings with a timer still in the queue are kept; the time left, in seconds, is
        // stored rather than the full delay, so a load goes on where the save stopped.
        if (!queue.get_remaining(this, serial, left)) continue;
        auto* m = new storage_folder_c();
        message->save(*m);
        m->add(new servlib::storage_double_c("_ttl", left));
        entry->add(m);
    }
    traps->add(entry);
}

void trap_c::load_pending_record(const storage_folder_c& traps) {
    lu_storage_c* registry = scenario_port().session_registry();
    for (std::uint32_t e = 0; e < traps.count(); ++e) {
        const storage_folder_c* entry = scenario_folder_cast(traps.get(e), "message_trap", __LINE__);
        const servlib::storage_name_t owner_id = entry->get_str("o");
        logic_unit_c* owner = registry != nullptr ? registry->find_by_id(owner_id.c_str(), true) : nullptr;
        if (owner == nullptr) continue;
        const std::int32_t index = entry->get_int("i");
        // A unit whose traps wait until its first message keeps the firings.
        const bool waiting = (owner->flags() & logic_unit_c::kTrapsPending) != 0;
        list_t* list = waiting || g_resolver == nullptr ? nullptr : g_resolver(*owner);
        // The index comes from stored data, so it is checked against the list before use. For a
        // waiting unit there is no list to check against yet; the adapter's arm tests the range
        // instead.
        if (!waiting && (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->size())) {
            DAchtung("delayed trap %s not found in unit: %s", std::to_string(index).c_str(), owner_id.c_str());
            continue;
        }
        for (std::uint32_t k = 0; k < entry->count(); ++k) {
            const servlib::storage_item_base_c* item = entry->get(k);
            // The entry mixes its own values "i" and "o" with one folder per message, so items
            // that are not folders are passed over.
            if (item->kind() != servlib::storage_kind_folder) continue;
            const auto& stored = static_cast<const storage_folder_c&>(*item);
            auto* message = new msg_inpool_c(MSG_UNSET, 3);
            message->load(stored, registry);
            double ttl = 0.0;
            // Without a stored time the firing is armed with 0 seconds.
            if (const servlib::storage_item_base_c* t = stored.find_item("_ttl")) ttl = t->get_double();
            if (waiting)
                owner->keep_delayed_firing(static_cast<std::uint32_t>(index), message, ttl);
            else
                (*list)[static_cast<std::size_t>(index)]->arm(message, ttl);
        }
    }
}

namespace {

class scenario_unit_traps_c final : public unit_traps_c {
public:
    trap_c::list_t traps;
};

class scenario_unit_traps_port_c final : public unit_traps_port_c {
public:
    std::unique_ptr<unit_traps_c> load(logic_unit_c& owner, const storage_folder_c& folder,
                                       std::unique_ptr<unit_traps_c> keep) override {
        std::unique_ptr<unit_traps_c> holder = std::move(keep);
        // A null holder or one of another class cannot take these traps, so a new one replaces it;
        // otherwise the loaded traps are added to those kept.
        if (scenario_trap_list(holder.get()) == nullptr) holder = std::make_unique<scenario_unit_traps_c>();
        trap_c::load_all(&owner, *scenario_trap_list(holder.get()), folder, true);
        return holder;
    }
    bool save(const unit_traps_c& traps, storage_folder_c& folder) override {
        const auto* list = dynamic_cast<const scenario_unit_traps_c*>(&traps);
        return list != nullptr && trap_c::save_all(list->traps, folder);
    }
    bool dispatch(unit_traps_c& traps, msg_inpool_c& message) override {
        trap_c::list_t* list = scenario_trap_list(&traps);
        return list != nullptr && trap_c::dispatch_all(*list, message);
    }
    void flush_delayed(unit_traps_c& traps) override {
        trap_c::list_t* list = scenario_trap_list(&traps);
        if (list == nullptr) return;
        // A firing may change the list: the bound is re-read at every step.
        for (std::size_t i = 0; i < list->size(); ++i) (*list)[i]->flush_delayed();
    }
    void reset(unit_traps_c& traps) override {
        if (trap_c::list_t* list = scenario_trap_list(&traps))
            for (const auto& trap : *list) trap->reset();
    }
    // Accepts a firing only for an existing trap that still has a delay. On false the message is
    // not taken over, and the caller keeps its reference.
    bool arm(unit_traps_c& traps, std::uint32_t index, msg_inpool_c* message, double seconds) override {
        trap_c::list_t* list = scenario_trap_list(&traps);
        if (list == nullptr || index >= list->size() || (*list)[index]->delay() < 1) return false;
        (*list)[index]->arm(message, seconds);
        return true;
    }
    void poll_qchange(logic_unit_c& owner, unit_traps_c& traps) override {
        trap_c::list_t* list = scenario_trap_list(&traps);
        if (list == nullptr) return;
        // Only traps on MSG_QCHANGE with an arrival condition take part; the condition itself
        // registers the owner.
        for (const auto& trap : *list)
            if (trap->id == MSG_QCHANGE && trap->arrival() != nullptr) trap->arrival()->register_owner(owner);
    }
    bool has_traps(const unit_traps_c& traps) override {
        const auto* list = dynamic_cast<const scenario_unit_traps_c*>(&traps);
        return list != nullptr && !list->traps.empty();
    }
    void collect_portals(const unit_traps_c& traps, std::vector<servlib::str_c>& out) override {
        const auto* list = dynamic_cast<const scenario_unit_traps_c*>(&traps);
        if (list == nullptr) return;
        // The mask has one bit per action kind, here just the one for switching location. The
        // visitor returns true each time, because false would end the walk over the remaining
        // traps.
        const std::uint32_t mask = 1u << logic_action_c::kind_switch_location;
        trap_c::visit_all_actions(
            list->traps,
            [](logic_action_c* action, void* argument) {
                action->collect_portals(*static_cast<std::vector<servlib::str_c>*>(argument));
                return true;
            },
            &out, &mask);
    }
    void include(logic_unit_c& owner, unit_traps_c& traps, logic_unit_c* (*find)(const char*, const void*),
                 const void* context) override {
        if (trap_c::list_t* list = scenario_trap_list(&traps)) trap_c::include_all(&owner, *list, find, context);
    }
};

}  // namespace

trap_c::list_t* scenario_trap_list(unit_traps_c* holder) {
    auto* traps = dynamic_cast<scenario_unit_traps_c*>(holder);
    return traps != nullptr ? &traps->traps : nullptr;
}

void scenario_install_unit_traps() {
    static scenario_unit_traps_port_c port;
    set_unit_traps_port(&port);
    // Saved firings are restored through this resolver; without it load_pending_record rejects
    // those of every unit whose traps are already loaded.
    set_trap_list_resolver([](logic_unit_c& unit) { return scenario_trap_list(unit.traps()); });
}

void trap_c::include_all(logic_unit_c* owner, list_t& traps, logic_unit_c* (*find)(const char*, const void*),
                         const void* context) {
    for (std::size_t i = 0; i < traps.size(); ++i) {
        // Call this once per loaded list: the marker stays in place for saving, and a second call
        // would insert its copies again. Markers that were themselves copied are skipped.
        if ((traps[i]->flags_ & kReference) == 0 || (traps[i]->flags_ & kReferenceCopy) != 0) continue;
        logic_unit_c* source = find(traps[i]->reference_.c_str(), context);
        const list_t* from = source != nullptr ? scenario_trap_list(source->traps()) : nullptr;
        // A source that is unknown or has no trap list leaves the marker without effect, as does a
        // unit that refers to itself.
        if (from == nullptr || from == &traps) continue;
        // Each copy goes through the stored form, as a save and load would.
        list_t copies;
        for (const auto& original : *from) {
            storage_folder_c form;
            original->save(form);
            auto copy = std::make_unique<trap_c>(owner);
            copy->load(form);
            // Set after load, which overwrites all flags with the stored ones.
            copy->flags_ |= kReferenceCopy;
            copy->list_ = &traps;
            copies.push_back(std::move(copy));
        }
        const std::size_t n = copies.size();
        traps.insert(traps.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(copies.begin()),
                     std::make_move_iterator(copies.end()));
        // With the marker at 2 and three copies, the copies take 2 to 4 and the marker moves to 5;
        // i becomes 5 and the loop step makes it 6, so neither is visited again.
        i += n;  // on to the marker, then past it
    }
}
