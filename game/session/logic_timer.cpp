/*
 * Keeps countdown timers that wake logic units by posting them a message, and carries them through
 * saving and loading. The list owns the timers; arming one subscribes it to the core's log_timers
 * queue, and the queue's callback posts the message and then arms a periodic timer again. A timer
 * that finds no usable owner asks for a sweep, which the core runs later, so a timer is not
 * destroyed inside its own callback. Loading builds timers directly from stored folders, so that
 * they resume with the time they had left.
 */
#include "game/session/logic_timer.h"

#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

#include "engine/servlib/storage/storage.h"

#include <cstring>

using servlib::storage_folder_c;

namespace {

// Null while there is no core; arm then does nothing and remaining reports false.
servlib::timer_c* logic_timer_queue() { return g_core != nullptr ? &g_core->log_timers : nullptr; }

}  // namespace

logic_timer_c::logic_timer_c(logic_timer_list_c& list, logic_unit_c* owner, float period, std::int32_t index,
                             bool once)
    : list_(list), owner_(owner), period_(period), index_(index), once_(once) {}

logic_unit_c* logic_timer_c::owner() const { return owner_.get<logic_unit_c>(); }

void logic_timer_c::arm(double seconds) {
    if (servlib::timer_c* queue = logic_timer_queue()) queue->subscribe(this, seconds, 0, true);
}

bool logic_timer_c::remaining(double& seconds) const {
    const servlib::timer_c* queue = logic_timer_queue();
    return queue != nullptr && queue->get_remaining(this, 0, seconds);
}

void logic_timer_c::on_timer(std::uint32_t) {
    logic_unit_c* unit = owner();
    // An owner that exists but is inactive also ends the countdown without a message, and the
    // sweep leaves its timer in the list.
    if (unit == nullptr || !unit->is_active()) {
        // Not re-armed: the owner's location data brings it back, or the
        // sweep drops it with its dead owner.
        list_.request_sweep();
        return;
    }
    auto* message = new msg_inpool_c(MSG_TIMER, MSG_TO_TARGET);
    message->set_target(unit);
    // The cast wraps negative values: index -1 becomes 4294967295.
    message->parameter = static_cast<std::uint32_t>(index_);
    ModuleLogicServer_c::instance()->post_message(message);
    // Marking the one-shot as fired lets save tell it from one that has yet to post. A periodic
    // timer reads period_ here, so a period changed during the countdown counts from the next
    // round.
    if (once_)
        fired_ = true;
    else
        arm(period_);
}

std::unique_ptr<storage_folder_c> logic_timer_c::save() const {
    const logic_unit_c* unit = owner();
    if (unit == nullptr) return nullptr;
    auto folder = std::make_unique<storage_folder_c>(unit->name());
    folder->add(new servlib::storage_float_c("period", period_));
    folder->add(new servlib::storage_int_c("index", index_));
    double left = 0.0;
    // Together with the flags this picks the stored "once": 0 for a periodic timer, 1 for a
    // one-shot still due, 2 for one that has fired and is not armed.
    const bool armed = remaining(left);
    // A one-shot that has already posted would otherwise fire again after
    // loading and run its actions twice.
    const std::uint32_t once = !once_ ? 0u : (fired_ && !armed ? kOnceFired : 1u);
    folder->add(new servlib::storage_uint_c("once", once));
    if (armed) folder->add(new servlib::storage_double_c("ttl", left));
    return folder;
}

// sweep_ and the timers hold references back to this list, so it must stay at one address while
// they exist.
logic_timer_list_c::logic_timer_list_c() : sweep_(*this) {}

logic_timer_list_c::~logic_timer_list_c() = default;

// A null unit would match a timer whose owner has died, which is why set_timer turns null away
// first.
logic_timer_c* logic_timer_list_c::find(const logic_unit_c* unit, std::int32_t index) const {
    for (const auto& timer : timers_)
        if (timer->owner() == unit && timer->index() == index) return timer.get();
    return nullptr;
}

void logic_timer_list_c::set_timer(logic_unit_c* unit, float period, std::int32_t index, bool once) {
    if (unit == nullptr) return;
    if (logic_timer_c* timer = find(unit, index)) {
        // With 3 seconds left and a new period of 10, the timer still fires in 3 seconds, and a
        // periodic one then every 10.
        timer->set(period, once);
        return;
    }
    timers_.push_back(std::make_unique<logic_timer_c>(*this, unit, period, index, once));
    timers_.back()->arm(period);
}

// The index must be below the list's size. A loop that goes on after this call has to look at the
// same index again, since another timer may now sit there.
void logic_timer_list_c::remove_at(std::size_t index) {
    // The last timer takes the gap; destroying the timer drops its countdown.
    if (index + 1 != timers_.size()) std::swap(timers_[index], timers_.back());
    timers_.pop_back();
}

void logic_timer_list_c::kill_timer(const logic_unit_c* unit, std::int32_t index) {
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i]->owner() == unit && timers_[i]->index() == index) {
            remove_at(i);
            return;
        }
    }
}

void logic_timer_list_c::kill_unit_timers(const logic_unit_c* unit) {
    for (std::size_t i = 0; i < timers_.size();) {
        if (timers_[i]->owner() == unit)
            remove_at(i);
        else
            ++i;
    }
}

// The owner of a dead unit reads back as null, so null selects just those timers.
void logic_timer_list_c::sweep_timers() { kill_unit_timers(nullptr); }

void logic_timer_list_c::request_sweep() {
    if (g_core != nullptr) g_core->post_deferred(&sweep_);
}

bool logic_timer_list_c::save_timers(storage_folder_c& folder, const char* location) const {
    folder.clear();
    // A null location gets length 0 and so matches units whose location tag is empty.
    const std::size_t length = location != nullptr ? std::strlen(location) : 0;
    for (const auto& timer : timers_) {
        const logic_unit_c* unit = timer->owner();
        if (unit == nullptr) continue;
        const servlib::storage_name_t& tag = unit->location();
        // Comparing lengths first keeps memcmp within both texts and stops "town" from matching
        // "town2".
        if (tag.length() != length || (length != 0 && std::memcmp(tag.c_str(), location, length) != 0)) continue;
        // save cannot return null here, because the owner was checked above.
        folder.add(timer->save().release());
    }
    return true;
}

void logic_timer_list_c::load_timers(const storage_folder_c& folder, const lu_storage_c& registry) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto* saved = static_cast<const storage_folder_c*>(child);
        logic_unit_c* unit = registry.find_by_id(saved->name().c_str(), true);
        if (unit == nullptr) continue;
        const std::uint32_t once = saved->get_uint("once", 0);
        // A location's timers come back each time its data is applied, while
        // its units and their timers may have lived on: the saved timer
        // takes the place of the running one.
        kill_timer(unit, saved->get_int("index", 0));
        // Built here and not through set_timer, which would start a full period: with "period" 30
        // and "ttl" 4.5 the first message comes after 4.5 seconds, later ones every 30. A missing
        // "ttl" arms with 0 seconds.
        auto timer = std::make_unique<logic_timer_c>(*this, unit, saved->get_float("period", 0.0f),
                                                     saved->get_int("index", 0), once != 0);
        if (once == logic_timer_c::kOnceFired) {
            timer->fired_ = true;
        } else {
            const servlib::storage_item_base_c* ttl = saved->find_item("ttl");
            timer->arm(ttl != nullptr ? ttl->get_double() : 0.0);
        }
        timers_.push_back(std::move(timer));
    }
}

void logic_timer_list_c::clear() { timers_.clear(); }
