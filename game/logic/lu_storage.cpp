/*
 * Keeps logic units in an array sorted by name, beside a parallel array of name pointers that the
 * binary search walks. Code that changes the unit array must rebuild the pointers afterwards;
 * until then a search sees the earlier names, which load_bodies relies on. Loading has a fixed
 * order: units are built and sorted, then include markers are expanded, then quest subscriptions
 * are read, because the later steps look units up by name. A watch request for an absent unit
 * waits in a pending list until a unit is registered under the requested alias, as
 * create_dynamic_unit does.
 */
#include "game/logic/lu_storage.h"

#include "game/logic/item_templates.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/unit_traps.h"

#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstdio>

#include <algorithm>
#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;
using servlib::storage_wstr_t;

namespace {

lu_storage_c* g_global = nullptr;

// Names compare as unsigned bytes (strcmp's order); c_str() is never null.
inline int compare(const char* a, const char* b) { return std::strcmp(a, b); }

// A unit without the variable gives an empty text, which first_portal_unit takes as having no
// portal.
storage_name_t portal_text(const logic_unit_c& unit) {
    const logic_var_c* portal = unit.vars().find(".portal");
    return portal != nullptr ? portal->get_str_value() : storage_name_t();
}

storage_name_t decimal(std::int32_t value) {
    // The longest value, "-2147483648", needs 12 bytes with its terminator, so 16 cannot cut a
    // number short.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return storage_name_t(text);
}

// Marks a variable the unit lacks: "hp" becomes "?hp?", so the wrong name shows up in the text
// instead of a blank.
storage_name_t between_question_marks(const storage_name_t& name) {
    storage_name_t text("?");
    text += name;
    text += "?";
    return text;
}

// The map-object uid of a unit, false when it has none.
bool unit_uid(const logic_unit_c& unit, std::uint32_t* uid) {
    // With this flag the stored uid answers at once and the client is not consulted, so such a
    // unit has a uid even while it has no client.
    if ((unit.flags() & logic_unit_c::kClientUid) != 0) {
        *uid = unit.stored_uid();
        return true;
    }
    if (unit.client() == nullptr) return false;
    return logic_client_uid(unit.client(), uid);
}

}  // namespace

lu_storage_c::lu_storage_c() {
    units_.reserve(1024);
    pending_.reserve(32);
}

// Units are destroyed here, while the other members still exist; left to member destruction,
// pending_ and keys_ would be gone before them.
lu_storage_c::~lu_storage_c() { clear(); }

lu_storage_c* lu_storage_c::global() {
    // A registry set by set_global hides the core module's one until it is set back to null.
    if (g_global != nullptr) return g_global;
    return g_core != nullptr ? static_cast<lu_storage_c*>(g_core->lu_library.get()) : nullptr;
}
void lu_storage_c::set_global(lu_storage_c* registry) { g_global = registry; }

// The keys point into the units' own name texts. They are valid only while those units live and
// keep their names, so each change of units_ has to end here.
void lu_storage_c::rebuild_keys() {
    keys_.resize(units_.size());
    for (std::size_t i = 0; i < units_.size(); ++i) keys_[i] = units_[i]->name().c_str();
}

bool lu_storage_c::find_index(const char* name, std::int32_t limit, std::uint32_t* index) const {
    // A limit beyond the array is clamped to its size. A limit of 0 searches nothing and answers
    // false with index 0.
    const std::size_t n = limit < 0 ? keys_.size() : std::min<std::size_t>(keys_.size(), static_cast<std::size_t>(limit));
    const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(n);
    // Finds the first key not less than the name. With keys a, c, e a search for "d" stops at
    // index 2 and answers false, and inserting at 2 keeps the order; a search for "c" gives index
    // 1 and true.
    const auto it = std::lower_bound(keys_.begin(), end, name, [](const char* key, const char* wanted) { return compare(key, wanted) < 0; });
    *index = static_cast<std::uint32_t>(it - keys_.begin());
    return it != end && compare(*it, name) == 0;
}

logic_unit_c* lu_storage_c::find_by_id(const char* name, bool skip_templates) const {
    std::uint32_t index = 0;
    if (!find_index(name, -1, &index)) return nullptr;
    logic_unit_c* unit = units_[index].get();
    if (skip_templates && (unit->flags() & logic_unit_c::kTemplate) != 0) return nullptr;
    return unit;
}

