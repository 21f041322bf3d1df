/*
 * Implements the lifecycle of a game-world unit: construction and cloning, binding to a map
 * client, the stored form, cancelled events, the ".temp" behaviour flags, traps and message
 * reception. A loaded unit can leave its traps pending; the first message that reaches it while
 * active rebuilds them and re-arms the delayed firings kept meanwhile. The flags word steers most
 * paths, deciding whether the client word is a pointer or a stored uid, where pending traps come
 * from and whether detaching ends the unit. Traps and map objects are reached through ports, so
 * those ports must be installed before the methods that use them run.
 */
#include "game/logic/logic_unit.h"

#include "game/logic/logic_ports.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/unit_traps.h"

#include "game/core/achtung.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace {

// The order is a contract: callers address these names by index, for example 7 for ".spells", 13
// for ".temp" and 14 for ".backup_spell". Inserting or reordering an entry would silently redirect
// those constants to other variables.
const char* const kReservedNames[] = {
    ".army",   ".arena", ".zadnik", ".garrison", ".actors", ".shopunits", ".portal",       ".spells",
    ".items",  ".skills", ".spirits", ".face",   ".ehero",  ".temp",      ".backup_spell",
};

// The kind check is what makes the downcast valid. A missing variable, an empty one and one
// holding another kind of value all read as null, so callers need a single test.
storage_folder_c* folder_value(logic_var_c* var) {
    if (var == nullptr || var->value() == nullptr || var->value()->kind() != servlib::storage_kind_folder) return nullptr;
    return static_cast<storage_folder_c*>(var->value());
}

// Empties the "m" folder of a spell-book variable under the write lock.
void clear_spells(logic_unit_c* unit, logic_var_c* var) {
    storage_folder_c* book = folder_value(var);
    storage_folder_c* spells = book != nullptr ? book->find_folder("m") : nullptr;
    // Returning before the lock means that a book without an "m" folder causes no unlock and so no
    // change notice. Scrolls in "s" are not touched.
    if (spells == nullptr) return;
    var->lock();
    spells->clear();
    var->unlock(unit);
}

}  // namespace

// Valid indices are 0 to 14; -1 or 15 gives an empty string rather than null, so the result can be
// passed on as a name without a null check.
const char* logic_unit_c::reserved_var_name(int index) {
    constexpr int count = sizeof kReservedNames / sizeof kReservedNames[0];
    return index >= 0 && index < count ? kReservedNames[index] : "";
}

logic_unit_c::logic_unit_c(lu_storage_c* registry) : registry_(registry) {}

// Flags start at 0 here, overriding the member default kRuntime, so the unit does not count as
// made at run time unless the form loaded afterwards says so.
logic_unit_c::logic_unit_c(lu_storage_c* registry, const storage_name_t& name)
    : name_(name), id_(-1), flags_(0), registry_(registry) {}

logic_unit_c::logic_unit_c(lu_storage_c* registry, const logic_unit_c& source, std::int32_t serial)
    : registry_(registry) {
    // Cloning goes through the stored form, so the copy gets its own variables and traps and
    // shares none with the source. The client pointer is not part of that form and stays null.
    load(*source.save(false), false);
    // Set after load, because load replaces the stored bits and kRuntime is one of them. Setting
    // it late also means load's uid branch looks at the source's flags alone.
    flags_ |= kRuntime;
    id_ = serial;
    char suffix[16];
    // Serial 7 of "wolf" gives "wolf@7"; restore_traps later cuts the name at "@" to find the
    // template again. The longest result, "@-2147483648", needs 13 bytes with its terminator, so
    // 16 are enough.
    std::snprintf(suffix, sizeof suffix, "@%d", serial);
    name_ += suffix;
}

logic_unit_c::~logic_unit_c() {
    // A listed box leaves its location's list: the packed positions go stale.
    if (box_listed_) ++box_moves_;
    // Each kept firing owns one message reference. Those still waiting when the unit dies were
    // never handed to a trap, so they are released here.
    for (kept_firing_s& kept : kept_firings_) kept.message->release();
    // Without a game UI the entries keep a cleared hook until the next
    // rebuild or load.
    if (registry_ != nullptr && logic_ui_exists()) registry_->drop_unit_subscriptions(this);
}

