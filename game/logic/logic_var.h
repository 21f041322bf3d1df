// Logic variables: the named typed values of a logic unit. A variable is a
// name, a kind word and one nameless storage item of any kind (or none); it
// keeps the screen controls that show it (watchers: form name and tag) and
// asks their forms to refresh the tag when its value changes. A script-bound
// variable (kind bit 0x10) holds the name of a Lua function: reading its
// text calls that function with the variable's name.
//
// Storage form: a folder named by the variable holding "flags" (the kind
// word, u32; the write lock is cleared when read) and "strg" (a copy of the
// value, absent without one).
//
// Lock protocol of in-place edits of a value folder: lock() before (reports
// "locked var" when already locked), unlock() after, which notifies once.
//
// (Other places name logic_var_table_c::load/save/clear logic_vars_load,
// logic_vars_save and logic_vars_clear, logic_var_c::unlock
// logic_var_unlock, and logic_var_table_c::merge logic_unit_c::set_vars;
// get_folder is what other places read a folder-valued variable with.)
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

class logic_unit_c;
class lua_funcset_c;

class logic_var_c {
public:
    static constexpr std::uint32_t kLocked = 0x80000000u;
    static constexpr std::uint32_t kScriptBound = 0x10;
    // Kind words of the variables' makers.
    static constexpr std::uint32_t kUnitData = 1;
    static constexpr std::uint32_t kLuaSetter = 4;

    struct watcher_s {
        servlib::storage_name_t form;
        servlib::storage_name_t tag;
    };

    logic_var_c(const servlib::storage_name_t& name, std::uint32_t kind);
    explicit logic_var_c(const servlib::storage_folder_c& folder);
    // Same kind and name, a copy of the value, no watchers.
    logic_var_c(const logic_var_c& other);
    logic_var_c& operator=(const logic_var_c&) = delete;
    ~logic_var_c();

    const servlib::storage_name_t& name() const { return name_; }
    std::uint32_t kind() const { return kind_; }
    void set_kind(std::uint32_t kind) { kind_ = kind; }
    const servlib::storage_item_base_c* value() const { return value_.get(); }
    servlib::storage_item_base_c* value() { return value_.get(); }
    const std::vector<watcher_s>& watchers() const { return watchers_; }

    // An existing value is destroyed first.
    void load(const servlib::storage_folder_c& folder);
    std::unique_ptr<servlib::storage_folder_c> save() const;

    // Copies kind and name, and the value unless equal; notifies on change.
    void assign(logic_unit_c* owner, const logic_var_c& other);
    // Each compares with the current value read in its own type first: the
    // same value changes nothing; another replaces the value by an item of
    // the setter's type and notifies.
    void set_str(logic_unit_c* owner, const servlib::storage_name_t& value);
    void set_wstr(logic_unit_c* owner, const servlib::storage_wstr_t& value);
    void set_int(logic_unit_c* owner, std::int32_t value);
    void set_uint(logic_unit_c* owner, std::uint32_t value);
    // False, the item left with the caller, when it equals the current value;
    // otherwise takes it and notifies.
    bool set_item(logic_unit_c* owner, std::unique_ptr<servlib::storage_item_base_c>& item);

    // The write lock of an in-place edit: "locked var" when already locked;
    // set only when there is a value.
    void lock();
    void unlock(logic_unit_c* owner);

    // Asks each watcher's open form to refresh its tag; a watcher whose form
    // is closed is dropped unless the game UI keeps them (its flag 0x80).
    void notify(logic_unit_c* owner);
    // Adds the pair unless an equal one is there.
    void add_watcher(const servlib::storage_name_t& form, const servlib::storage_name_t& tag);

    // The value when it is a folder, else null; "locked var" is reported
    // when the variable is locked (a caller about to edit it in place).
    servlib::storage_folder_c* get_folder();

    std::int32_t get_int(std::int32_t default_value) const;
    // Without script evaluation; empty without a value.
    servlib::storage_name_t get_str_value() const;
    // With script evaluation: a script-bound variable calls its function on
    // the game's Lua state with the owner as Logic current unit; a failure
    // reads "!NA(<function>)" and is reported with DAchtung.
    servlib::storage_name_t eval_lua(logic_unit_c* owner) const;
    servlib::storage_name_t eval_lua(logic_unit_c* owner, lua_funcset_c* lua) const;
    servlib::storage_wstr_t get_string(logic_unit_c* owner) const;

    // The watcher lists of two variables change places (a replaced variable
    // hands its watchers to its successor).
    void swap_watchers(logic_var_c& other) { watchers_.swap(other.watchers_); }

private:
    void replace(std::unique_ptr<servlib::storage_item_base_c> value, logic_unit_c* owner);

    std::uint32_t kind_;
    servlib::storage_name_t name_;
    std::unique_ptr<servlib::storage_item_base_c> value_;
    std::vector<watcher_s> watchers_;
};

// A unit's variables in ascending name order (bytes compared unsigned).
class logic_var_table_c {
public:
    logic_var_table_c();
    logic_var_table_c(const logic_var_table_c&) = delete;
    logic_var_table_c& operator=(const logic_var_table_c&) = delete;
    ~logic_var_table_c();

    logic_var_c* find(const char* name) const;
    logic_var_c* find(const servlib::storage_name_t& name) const { return find(name.c_str()); }
    // Takes the variable and puts it at the name's place; an existing one of
    // that name hands over its watchers and is destroyed.
    void put(std::unique_ptr<logic_var_c> variable, const servlib::storage_name_t& name);
    void add(std::unique_ptr<logic_var_c> variable);
    void remove(const char* name);
    void clear();
    // Clears, then one variable per child. Out-of-order data is sorted
    // afterwards; of equal names the later is kept (reported with
    // DAchtung). A child that is not a folder is fatal.
    void load(const servlib::storage_folder_c& folder);
    void save(servlib::storage_folder_c& folder) const;
    // Each variable of the other table: assigned onto the one of its name,
    // else a copy inserted.
    void merge(logic_unit_c* owner, const logic_var_table_c& other);

    std::uint32_t count() const { return static_cast<std::uint32_t>(vars_.size()); }
    logic_var_c* at(std::uint32_t index) const { return vars_[index].get(); }
    // Moves on whenever a variable is added, replaced or removed (never 0):
    // while it holds, a variable found earlier is still the one of its name.
    std::uint64_t stamp() const { return stamp_; }

private:
    // The index of the name, or where it would go (found false).
    std::uint32_t search(const char* name, bool* found) const;

    std::vector<std::unique_ptr<logic_var_c>> vars_;
    std::uint64_t stamp_ = 1;
};

// Calls the global Lua function with the text (at most 255 characters) for
// one result; true and the result (at most 255 characters) only when the
// function exists, runs and returns exactly a string. The stack is left as
// it was.
bool lua_call_with_text(lua_funcset_c& lua, const char* function, const char* argument, char (&result)[256]);