logic_unit_c* lu_storage_c::find_by_name(const char* name) const {
    logic_unit_c* unit = find_by_id(name, false);
    // A unit of this name that is no template does not end the search: the global registry is
    // still asked.
    if (unit != nullptr && (unit->flags() & logic_unit_c::kTemplate) != 0) return unit;
    lu_storage_c* library = global();
    // When this registry is the global one, a second search would only repeat the first.
    if (library == nullptr || library == this) return nullptr;
    unit = library->find_by_id(name, false);
    return unit != nullptr && (unit->flags() & logic_unit_c::kTemplate) != 0 ? unit : nullptr;
}

logic_unit_c* lu_storage_c::find_by_portal(const char* text) const {
    for (const auto& unit : units_) {
        if ((unit->flags() & logic_unit_c::kTemplate) != 0) continue;
        // A portal carries its camera after its name ("name/yaw/pitch/...");
        // a unit without one is no portal of any name.
        const storage_name_t target = unit->portal_target();
        // A null text is compared as empty, and empty targets are ruled out first, so null or ""
        // finds no unit.
        if (target.length() != 0 && target == (text != nullptr ? text : "")) return unit.get();
    }
    return nullptr;
}

logic_unit_c* lu_storage_c::first_portal_unit() const {
    for (const auto& unit : units_) {
        if ((unit->flags() & logic_unit_c::kTemplate) != 0) continue;
        if (portal_text(*unit).length() != 0) return unit.get();
    }
    return nullptr;
}

// Walks the units in name order and remembers the first bound match while looking for a better
// one. If A and B both match and A is bound, B is returned whether or not it is bound itself; A is
// returned only when nothing after it matches.
logic_unit_c* lu_storage_c::find_for_map_object(const storage_name_t& location, std::uint32_t uid) const {
    logic_unit_c* bound = nullptr;
    for (const auto& unit : units_) {
        if ((unit->flags() & (1u | 16u)) == 0) continue;
        std::uint32_t own = 0;
        if (!unit_uid(*unit, &own) || own != uid || !unit->location().equals(location)) continue;
        // Bound needs both the flag and a client; a unit with the flag but no client counts as
        // free and is returned at once.
        const bool is_bound = (unit->flags() & logic_unit_c::kBound) != 0 && unit->client() != nullptr;
        if (!is_bound || bound != nullptr) return unit.get();
        bound = unit.get();
    }
    return bound;
}

logic_unit_c* lu_storage_c::insert_unit(std::unique_ptr<logic_unit_c> unit) {
    if (!unit) return nullptr;
    std::uint32_t index = 0;
    // On a miss the index is already the place that keeps the array sorted, so no second search is
    // needed. On a hit the new unit is destroyed on return, and the registered one stays as it
    // was.
    if (find_index(unit->name().c_str(), -1, &index)) return nullptr;
    if (units_.size() == units_.capacity()) units_.reserve(units_.size() + 1024);
    unit->set_registry(this);
    // Taken before the move, which leaves the unique_ptr empty. The unit itself stays at its
    // address when later insertions shift the array.
    logic_unit_c* kept = unit.get();
    units_.insert(units_.begin() + index, std::move(unit));
    rebuild_keys();
    return kept;
}

void lu_storage_c::remove_unit(logic_unit_c* unit) {
    // Compares addresses, not names, so a pointer to a unit that is not registered here removes
    // nothing.
    const auto it = std::find_if(units_.begin(), units_.end(), [unit](const std::unique_ptr<logic_unit_c>& u) { return u.get() == unit; });
    if (it != units_.end()) units_.erase(it);
    rebuild_keys();
}

void lu_storage_c::clear(std::uint32_t first) {
    // An index at or past the end destroys nothing; the default of 0 empties the registry.
    if (first < units_.size()) units_.erase(units_.begin() + first, units_.end());
    rebuild_keys();
}

// ---- bodies ------------------------------------------------------------------------------------

namespace {

const storage_folder_c& body_of(const storage_item_base_c* child) {
    // The cast below is unchecked, so the kind has to be tested first.
    if (child == nullptr || child->kind() != servlib::storage_kind_folder) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return *static_cast<const storage_folder_c*>(child);
}

}  // namespace

// The start flag is left as the body loaded it, unlike in load_bodies, which clears it when
// replacing.
logic_unit_c* lu_storage_c::load_unit(const storage_folder_c& body) {
    auto unit = std::make_unique<logic_unit_c>(this, body.name());
    unit->load(body, false);
    return insert_unit(std::move(unit));
}