void logic_unit_c::attach_client(client_c* client) {
    if (client != nullptr) logic_world_port().bind_client(*this, *client, false);
}

void logic_unit_c::attach_client_quiet(client_c* client) {
    if (client != nullptr) logic_world_port().bind_client(*this, *client, true);
}

void logic_unit_c::detach_client() {
    // With kClientUid set the unit holds a uid instead of a bound client, so there is nothing to
    // unbind.
    if ((flags_ & kClientUid) == 0 && client_ != nullptr) {
        client_c* client = client_;
        // The link and kBound are cleared before the port is called, so code run by unbind_client
        // already sees the unit as unbound. The local copy keeps the client reachable for that
        // call.
        client_ = nullptr;
        flags_ &= ~kBound;
        logic_world_port().unbind_client(*this, *client);
    }
    // This test stands outside the block above, so it also applies to a unit that had no client.
    // It must stay the last statement, since no member may be touched once the unit is deleted.
    if ((flags_ & (kBoundById | kRuntime)) != 0 && registry_ != nullptr) registry_->remove_unit(this);  // deletes this
}

atom_c* logic_unit_c::placed_object() const {
    // The object is looked up by location and uid on each call and no pointer is kept, so the
    // answer follows what the location currently holds.
    if ((flags_ & kClientUid) == 0 || (flags_ & kBound) != 0) return nullptr;
    return logic_world_port().location_object(location_.c_str(), stored_uid_);
}

void logic_unit_c::poll_qchange_traps() {
    // Traps still pending leave traps_ null, so such a unit is skipped here; polling does not
    // trigger their restoration.
    if ((flags_ & kTemplate) != 0 || !traps_) return;
    unit_traps_port().poll_qchange(*this, *traps_);
}

std::unique_ptr<storage_folder_c> logic_unit_c::save(bool leave_traps_out) const {
    auto folder = std::make_unique<storage_folder_c>(name_);
    // The same two flags decide in load whether "auid" is read, so the two conditions must change
    // together. A client that cannot supply its uid is written as 0.
    if ((flags_ & (1u | kRuntime)) != 0) {
        std::uint32_t uid = 0;
        if ((flags_ & kClientUid) != 0)
            uid = stored_uid_;
        else if ((flags_ & kBound) != 0 && client_ != nullptr && !logic_client_uid(client_, &uid))
            uid = 0;
        folder->add(new servlib::storage_uint_c("auid", uid));
    }
    folder->add_binary16("pos", position_);
    // The stored kReferenceTraps says whether an include marker was
    // written; the loader expands the markers again by it.
    std::uint32_t stored = flags_ & kStoredFlags & ~kReferenceTraps;
    // When traps are left out, kReferenceTraps is not stored either, since the bit describes the
    // "traps" folder written beside it.
    if (!leave_traps_out) {
        auto* traps = new storage_folder_c("traps");
        folder->add(traps);
        if (traps_ && unit_traps_port().save(*traps_, *traps)) stored |= kReferenceTraps;
    }
    folder->add(new servlib::storage_uint_c("flags", stored));
    auto* vars = new storage_folder_c("vars");
    vars_.save(*vars);
    folder->add(vars);
    folder->add(new servlib::storage_str_c("lt", location_));
    if (!canceled_events_.empty()) {
        auto* cancelled = new storage_folder_c("cev");
        for (const std::int32_t event : canceled_events_) cancelled->add(new servlib::storage_int_c("", event));
        folder->add(cancelled);
    }
    return folder;
}

