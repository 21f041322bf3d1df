/*
 * Keeps named values that can be stored, watched by screen forms and computed by Lua, together
 * with the table that holds them sorted by name. The typed setters compare first and then go
 * through replace, which swaps the value and notifies the watchers. Edits made inside a value
 * bypass that path, so they are bracketed by lock and unlock. Table look-ups and insertions share
 * one binary search, so name order must hold after every change; load restores it once at the end.
 * The owner passed along matters only to script evaluation, since notify ignores it.
 */
#include "game/logic/logic_var.h"

#include "game/logic/logic_ports.h"
#include "game/logic/lua_funcset.h"

#include "game/core/achtung.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;
using servlib::storage_wstr_t;

namespace {

// Names compare as unsigned bytes (strcmp's order); c_str() is never null.
inline int compare_names(const char* a, const char* b) { return std::strcmp(a, b != nullptr ? b : ""); }

}  // namespace

// ---- variable -------------------------------------------------------------------------------

logic_var_c::logic_var_c(const storage_name_t& name, std::uint32_t kind) : kind_(kind), name_(name) {
    watchers_.reserve(4);
}

logic_var_c::logic_var_c(const storage_folder_c& folder) : kind_(0), name_(folder.name()) { load(folder); }

logic_var_c::logic_var_c(const logic_var_c& other)
    : kind_(other.kind_), name_(other.name_), value_(other.value_ ? other.value_->clone() : nullptr) {}

logic_var_c::~logic_var_c() = default;

void logic_var_c::load(const storage_folder_c& folder) {
    value_.reset();
    // save writes the kind word as it stands, so a folder saved during an edit carries the lock
    // bit; kept, it would make the loaded variable report as locked with no edit under way.
    kind_ = folder.get_uint("flags", 0) & ~kLocked;
    if (const storage_item_base_c* stored = folder.find_item("strg")) {
        value_.reset(stored->clone());
        value_->set_name(storage_name_t());
    }
}

std::unique_ptr<storage_folder_c> logic_var_c::save() const {
    auto folder = std::make_unique<storage_folder_c>(name_);
    folder->add(new servlib::storage_uint_c("flags", kind_));
    if (value_) {
        // The rename to "strg" is done on a clone, so the live value stays nameless.
        storage_item_base_c* copy = value_->clone();
        copy->set_name("strg");
        folder->add(copy);
    }
    return folder;
}

// The old item is destroyed here, so pointers taken earlier from value() or get_folder() must not
// be used afterwards.
void logic_var_c::replace(std::unique_ptr<storage_item_base_c> value, logic_unit_c* owner) {
    value_ = std::move(value);
    notify(owner);
}

// Kind and name are taken over even when the values are equal, and that case sends no
// notification. Within a table the other variable must have the same name, or the sort order
// breaks.
void logic_var_c::assign(logic_unit_c* owner, const logic_var_c& other) {
    kind_ = other.kind_;
    name_ = other.name_;
    if (!other.value_) {
        value_.reset();
        notify(owner);
        return;
    }
    if (value_ && value_->equals(*other.value_)) return;
    std::unique_ptr<storage_item_base_c> copy(other.value_->clone());
    copy->set_name(storage_name_t());
    replace(std::move(copy), owner);
}

// If an item of another type already reads as the same text, it stays and keeps its type.
void logic_var_c::set_str(logic_unit_c* owner, const storage_name_t& value) {
    if (value_ && value_->get_str().equals(value)) return;
    replace(std::make_unique<servlib::storage_str_c>(nullptr, value), owner);
}

void logic_var_c::set_wstr(logic_unit_c* owner, const storage_wstr_t& value) {
    if (value_ && value_->get_wstr().equals(value)) return;
    replace(std::make_unique<servlib::storage_wstr_c>(nullptr, value), owner);
}

// Setting 0 on a variable without a value still creates an item and notifies, because the
// comparison needs an existing value.
void logic_var_c::set_int(logic_unit_c* owner, std::int32_t value) {
    if (value_ && value_->get_int(0) == value) return;
    replace(std::make_unique<servlib::storage_int_c>(static_cast<const char*>(nullptr), value), owner);
}

void logic_var_c::set_uint(logic_unit_c* owner, std::uint32_t value) {
    if (value_ && value_->get_uint() == value) return;
    replace(std::make_unique<servlib::storage_uint_c>(static_cast<const char*>(nullptr), value), owner);
}

// On true the caller's pointer has been emptied; a null item is refused with false.
bool logic_var_c::set_item(logic_unit_c* owner, std::unique_ptr<storage_item_base_c>& item) {
    if (!item) return false;
    if (value_ && value_->equals(*item)) return false;
    replace(std::move(item), owner);
    return true;
}

// The lock is a single bit, not a count: a second lock is reported but goes on, and the first
// unlock clears it.
void logic_var_c::lock() {
    if ((kind_ & kLocked) != 0) DAchtung("%s", "locked var");
    if (value_) kind_ |= kLocked;
}