void lu_storage_c::sort_units(const char* source) {
    const auto less = [](const std::unique_ptr<logic_unit_c>& a, const std::unique_ptr<logic_unit_c>& b) {
        return compare(a->name().c_str(), b->name().c_str()) < 0;
    };
    // The sort must be stable: equal names then keep their loading order, which is how the loop
    // below knows which one is the later.
    std::stable_sort(units_.begin(), units_.end(), less);
    std::vector<std::unique_ptr<logic_unit_c>> kept;
    kept.reserve(std::max<std::size_t>(units_.capacity(), 1024));
    for (auto& unit : units_) {
        // In sorted order "not less than the last kept" can only mean an equal name. Of three
        // units with one name the second replaces the first and the third the second, each
        // replaced unit being destroyed by the assignment.
        if (!kept.empty() && !less(kept.back(), unit)) {
            DAchtung("logic unit %s listed twice in %s: the later one is kept", unit->name().c_str(), source);
            kept.back() = std::move(unit);
        } else {
            kept.push_back(std::move(unit));
        }
    }
    units_.swap(kept);
    rebuild_keys();
}

// New units are appended unsorted and keys_ stays untouched during the loop, so the binary search
// works on the old units while the array grows. Sorting, duplicate removal and the new keys follow
// in one pass at the end.
void lu_storage_c::load_bodies(const storage_folder_c& folder, bool add) {
    if (!add) clear();
    const std::int32_t before = static_cast<std::int32_t>(units_.size());
    const storage_folder_c* bodies = folder.find_folder("lubodies");
    // When replacing, the registry is already empty at this point; when adding, it is left as it
    // was. In both cases subscriptions are not read.
    if (bodies == nullptr) return;
    std::vector<std::string> including;
    for (std::uint32_t i = 0; i < bodies->count(); ++i) {
        const storage_folder_c& body = body_of(bodies->get(i));
        std::uint32_t index = 0;
        // The limit keeps the search to units from before this call, so a name repeated among the
        // new bodies is not caught here but by sort_units.
        if (before > 0 && find_index(body.name().c_str(), before, &index)) {
            units_[index]->load_vars(body);
            // A save's unit keeps whether it has had START_GAME: without it
            // the next activation would start it a second time.
            if (add) {
                logic_unit_c& kept = *units_[index];
                const bool started = (body.get_uint("flags", 0) & logic_unit_c::kStarted) != 0;
                // The flag is copied both ways: a body without it also clears it on the kept unit.
                // The unit's other flags stay.
                kept.set_flags(started ? kept.flags() | logic_unit_c::kStarted : kept.flags() & ~logic_unit_c::kStarted);
            }
            continue;
        }
        auto unit = std::make_unique<logic_unit_c>(this, body.name());
        unit->load(body, add);
        if (!add) unit->set_flags(unit->flags() & ~logic_unit_c::kStarted);
        // Only noted here, since the lookup in include_traps_of needs the sorted array and fresh
        // keys.
        if ((unit->flags() & logic_unit_c::kReferenceTraps) != 0) including.emplace_back(unit->name().c_str());
        if (units_.size() == units_.capacity()) units_.reserve(units_.size() + 1024);
        units_.push_back(std::move(unit));
    }
    // The new bodies are searched only among the units from before.
    sort_units(folder.name().c_str());
    include_traps_of(including);
    // Subscriptions name their units and drop names they cannot find, so they are read after the
    // units are in place.
    if (logic_ui_exists())
        if (const storage_folder_c* subs = folder.find_folder("subs")) load_subscriptions(*subs);
}

void lu_storage_c::include_traps_of(const std::vector<std::string>& names) {
    // By name: sorting may have dropped a unit listed twice.
    for (const std::string& name : names) {
        logic_unit_c* unit = find_by_id(name.c_str(), false);
        if (unit == nullptr) continue;
        unit->include_traps(this);
        // Set after the expansion, recording that the unit's include markers have been dealt with.
        unit->set_flags(unit->flags() | logic_unit_c::kTrapsRestored);
    }
}