void logic_unit_c::load(const storage_folder_c& folder, bool skip_traps) {
    name_ = folder.name();
    // Bits outside kStoredFlags describe the running unit and survive a load. For example, flags
    // 0x204 with a stored 0x1 keep 0x200, take 0x1, gain kClientUid (0x1000), and end as 0x1201
    // once the kept bits are merged at the end.
    const std::uint32_t kept = flags_ & ~kStoredFlags;
    flags_ = folder.get_uint("flags", 0) & kStoredFlags;
    // A form without "pos" puts the unit at the origin instead of leaving the position it had
    // before.
    if (!folder.get_binary16("pos", position_)) std::fill(std::begin(position_), std::end(position_), 0.0f);
    if (box_listed_) ++box_moves_;
    if ((flags_ & (1u | kRuntime)) != 0) {
        // A stored form can carry a uid but no client pointer, so the client word switches to its
        // uid meaning, and client() answers null from here on.
        flags_ |= kClientUid;
        stored_uid_ = folder.get_uint("auid", 0);
    }
    traps_.reset();
    // The "traps" folder of this form is ignored in that case. restore_traps later takes them from
    // the embryo, the template or the location's file, not from here.
    if (skip_traps) {
        flags_ |= kTrapsPending;
    } else if (const storage_folder_c* traps = folder.find_folder("traps")) {
        traps_ = unit_traps_port().load(*this, *traps, nullptr);
    }
    canceled_events_.clear();
    // Reading through cancel_custom_event keeps the list free of duplicates even if the stored one
    // repeats a number.
    if (const storage_folder_c* cancelled = folder.find_folder("cev"))
        for (std::uint32_t i = 0; i < cancelled->count(); ++i)
            if (const storage_item_base_c* event = cancelled->get(i)) cancel_custom_event(event->get_int(0));
    // Location names are folded in the engine's code page, as the
    // locations fold their own names.
    location_ = folder.get_str("lt");
    location_.to_lower();
    load_vars(folder);
    flags_ |= kept;
}

void logic_unit_c::load_vars(const storage_folder_c& folder) {
    // Clearing first means that a form without "vars" leaves the unit with no variables, not with
    // its old ones.
    vars_.clear();
    if (const storage_folder_c* vars = folder.find_folder("vars")) vars_.load(*vars);
}

bool logic_unit_c::is_active() const {
    // Removal and the template flag are tested first, so they win over kAlwaysActive and over an
    // empty location.
    if ((flags_ & (kRemoved | kTemplate)) != 0) return false;
    return (flags_ & kAlwaysActive) != 0 || location_.length() == 0;
}

void logic_unit_c::watch_items(const storage_name_t& form, const storage_name_t& tag) {
    items_var()->add_watcher(form, tag);
}