void logic_var_c::unlock(logic_unit_c* owner) {
    // Cleared before notifying, so a form that reads the folder while refreshing does not trigger
    // the "locked var" report.
    kind_ &= ~kLocked;
    notify(owner);
}

void logic_var_c::notify(logic_unit_c*) {
    // Without a game UI no form can answer, so returning here also keeps the watchers from being
    // dropped as closed.
    if (watchers_.empty() || !logic_ui_exists()) return;
    // The index moves on only past a kept watcher. With A, B, C and A closed, C moves to place 0
    // and is asked next, so the order of watchers is not preserved.
    for (std::size_t i = 0; i < watchers_.size();) {
        const watcher_s& watcher = watchers_[i];
        if (logic_ui_refresh_form_tag(watcher.form.c_str(), watcher.tag.c_str()) || (logic_ui_flags() & 0x80) != 0) {
            ++i;
            continue;
        }
        // The form is closed: the last watcher takes this place and is
        // looked at next.
        watchers_[i] = std::move(watchers_.back());
        watchers_.pop_back();
    }
}

void logic_var_c::add_watcher(const storage_name_t& form, const storage_name_t& tag) {
    for (const watcher_s& watcher : watchers_)
        if (watcher.form.equals(form) && watcher.tag.equals(tag)) return;
    // Grows by five places: a full list of 4 gets room for at least 9.
    if (watchers_.size() == watchers_.capacity()) watchers_.reserve(watchers_.size() + 5);
    watchers_.push_back({form, tag});
}

servlib::storage_folder_c* logic_var_c::get_folder() {
    // Only a report; the folder is still returned.
    if ((kind_ & kLocked) != 0) DAchtung("%s", "locked var");
    if (!value_ || value_->kind() != servlib::storage_kind_folder) return nullptr;
    return static_cast<storage_folder_c*>(value_.get());
}

// The default serves only a variable without a value; an existing item is asked with 0 as its own
// fallback.
std::int32_t logic_var_c::get_int(std::int32_t default_value) const {
    return value_ ? value_->get_int(0) : default_value;
}

storage_name_t logic_var_c::get_str_value() const { return value_ ? value_->get_str() : storage_name_t(); }

storage_name_t logic_var_c::eval_lua(logic_unit_c* owner) const { return eval_lua(owner, logic_game_lua()); }

storage_name_t logic_var_c::eval_lua(logic_unit_c* owner, lua_funcset_c* lua) const {
    if ((kind_ & kScriptBound) == 0) return get_str_value();
    // A bound variable without a function name reads as empty, with no failure report.
    if (!value_) return storage_name_t();
    const storage_name_t function = value_->get_str();
    char argument[256];
    std::snprintf(argument, sizeof argument, "%s", name_.c_str());
    char result[256] = {};
    bool ok = false;
    if (lua != nullptr) {
        lua->push_logic_context(owner);
        // The scope lasts to the end of this block, so the call must stay inside it to run in the
        // LOGIC context.
        lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
        ok = lua_call_with_text(*lua, function.c_str(), argument, result);
    }
    // Success is judged by the flag, not the text, so a function may return an empty string. A
    // null Lua state ends in the failure text too.
    if (ok) return storage_name_t(result);
    DAchtung("LUA function execution failed: %s", function.c_str());
    storage_name_t failed("!NA(");
    failed += function;
    failed += ")";
    return failed;
}

storage_wstr_t logic_var_c::get_string(logic_unit_c* owner) const {
    if ((kind_ & kScriptBound) != 0) return storage_wstr_t(eval_lua(owner));
    return value_ ? value_->get_wstr() : storage_wstr_t();
}

// ---- table ------------------------------------------------------------------------------------

logic_var_table_c::logic_var_table_c() { vars_.reserve(32); }

logic_var_table_c::~logic_var_table_c() = default;

// Gives the first place whose name is not below the one sought. With "a" and "c", "b" gives 1 and
// not found, "c" gives 1 and found, "d" gives 2 and not found.
std::uint32_t logic_var_table_c::search(const char* name, bool* found) const {
    auto it = std::lower_bound(vars_.begin(), vars_.end(), name, [](const std::unique_ptr<logic_var_c>& v, const char* n) {
        return compare_names(v->name().c_str(), n) < 0;
    });
    *found = it != vars_.end() && compare_names((*it)->name().c_str(), name) == 0;
    return static_cast<std::uint32_t>(it - vars_.begin());
}

// The table holds pointers, so the result survives insertions that shift the vector, but not the
// replacement or removal of that variable.
logic_var_c* logic_var_table_c::find(const char* name) const {
    bool found = false;
    const std::uint32_t index = search(name, &found);
    return found ? vars_[index].get() : nullptr;
}