// Existing units not named in the folder stay. The keys are rebuilt after each body, so a name
// listed twice finds its earlier unit and replaces it, without the report that sort_units makes.
void lu_storage_c::load_location_bodies(const storage_folder_c& folder, bool clear_start) {
    const storage_folder_c* bodies = folder.find_folder("lubodies");
    if (bodies == nullptr) return;
    std::vector<std::string> including;
    for (std::uint32_t i = 0; i < bodies->count(); ++i) {
        const storage_folder_c& body = body_of(bodies->get(i));
        auto unit = std::make_unique<logic_unit_c>(this, body.name());
        unit->load(body, false);
        if (clear_start) unit->set_flags(unit->flags() & ~logic_unit_c::kStarted);
        if ((unit->flags() & logic_unit_c::kReferenceTraps) != 0) including.emplace_back(unit->name().c_str());
        std::uint32_t index = 0;
        // One index serves both cases: it is the unit to replace or the place to insert, so the
        // array stays sorted without a sort.
        if (find_index(unit->name().c_str(), -1, &index))
            units_[index] = std::move(unit);
        else
            units_.insert(units_.begin() + index, std::move(unit));
        rebuild_keys();
    }
    include_traps_of(including);
}

namespace {
// Shared by all registries: while one is flushing, a flush on another returns at once too.
bool g_lu_storage_flushing = false;
}  // namespace

void lu_storage_c::flush_delayed_traps() {
    if (g_lu_storage_flushing) return;
    g_lu_storage_flushing = true;
    // Lowers the flag on any way out of the function, exceptions included; left raised, it would
    // turn later flushes into no-ops.
    struct clear_s {
        ~clear_s() { g_lu_storage_flushing = false; }
    } clear;
    drop_immediate_leftovers();
    // A firing may remove units: the walk holds each unit by a hook.
    std::vector<servlib::hook_s> units;
    // The list is fixed before the first firing, so units created by a firing are not visited in
    // this flush.
    units.reserve(units_.size());
    for (const auto& unit : units_) units.emplace_back(unit.get());
    for (servlib::hook_s& hook : units) {
        auto* unit = static_cast<logic_unit_c*>(hook.target);
        // The target is null when an earlier firing destroyed the unit.
        if (unit != nullptr && unit->traps() != nullptr) unit_traps_port().flush_delayed(*unit->traps());
    }
    deliver_immediate_messages();
}

void lu_storage_c::save(storage_folder_c& folder) const {
    folder.clear();
    auto* bodies = new storage_folder_c("lubodies");
    folder.add(bodies);
    auto* subs = new storage_folder_c("subs");
    // Entries of units skipped below are written all the same; on loading, a name without a unit
    // is passed over.
    save_subscriptions(*subs);
    folder.add(subs);
    for (const auto& unit : units_) {
        const std::uint32_t flags = unit->flags();
        // Leaves out a unit only when it has flag 16, is bound and its client is not persistent.
        // Without a client it is saved even with both flags set.
        if ((flags & 16u) != 0 && (flags & logic_unit_c::kBound) != 0 && unit->client() != nullptr &&
            !logic_client_persistent(unit->client()))
            continue;
        // release() gives up the body, so from here on it belongs to the folder.
        bodies->add(unit->save(false).release());
    }
}

// ---- unit links ----------------------------------------------------------------------------

void lu_storage_c::save_deps(storage_folder_c& folder) const {
    auto* slaves = new storage_folder_c("slavedeps");
    auto* spawns = new storage_folder_c("spawndeps");
    folder.add(slaves);
    folder.add(spawns);
    for (const auto& unit : units_) {
        // The item's name is the dependent unit and its text the master: a guard led by a captain
        // is stored as guard = captain. A unit without a master adds no item.
        if (const logic_unit_c* master = unit->master_unit()) slaves->add(new servlib::storage_str_c(unit->name().c_str(), master->name()));
        if (const logic_unit_c* spawner = unit->spawner_unit()) spawns->add(new servlib::storage_str_c(unit->name().c_str(), spawner->name()));
    }
}

// Both ends are looked up by name, so the units must be loaded before their links. A pair with a
// missing or template end is skipped, and links not listed in the folder are left as they are.
void lu_storage_c::load_links(const storage_folder_c& folder, bool spawner) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* pair = folder.get(i);
        logic_unit_c* unit = find_by_id(pair->name().c_str(), true);
        logic_unit_c* target = find_by_id(pair->get_str().c_str(), true);
        if (unit == nullptr || target == nullptr) continue;
        (spawner ? unit->spawner() : unit->master()).set_target(target);
    }
}

void lu_storage_c::load_slavedeps(const storage_folder_c& folder) { load_links(folder, false); }
void lu_storage_c::load_spawndeps(const storage_folder_c& folder) { load_links(folder, true); }

// ---- references and watch requests -----------------------------------------------------------