// The target is emptied before the source is read, so from and to must name different variables.
// If the source is missing or has no "m" folder, the target still ends up without spells.
void logic_unit_c::move_spell_book(logic_unit_c* unit, int from, int to) {
    if (unit == nullptr) return;
    logic_var_table_c& vars = unit->vars();
    logic_var_c* target = vars.find(reserved_var_name(to));
    clear_spells(unit, target);
    if (target == nullptr) {
        auto made = std::make_unique<logic_var_c>(reserved_var_name(to), logic_var_c::kUnitData);
        std::unique_ptr<storage_item_base_c> book(new storage_folder_c());
        static_cast<storage_folder_c*>(book.get())->add(new storage_folder_c("m"));
        static_cast<storage_folder_c*>(book.get())->add(new storage_folder_c("s"));
        static_cast<storage_folder_c*>(book.get())->sort(false);
        made->set_item(unit, book);
        // The raw pointer is taken before ownership moves into the table, because made is null
        // after the move.
        target = made.get();
        vars.add(std::move(made));
    }
    logic_var_c* source = vars.find(reserved_var_name(from));
    if (source == nullptr) return;
    if ((source->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    storage_folder_c* source_book = folder_value(source);
    storage_folder_c* spells = source_book != nullptr ? source_book->find_folder("m") : nullptr;
    if (spells == nullptr) return;
    storage_folder_c* target_book = folder_value(target);
    if (target_book == nullptr) {
        // Nowhere to move the spells to: the source keeps them.
        DAchtung("spell book %s of %s is not a folder", target->name().c_str(), unit->name().c_str());
        return;
    }
    // One lock around the whole move: the edits of one change.
    target->lock();
    storage_folder_c* target_spells = target_book->find_folder("m");
    if (target_spells == nullptr) {
        target_spells = new storage_folder_c("m");
        target_book->put(target_spells);
    }
    // Each entry is rebuilt as a new int item instead of handing over the source's own object,
    // which still belongs to the source folder and goes when that is cleared.
    for (std::uint32_t i = 0; i < spells->count(); ++i) {
        const storage_item_base_c* spell = spells->get(i);
        target_spells->put(new servlib::storage_int_c(spell->name(), spell->get_int(0)));
    }
    // Must follow the copy loop, since spells points into the source's folder. The source has its
    // own lock and unlock, so its watchers hear of the change separately from the target's.
    clear_spells(unit, source);
    target->unlock(unit);
}

void logic_unit_c::cancel_custom_event(std::int32_t event) {
    // The check keeps each number in the list at most once and in the order it was first marked.
    if (!custom_event_canceled(event)) canceled_events_.push_back(event);
}

bool logic_unit_c::custom_event_canceled(std::int32_t event) const {
    for (const std::int32_t e : canceled_events_)
        if (e == event) return true;
    return false;
}

void logic_unit_c::uncancel_custom_event(std::int32_t event) {
    std::erase(canceled_events_, event);
}

// ---- behaviour flags ---------------------------------------------------------------

bool logic_unit_c::test_flags(std::uint32_t mask) const {
    const logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    const servlib::storage_item_base_c* value = temp != nullptr ? temp->value() : nullptr;
    if (value == nullptr || value->kind() != servlib::storage_kind_folder) return false;
    return (static_cast<const storage_folder_c*>(value)->get_uint("flags", 0) & mask) != 0;
}

// Two cases are repaired: a missing variable is created, and one holding something other than a
// folder has its value replaced, which discards that value. The variable is handed back too,
// because callers need it for lock and unlock.
storage_folder_c* logic_unit_c::temp_folder(logic_var_c** variable) {
    logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    if (temp == nullptr) {
        auto made = std::make_unique<logic_var_c>(reserved_var_name(kTempVar), logic_var_c::kUnitData);
        std::unique_ptr<servlib::storage_item_base_c> folder(new storage_folder_c());
        made->set_item(this, folder);
        temp = made.get();
        vars_.add(std::move(made));
    }
    storage_folder_c* folder = folder_value(temp);
    if (folder == nullptr) {
        std::unique_ptr<servlib::storage_item_base_c> fresh(new storage_folder_c());
        temp->set_item(this, fresh);
        folder = folder_value(temp);
    }
    *variable = temp;
    return folder;
}

namespace {

struct logic_unit_flag_name_s {
    const char* name;
    std::uint32_t bit;
};
constexpr logic_unit_flag_name_s kLogicUnitFlagNames[] = {
    {"MOVE2HERO_STRONG", 0x1}, {"DEATH_ON_DEACTIVATE", 0x2}, {"BOXEMPTY", 0x4}, {"BURRIED", 0x8},
    {"CANDIG", 0x10},          {"AGGRESSIVE", 0x20},         {"FREEZE", 0x40},
};

}  // namespace

std::uint32_t logic_unit_c::behaviour_flag_bit(const char* name) {
    if (name == nullptr) return 0;
    // Names are compared exactly, including case, so "freeze" finds nothing while "FREEZE" gives
    // 0x40.
    for (const logic_unit_flag_name_s& flag : kLogicUnitFlagNames)
        if (std::strcmp(flag.name, name) == 0) return flag.bit;
    return 0;
}

bool logic_unit_c::set_flag_by_name(const char* name, bool on) {
    const std::uint32_t bit = behaviour_flag_bit(name);
    // False has two meanings for the caller: the name is unknown, or the bit was clear before the
    // call.
    return bit != 0 && set_flags(bit, on);
}

bool logic_unit_c::set_flags(std::uint32_t mask, bool on) {
    logic_var_c* temp = nullptr;
    storage_folder_c* folder = temp_folder(&temp);
    const std::uint32_t before = folder->get_uint("flags", 0);
    const std::uint32_t after = on ? (before | mask) : (before & ~mask);
    // Writing only on a real change spares the watchers an empty notice. Clearing mask 0x4 from
    // flags 0x6 stores 0x2 and answers true; repeating it stores nothing and answers false.
    if (after != before) {
        temp->lock();
        folder->put(new servlib::storage_uint_c("flags", after));
        temp->unlock(this);
    }
    return (before & mask) != 0;
}

storage_folder_c* logic_unit_c::lock_temp_folder() {
    logic_var_c* temp = nullptr;
    storage_folder_c* folder = temp_folder(&temp);
    temp->lock();
    // The count lets writers nest: drop_temp_if_empty leaves the folder alone while it is above
    // zero, so the returned pointer outlives an inner writer's unlock. Each call needs a matching
    // unlock_temp_folder.
    ++temp_writers_;
    return folder;
}

void logic_unit_c::unlock_temp_folder() {
    // Lowered before the emptiness test so the last writer can drop the folder. With two nested
    // writers the inner unlock goes from 2 to 1 and keeps it, and the outer one reaches 0 and may
    // remove it.
    if (temp_writers_ > 0) --temp_writers_;
    logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    if (temp == nullptr) return;
    temp->unlock(this);
    drop_temp_if_empty();
}

void logic_unit_c::remove_temp_value(const char* name) {
    logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    storage_folder_c* folder = temp != nullptr ? folder_value(temp) : nullptr;
    // Leaving early when the name is absent avoids locking and notifying watchers for an edit that
    // changes nothing.
    if (folder == nullptr || folder->find_item(name) == nullptr) return;
    temp->lock();
    folder->remove_all(name);
    temp->unlock(this);
    drop_temp_if_empty();
}

void logic_unit_c::drop_temp_if_empty() {
    // A writer still holding the folder keeps it: its pointer stays good.
    if (temp_writers_ != 0) return;
    const char* name = reserved_var_name(kTempVar);
    logic_var_c* temp = vars_.find(name);
    if (temp == nullptr) return;
    const storage_folder_c* folder = folder_value(temp);
    // A ".temp" holding a value that is not a folder stays, since it cannot be judged empty.
    // Removal ends the variable itself, so pointers to it or its folder must not be used after
    // this call.
    if (folder != nullptr && folder->count() == 0) vars_.remove(name);
}

// ---- traps and messages -------------------------------------------------------------

void logic_unit_c::set_traps(std::unique_ptr<unit_traps_c> traps) { traps_ = std::move(traps); }

bool logic_unit_c::has_traps() const {
    // Pending traps count as present although none are built yet. The delivery asks this question
    // through the installed hook, and it is receive_message that gets them restored.
    if ((flags_ & kTrapsPending) != 0) return true;
    return traps_ && unit_traps_port().has_traps(*traps_);
}

bool logic_unit_c::receive_message(msg_inpool_c& message) {
    if ((flags_ & kRemoved) != 0) return false;
    // A walking client that a scenario told to stop re-evaluating its
    // interactions keeps refusing the interaction messages until a click or
    // a lost battle frees it.
    if (client_c* bound = client(); bound != nullptr && (flags_ & kBound) != 0) {
        std::uint32_t client_flags = 0;
        std::uint32_t location_flags = 0;
        if (logic_world_port().client_flag_words(*bound, client_flags, location_flags) &&
            (client_flags & kClientWalking) != 0) {
            // This runs before the unit's own handling. Messages that free the client are not used
            // up here and continue to the traps, while a refused interaction message ends with
            // false before it reaches them.
            switch (message.id) {
            case MSG_ARENA_LOOSE:
            case MSG_CLICK_INFO:
            case MSG_CLICK_CAPTURE:
                logic_world_port().resume_client_interactions(*bound);
                break;
            case MSG_INTERACTION_ACTIVE_ON:
            case MSG_INTERACTION_ACTIVE_OFF:
            case MSG_INTERACTION_PASSIVE_ON:
            case MSG_INTERACTION_PASSIVE_OFF:
                if ((client_flags & kClientInteractionsPaused) != 0) return false;
                break;
            default:
                break;
            }
        }
    }
    switch (message.id) {
    case MSG_REMOVING:
        // Set before the map object is removed, so a message arriving during or after that step is
        // refused by the first test of this method, and a second MSG_REMOVING answers false.
        flags_ |= kRemoved;
        if ((flags_ & kRuntime) == 0) logic_ui_stat_list_append(name_.c_str());
        // A dead unit's map object leaves its location.
        if (client_c* bound = client()) logic_world_port().remove_map_object(*bound);
        return true;
    case MSG_REFRESH_ICON:
        refresh_map_icon();
        return true;
    case MSG_CHAT_PAUSE:
        logic_ui_refresh_chat_pause();
        return true;
    default:
        break;
    }
    // The ids handled above work for inactive units as well, so a template can still be removed.
    // From here on the message is meant for traps, which stay silent unless the unit is active.
    if (!is_active()) {
        msg_trace_line("NO: logic unit inactive");
        return false;
    }
    // Restoring can still leave traps_ null, for instance when the template has none, hence the
    // null test in the dispatch below.
    if ((flags_ & kTrapsPending) != 0) restore_traps();
    return traps_ && unit_traps_port().dispatch(*traps_, message);
}

void logic_unit_c::refresh_map_icon() {
    client_c* bound = client();
    if (bound == nullptr || (flags_ & kBound) == 0) return;
    logic_world_port_c& world = logic_world_port();
    const std::int32_t kind = world.client_atom_kind(*bound);
    std::string type;
    std::string size;
    // Armies have fixed classes and characters read theirs from the client's block; other kinds
    // return without setting a mark.
    if (kind == kMapKindArmy) {
        type = "ENEMY";
        size = "MEDIUM";
    } else if (kind == kMapKindCharacter) {
        world.client_main_text(*bound, "minimap_pic_type", type);
        world.client_main_text(*bound, "minimap_pic_size", size);
        for (std::string* text : {&type, &size})
            for (char& c : *text)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else {
        return;
    }
    // The unit's own "mms" and "mmt" override the size and the type.
    if (const logic_var_c* mms = vars_.find("mms")) size = mms->eval_lua(this).c_str();
    if (const logic_var_c* mmt = vars_.find("mmt")) type = mmt->eval_lua(this).c_str();
    world.set_map_mark_class(*bound, type.c_str(), size.c_str());
}

namespace {

// The unit an include marker names: in the registry, else the global one.
logic_unit_c* logic_unit_find_included(const char* name, const void* context) {
    const auto* registry = static_cast<const lu_storage_c*>(context);
    logic_unit_c* unit = registry != nullptr ? registry->find_by_id(name, false) : nullptr;
    // The global registry is a fallback and is skipped when it is the one already searched.
    if (unit == nullptr && lu_storage_c::global() != nullptr && lu_storage_c::global() != registry)
        unit = lu_storage_c::global()->find_by_id(name, false);
    return unit;
}

}  // namespace

void logic_unit_c::include_traps(const lu_storage_c* registry) {
    if (traps_) unit_traps_port().include(*this, *traps_, &logic_unit_find_included, registry);
}

void logic_unit_c::reset_traps(unit_traps_c& traps) { unit_traps_port().reset(traps); }

bool logic_unit_c::restore_from_embryo() {
    // Uses existing() and tests the result, so a missing server or embryo world simply makes this
    // answer false and lets restore_traps go on to the template.
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    embryo_world_if_c* world = server != nullptr ? server->embryo_world() : nullptr;
    if (world == nullptr) return false;
    // The unit's object: its client's, or the one of its stored id.
    std::uint32_t uid = 0;
    if ((flags_ & kClientUid) != 0)
        uid = stored_uid_;
    else if ((flags_ & kBound) != 0 && client_ != nullptr && !logic_world_port().client_uid(*client_, uid))
        uid = 0;
    // The world finds the location's own record by the bound one's name
    // after its location part.
    embryo_world_record_s* bound = server->find_bound_embryo(location_.c_str(), uid);
    return bound != nullptr && world->restore_unit(*bound, *this);
}

void logic_unit_c::restore_traps() {
    // The embryo is tried first for run-time units because success there ends the search; the
    // template branch is reached only after it fails.
    if ((flags_ & kRuntime) != 0 && restore_from_embryo()) {
        // Made by an embryo of its location: the embryo's record restored it.
        flags_ |= kTrapsRestored;
    } else if ((flags_ & kRuntime) != 0) {
        // Made from a template: the template's traps, by the name up to "@".
        std::string base(name_.c_str());
        // "wolf@7" becomes "wolf"; a name without "@" is kept whole.
        base = base.substr(0, base.find('@'));
        const logic_unit_c* model = registry_ != nullptr ? registry_->find_by_name(base.c_str())
                                                         : (lu_storage_c::global() != nullptr
                                                                ? lu_storage_c::global()->find_by_name(base.c_str())
                                                                : nullptr);
        if (model != nullptr && model->traps_) {
            // Saving into a scratch folder and loading it back gives this unit its own traps,
            // leaving the template's list untouched and unshared.
            storage_folder_c scratch("traps");
            unit_traps_port().save(*model->traps_, scratch);
            traps_ = unit_traps_port().load(*this, scratch, nullptr);
            // Include markers are resolved from the model's registry, where the template lives,
            // which may differ from this unit's.
            include_traps(model->registry_);
            flags_ |= kTrapsRestored;
        }
    } else {
        // The unit's first definition, in its location's file.
        const storage_folder_c* units = ModuleLogicServer_c::instance()->get_location_units(location_.c_str());
        const storage_folder_c* bodies = units != nullptr ? units->find_folder("lubodies") : nullptr;
        const storage_folder_c* body = bodies != nullptr ? bodies->find_folder(name_.c_str()) : nullptr;
        // Each step of the lookup may be missing; then the unit gets no traps from here and
        // kTrapsRestored stays unset.
        const storage_folder_c* traps = body != nullptr ? body->find_folder("traps") : nullptr;
        if (traps != nullptr) {
            traps_ = unit_traps_port().load(*this, *traps, nullptr);
            flags_ |= kTrapsRestored;
        }
    }
    // Cleared even when no source was found, so a failed restoration is not repeated on every
    // message.
    flags_ &= ~kTrapsPending;
    std::vector<kept_firing_s> kept;
    // Emptying the member first leaves the destructor nothing to release twice. Each firing is
    // then armed on the rebuilt traps, or its reference is released when there is no trap to take
    // it.
    kept.swap(kept_firings_);
    for (kept_firing_s& firing : kept)
        if (!traps_ || !unit_traps_port().arm(*traps_, firing.trap, firing.message, firing.seconds))
            firing.message->release();
}

// The entry takes over the message reference, which restore_traps later hands to a trap or
// releases, or the destructor releases. The caller must not release it as well.
void logic_unit_c::keep_delayed_firing(std::uint32_t trap_index, msg_inpool_c* message, double seconds) {
    if (message == nullptr) return;
    kept_firings_.push_back({seconds, trap_index, message});
}

namespace {

bool logic_unit_receive(logic_unit_c& unit, msg_inpool_c& message) { return unit.receive_message(message); }
bool logic_unit_holds_traps(const logic_unit_c& unit) { return unit.has_traps(); }

}  // namespace

// Both hooks belong together: one delivers messages and the other tells the delivery whether a
// unit holds traps. The two small adapters above turn the member calls into plain functions that
// can be installed.
void logic_install_unit_receiver() {
    set_msg_receiver(&logic_unit_receive);
    set_msg_has_traps(&logic_unit_holds_traps);
}