// The place comes from the name argument while later searches read the variable's own name, so the
// two must match; add ensures this.
void logic_var_table_c::put(std::unique_ptr<logic_var_c> variable, const storage_name_t& name) {
    if (!variable) return;
    ++stamp_;
    bool found = false;
    const std::uint32_t index = search(name.c_str(), &found);
    if (!found) {
        if (vars_.size() == vars_.capacity()) vars_.reserve(vars_.size() + 33);
        vars_.insert(vars_.begin() + index, std::move(variable));
        return;
    }
    // The successor keeps the watchers of the variable it replaces.
    variable->swap_watchers(*vars_[index]);
    // Destroys the old variable, so the watchers had to be swapped out before this line. No
    // notification is sent.
    vars_[index] = std::move(variable);
}

void logic_var_table_c::add(std::unique_ptr<logic_var_c> variable) {
    if (!variable) return;
    // Copied first because the variable is moved away in the call that needs its name.
    const storage_name_t name = variable->name();
    put(std::move(variable), name);
}

void logic_var_table_c::remove(const char* name) {
    bool found = false;
    const std::uint32_t index = search(name, &found);
    if (!found) return;
    ++stamp_;
    vars_.erase(vars_.begin() + index);
}

void logic_var_table_c::clear() {
    ++stamp_;
    // Swapping with an empty vector also gives back the old storage, which a plain clear() would
    // keep.
    std::vector<std::unique_ptr<logic_var_c>>().swap(vars_);
    vars_.reserve(32);
}

void logic_var_table_c::load(const storage_folder_c& folder) {
    clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* child = folder.get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        vars_.push_back(std::make_unique<logic_var_c>(*static_cast<const storage_folder_c*>(child)));
    }
    // Data written out of order (mods, edited saves) would make look-ups
    // miss: sort it, keeping the later of equal names as put would.
    const auto less = [](const std::unique_ptr<logic_var_c>& a, const std::unique_ptr<logic_var_c>& b) {
        return compare_names(a->name().c_str(), b->name().c_str()) < 0;
    };
    if (std::is_sorted(vars_.begin(), vars_.end(), less)) {
        bool unique = true;
        // is_sorted accepts equal neighbours, so this pass looks for them: a, b, b passes the
        // first test but fails here and goes on to the rebuild.
        for (std::size_t i = 1; i < vars_.size() && unique; ++i) unique = less(vars_[i - 1], vars_[i]);
        if (unique) return;
    }
    ++stamp_;
    // Must be stable, so that equal names stay in folder order and the last one wins: b1, a, b2
    // becomes a, b1, b2 and then a, b2.
    std::stable_sort(vars_.begin(), vars_.end(), less);
    std::vector<std::unique_ptr<logic_var_c>> kept;
    kept.reserve(std::max<std::size_t>(vars_.size(), 32));
    for (auto& variable : vars_) {
        if (!kept.empty() && compare_names(kept.back()->name().c_str(), variable->name().c_str()) == 0) {
            DAchtung("variable %s listed twice in %s: the later one is kept", variable->name().c_str(), folder.name().c_str());
            kept.back() = std::move(variable);
        } else {
            kept.push_back(std::move(variable));
        }
    }
    vars_.swap(kept);
}

void logic_var_table_c::save(storage_folder_c& folder) const {
    for (const auto& variable : vars_) folder.add(variable->save().release());
}

// Variables absent from the other table stay. A match is assigned in place, so its watchers and
// pointers to it remain valid and the stamp does not move; only an insertion advances it.
void logic_var_table_c::merge(logic_unit_c* owner, const logic_var_table_c& other) {
    for (const auto& source : other.vars_) {
        bool found = false;
        const std::uint32_t index = search(source->name().c_str(), &found);
        if (found) {
            vars_[index]->assign(owner, *source);
        } else {
            ++stamp_;
            vars_.insert(vars_.begin() + index, std::make_unique<logic_var_c>(*source));
        }
    }
}

// ---- script call -----------------------------------------------------------------------------

bool lua_call_with_text(lua_funcset_c& lua, const char* function, const char* argument, char (&result)[256]) {
    lua_State* state = lua.GetLuaStateMachine();
    // Remembered before anything is pushed, so that one lua_settop can drop whatever the call
    // leaves.
    const int top = lua_gettop(state);
    LuaStack_c stack(state);
    if (!stack.GetGlobalFunction(function)) return false;
    char text[256];
    std::snprintf(text, sizeof text, "%s", argument != nullptr ? argument : "");
    stack.PushString(text);
    if (!lua.Call(1, 1)) {
        lua_settop(state, top);
        return false;
    }
    // Exactly a string: a number would convert, and is refused.
    const bool ok = lua_type(state, -1) == LUA_TSTRING;
    // Copied out before the stack is reset, since Lua may free the string once nothing refers to
    // it. When the type is refused, the caller's buffer is left untouched.
    if (ok) std::snprintf(result, sizeof result, "%s", lua_tostring(state, -1));
    lua_settop(state, top);
    return ok;
}