logic_unit_c* lu_storage_c::find_live(const storage_name_t& text) const {
    return find_by_id(logic_resolve_alias(text).c_str(), true);
}

storage_name_t lu_storage_c::var_text(const storage_name_t& unit_name, const storage_name_t& variable) const {
    logic_unit_c* unit = find_live(unit_name);
    if (unit == nullptr) return storage_name_t();
    const logic_var_c* var = unit->vars().find(variable);
    return var != nullptr ? var->eval_lua(unit) : between_question_marks(variable);
}

storage_name_t lu_storage_c::item_text(const storage_name_t& unit_name, const storage_name_t& item,
                                       const storage_name_t& counter) const {
    logic_unit_c* unit = find_live(unit_name);
    if (unit == nullptr) return storage_name_t();
    // An existing unit always gives a number, so an empty text from here means that the unit is
    // absent.
    return decimal(unit->item_counter_value(item.c_str(), counter.c_str()));
}

// Two requests are the same only when all four texts match. Item watches arrive with an empty
// variable and without item or counter, so two of them for the same unit, form and tag are kept as
// one.
void lu_storage_c::add_pending(const pending_watch_s& watch) {
    for (const pending_watch_s& p : pending_)
        if (p.unit.equals(watch.unit) && p.variable.equals(watch.variable) && p.form.equals(watch.form) && p.tag.equals(watch.tag)) return;
    if (pending_.size() == pending_.capacity()) pending_.reserve(pending_.size() + 33);
    pending_.push_back(watch);
}

storage_wstr_t lu_storage_c::watch_var(const storage_name_t& unit_name, const storage_name_t& variable,
                                       const storage_name_t& form, const storage_name_t& tag) {
    logic_unit_c* unit = find_live(unit_name);
    if (unit == nullptr) {
        add_pending({unit_name, variable, form, tag});
        return storage_wstr_t();
    }
    logic_var_c* var = unit->vars().find(variable);
    // The unit exists but lacks the variable: nothing is watched and nothing is kept pending, so a
    // variable added later does not reach this form.
    if (var == nullptr) return storage_wstr_t(between_question_marks(variable));
    var->add_watcher(form, tag);
    return var->get_string(unit);
}

storage_wstr_t lu_storage_c::watch_items(const storage_name_t& unit_name, const storage_name_t& item,
                                         const storage_name_t& counter, const storage_name_t& form,
                                         const storage_name_t& tag) {
    logic_unit_c* unit = find_live(unit_name);
    if (unit == nullptr) {
        // The empty variable marks this as an item watch for apply_pending_watches. The item is
        // not checked yet, so even an unknown one leaves a request.
        add_pending({unit_name, storage_name_t(), form, tag});
        return storage_wstr_t();
    }
    // An item no template has reads 0 and is not watched.
    if (item_template_find(item.c_str()) == nullptr) return storage_wstr_t(decimal(0));
    unit->watch_items(form, tag);
    return storage_wstr_t(decimal(unit->item_counter_value(item.c_str(), counter.c_str())));
}

// Compares the unit text as it was written in the request, without resolving it, so the alias
// passed in must be that same text.
void lu_storage_c::apply_pending_watches(const storage_name_t& alias, logic_unit_c* unit) {
    if (unit == nullptr) return;
    for (std::size_t i = 0; i < pending_.size();) {
        if (!pending_[i].unit.equals(alias)) {
            ++i;
            continue;
        }
        const pending_watch_s& watch = pending_[i];
        if (watch.variable.length() == 0) {
            unit->watch_items(watch.form, watch.tag);
        } else if (logic_var_c* var = unit->vars().find(watch.variable)) {
            var->add_watcher(watch.form, watch.tag);
        }
        // The last request takes this place and is looked at next.
        pending_[i] = std::move(pending_.back());
        pending_.pop_back();
    }
}

// "var=gate?state" reads state from the unit gate, while "var=state" reads it from the context.
// "itm=gate?coin.total" reads the counter total of the item coin, and without "gate?" the context
// is asked instead.
storage_name_t lu_storage_c::resolve_reference(logic_unit_c* context, const storage_name_t& text) const {
    const bool var = text.starts_with("var=");
    const bool itm = text.starts_with("itm=");
    if (!var && !itm) return text;
    const std::int32_t question = text.find_char(4, '?');
    storage_name_t unit_name;
    storage_name_t rest;
    if (question >= 0) {
        unit_name = text.mid(4, static_cast<std::uint32_t>(question));
        rest = text.mid(static_cast<std::uint32_t>(question) + 1);
    } else {
        rest = text.mid(4);
    }
    if (var) {
        if (question >= 0) return var_text(unit_name, rest);
        // Without a context the whole reference comes back unchanged, prefix included, so the
        // caller can still see that it was not resolved.
        if (context == nullptr) return text;
        const logic_var_c* variable = context->vars().find(rest);
        return variable != nullptr ? variable->eval_lua(context) : between_question_marks(rest);
    }
    // The first dot separates item and counter; later dots stay in the counter's name. A reference
    // without a dot is reported and gives an empty text, even when there is no context.
    const std::int32_t dot = rest.find_char(0, '.');
    if (dot < 0) {
        DAchtung("get item format incorrect: %s", text.c_str());
        return storage_name_t();
    }
    const storage_name_t item = rest.mid(0, static_cast<std::uint32_t>(dot));
    const storage_name_t counter = rest.mid(static_cast<std::uint32_t>(dot) + 1);
    if (question >= 0) return item_text(unit_name, item, counter);
    if (context == nullptr) return text;
    return decimal(context->item_counter_value(item.c_str(), counter.c_str()));
}

// ---- dynamic units ----------------------------------------------------------------------

namespace {

// The message is allocated here and handed to the server, so the caller keeps nothing to free.
void lu_storage_post(logic_unit_c* unit, std::uint32_t id) {
    auto* message = new msg_inpool_c(id, MSG_TO_TARGET);
    message->set_target(unit);
    ModuleLogicServer_c::instance()->post_message(message);
}

}  // namespace

logic_unit_c* lu_storage_c::create_dynamic_unit(const logic_unit_c& model, const char* location, const char* alias) {
    const bool aliased = alias != nullptr && *alias != '\0';
    // Tested before a serial is drawn, so a refused alias neither uses up a number nor builds a
    // unit.
    if (aliased && logic_aliases().find_item(alias) != nullptr) {
        DAchtung("Cannot create dynamic logic unit based on <%s>. Name transform alredy present for alias <%s>",
                 model.name().c_str(), alias);
        return nullptr;
    }
    // A serial whose name is taken (a unit kept from an older count) is
    // passed over: the new unit must have a name of its own.
    static std::uint32_t fallback_serial = 0;
    // A reference, so the increments below stay in the core's counter and the next call goes on
    // from there.
    std::uint32_t& serial = g_core != nullptr ? g_core->uniqs[CORE_UNIQ_UNIT_SERIAL] : fallback_serial;
    std::unique_ptr<logic_unit_c> unit;
    // With the counter at 6 and a template guard, the first try is guard@7; if that name is taken
    // the unit is discarded and guard@8 follows. Templates count as taken names too.
    do {
        ++serial;
        unit = std::make_unique<logic_unit_c>(this, model, static_cast<std::int32_t>(serial));
    } while (find_by_id(unit->name().c_str(), false) != nullptr);
    // With the flag set, find_live would treat the new unit as absent, and references and watches
    // would miss it.
    unit->set_flags(unit->flags() & ~logic_unit_c::kTemplate);
    const char* current =
        g_core != nullptr && g_core->session ? g_core->session->current_location_name() : nullptr;
    // Without a session there is no current location, and the unit is not made always active.
    if (location != nullptr && current != nullptr && std::strcmp(location, current) == 0) {
        unit->set_flags(unit->flags() | logic_unit_c::kAlwaysActive);
        if (unit->bound_to_hero_client()) {
            unit->recompute_item_counters();
            unit->refresh_item_effects(false);
        }
    }
    if (location != nullptr) unit->set_location(location);
    // Has to come before the alias and the messages: both concern a registered unit, and the
    // unit's ownership passes to the array here.
    logic_unit_c* made = insert_unit(std::move(unit));
    if (made == nullptr) return nullptr;
    if (aliased) {
        logic_add_alias(alias, made->name());
        apply_pending_watches(alias, made);
    }
    made->include_traps(this);
    made->set_flags(made->flags() | logic_unit_c::kTrapsRestored);
    // START_GAME is queued first, then the flag records it, so that a later activation does not
    // start the unit a second time.
    lu_storage_post(made, MSG_START_GAME);
    made->set_flags(made->flags() | logic_unit_c::kStarted);
    lu_storage_post(made, MSG_SPAWNED);
    lu_storage_post(made, MSG_ACTIVATED);
    return made;
}
